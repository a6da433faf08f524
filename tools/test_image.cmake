# Raw test images for the benchmarks (bench/compare.sh): random filler with photos in it.
add_executable(snw_make_test_image ${CMAKE_CURRENT_LIST_DIR}/make_test_image.cpp)

# Camera RAW layouts at the structure level and the card that lays files of every kind
# between random filler (tools/make_kinds_card.sh).
add_executable(snw_make_raw ${CMAKE_CURRENT_LIST_DIR}/make_raw.cpp)
target_include_directories(snw_make_raw PRIVATE ${PROJECT_SOURCE_DIR}/tests)
add_executable(snw_make_kinds_card ${CMAKE_CURRENT_LIST_DIR}/make_kinds_card.cpp)
