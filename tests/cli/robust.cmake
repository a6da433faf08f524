# Odd command lines, folders and sources through the real binary. A library of the test's
# own, preloaded, makes things happen at exact points of a run; like the read-only test's it
# is built without sanitizers.
add_library(snw_event_shim SHARED ${CMAKE_CURRENT_LIST_DIR}/event_shim.c)
target_compile_options(snw_event_shim PRIVATE -fno-sanitize=all)
target_link_options(snw_event_shim PRIVATE -fno-sanitize=all)
target_link_libraries(snw_event_shim PRIVATE ${CMAKE_DL_LIBS})
if(TARGET test_cli_robust AND TARGET snapwell-recover)
  add_dependencies(test_cli_robust snapwell-recover sample_card snw_event_shim)
  target_compile_definitions(test_cli_robust PRIVATE
    SNW_RECOVER_BINARY="$<TARGET_FILE:snapwell-recover>"
    SNW_EVENT_SHIM="$<TARGET_FILE:snw_event_shim>"
    SNW_SAMPLE_DIR="${PROJECT_BINARY_DIR}/sample")
endif()
