# Storage that does not take the run's files, through the real binary: a library of the
# test's own, preloaded, fails the calls that bring them to the storage.
add_library(snw_sync_shim SHARED ${CMAKE_CURRENT_LIST_DIR}/sync_shim.c)
target_compile_options(snw_sync_shim PRIVATE -fno-sanitize=all)
target_link_options(snw_sync_shim PRIVATE -fno-sanitize=all)
target_link_libraries(snw_sync_shim PRIVATE ${CMAKE_DL_LIBS})
if(TARGET test_cli_durable AND TARGET snapwell-recover)
  add_dependencies(test_cli_durable snapwell-recover sample_card snw_sync_shim)
  target_compile_definitions(test_cli_durable PRIVATE
    SNW_RECOVER_BINARY="$<TARGET_FILE:snapwell-recover>"
    SNW_SYNC_SHIM="$<TARGET_FILE:snw_sync_shim>"
    SNW_SAMPLE_DIR="${PROJECT_BINARY_DIR}/sample")
endif()
