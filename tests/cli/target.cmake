if(TARGET test_cli_target AND TARGET snapwell-recover)
  add_dependencies(test_cli_target snapwell-recover)
  target_compile_definitions(test_cli_target PRIVATE SNW_RECOVER_BINARY="$<TARGET_FILE:snapwell-recover>")
endif()
