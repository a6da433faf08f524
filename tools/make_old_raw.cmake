# The older RAW kinds' writer of the kinds card (tools/make_kinds_card.sh).
add_executable(snw_make_old_raw ${CMAKE_CURRENT_LIST_DIR}/make_old_raw.cpp)
target_include_directories(snw_make_old_raw PRIVATE ${PROJECT_SOURCE_DIR}/tests)
