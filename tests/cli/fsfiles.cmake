# The file-system test runs the real snapwell-recover on cards made by mtools and debugfs.
if(TARGET test_cli_fsfiles AND TARGET snapwell-recover)
  add_dependencies(test_cli_fsfiles snapwell-recover)
  target_compile_definitions(test_cli_fsfiles PRIVATE SNW_RECOVER_BINARY="$<TARGET_FILE:snapwell-recover>")
endif()
