# The odd-source tests run the real snapwell-recover.
if(TARGET test_cli_sources AND TARGET snapwell-recover)
  add_dependencies(test_cli_sources snapwell-recover)
  target_compile_definitions(test_cli_sources PRIVATE SNW_RECOVER_BINARY="$<TARGET_FILE:snapwell-recover>")
endif()
# One of them fills the machine with loop devices for a moment: other tests that register
# images on the real machine must not run beside it.
if(TARGET test_cli_sources)
  set_tests_properties(test_cli_sources PROPERTIES RUN_SERIAL TRUE)
endif()
