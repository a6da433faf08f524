# Raw test images for the benchmarks (bench/compare.sh): random filler with photos in it.
add_executable(snw_make_test_image ${CMAKE_CURRENT_LIST_DIR}/make_test_image.cpp)
