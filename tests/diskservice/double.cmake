# The disk service double: the client, the command-line tool and the wizard are tested
# against it on a private bus.
add_executable(disk_service_double ${CMAKE_CURRENT_LIST_DIR}/disk_service_double.cpp)
target_link_libraries(disk_service_double PRIVATE PkgConfig::SYSTEMD)
foreach(_t test_diskservice_client)
  if(TARGET ${_t})
    add_dependencies(${_t} disk_service_double)
    target_compile_definitions(${_t} PRIVATE SNW_SERVICE_DOUBLE="$<TARGET_FILE:disk_service_double>")
  endif()
endforeach()

# The real disk service: a probe of the client, and the tests that start the service beside it.
add_executable(udev_event ${CMAKE_CURRENT_LIST_DIR}/udev_event.cpp)
add_executable(service_probe ${CMAKE_CURRENT_LIST_DIR}/service_probe.cpp)
target_link_libraries(service_probe PRIVATE snw_diskservice)
if(TARGET test_diskservice_real AND TARGET snapwell-recover)
  add_dependencies(test_diskservice_real service_probe udev_event snapwell-recover sample_card)
  if(TARGET snw_wizard_real_service)
    add_dependencies(test_diskservice_real snw_wizard_real_service)
  endif()
  target_compile_definitions(test_diskservice_real PRIVATE SNW_SERVICE_PROBE="$<TARGET_FILE:service_probe>"
                             SNW_RECOVER_BINARY="$<TARGET_FILE:snapwell-recover>" SNW_SAMPLE_DIR="${PROJECT_BINARY_DIR}/sample"
                             SNW_SOURCE_DIR_TESTS="${PROJECT_SOURCE_DIR}/tests"
                             SNW_WIZARD_DRIVER="${PROJECT_BINARY_DIR}/tests/snw_wizard_real_service"
                             SNW_UDEV_EVENT="$<TARGET_FILE:udev_event>")
  # It attaches a loop device: the tests that count the machine's devices must not run beside it.
  set_tests_properties(test_diskservice_real PROPERTIES RUN_SERIAL TRUE)
endif()
