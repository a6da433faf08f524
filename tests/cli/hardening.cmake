# The read-only test preloads a library of its own into snapwell-recover. The library is
# built without sanitizers: it is loaded into programs that have none, too.
add_library(snw_readonly_shim SHARED ${CMAKE_CURRENT_LIST_DIR}/readonly_shim.c)
target_compile_options(snw_readonly_shim PRIVATE -fno-sanitize=all)
target_link_options(snw_readonly_shim PRIVATE -fno-sanitize=all)
target_link_libraries(snw_readonly_shim PRIVATE ${CMAKE_DL_LIBS})
if(TARGET test_cli_readonly AND TARGET snapwell-recover)
  add_dependencies(test_cli_readonly snapwell-recover sample_card snw_readonly_shim)
  target_compile_definitions(test_cli_readonly PRIVATE
    SNW_RECOVER_BINARY="$<TARGET_FILE:snapwell-recover>"
    SNW_READONLY_SHIM="$<TARGET_FILE:snw_readonly_shim>"
    SNW_SAMPLE_DIR="${PROJECT_BINARY_DIR}/sample")
endif()
if(TARGET test_cli_fault AND TARGET snapwell-recover)
  add_dependencies(test_cli_fault snapwell-recover)
  target_compile_definitions(test_cli_fault PRIVATE SNW_RECOVER_BINARY="$<TARGET_FILE:snapwell-recover>")
endif()
if(TARGET test_cli_hardening AND TARGET snapwell-recover)
  add_dependencies(test_cli_hardening snapwell-recover sample_card)
  target_compile_definitions(test_cli_hardening PRIVATE
    SNW_RECOVER_BINARY="$<TARGET_FILE:snapwell-recover>"
    SNW_SAMPLE_DIR="${PROJECT_BINARY_DIR}/sample")
endif()
