# The command-line tool against the disk service double (tests/diskservice/).
if(TARGET test_cli_diskservice AND TARGET snapwell-recover)
  add_dependencies(test_cli_diskservice disk_service_double snapwell-recover sample_card)
  target_compile_definitions(test_cli_diskservice PRIVATE SNW_SERVICE_DOUBLE="$<TARGET_FILE:disk_service_double>"
                             SNW_RECOVER_BINARY="$<TARGET_FILE:snapwell-recover>" SNW_SAMPLE_DIR="${PROJECT_BINARY_DIR}/sample")
endif()
