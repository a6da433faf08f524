# The read-only test preloads the shim of the command-line tests into itself.
add_dependencies(test_filesystem_readonly snw_readonly_shim)
target_compile_definitions(test_filesystem_readonly PRIVATE SNW_READONLY_SHIM="$<TARGET_FILE:snw_readonly_shim>")
