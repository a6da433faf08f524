# The wizard against the disk service double (tests/diskservice/).
if(TARGET test_wizard_snwf_service)
  add_dependencies(test_wizard_snwf_service disk_service_double)
  target_link_libraries(test_wizard_snwf_service PRIVATE snw_diskservice)
  target_compile_definitions(test_wizard_snwf_service PRIVATE SNW_SERVICE_DOUBLE="$<TARGET_FILE:disk_service_double>")
endif()
