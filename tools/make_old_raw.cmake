# The CRW writer of the kinds card (tools/make_kinds_card.sh).
add_executable(snw_make_crw ${CMAKE_CURRENT_LIST_DIR}/make_crw.cpp)
target_include_directories(snw_make_crw PRIVATE ${PROJECT_SOURCE_DIR}/tests)
