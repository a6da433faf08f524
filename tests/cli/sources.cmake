# The odd-source tests run the real snapwell-recover.
if(TARGET test_cli_sources AND TARGET snapwell-recover)
  add_dependencies(test_cli_sources snapwell-recover)
  target_compile_definitions(test_cli_sources PRIVATE SNW_RECOVER_BINARY="$<TARGET_FILE:snapwell-recover>")
endif()
