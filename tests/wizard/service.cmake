# The wizard against the disk service double (tests/diskservice/).
if(TARGET test_wizard_service)
  add_dependencies(test_wizard_service disk_service_double)
  target_link_libraries(test_wizard_service PRIVATE snw_diskservice)
  target_compile_definitions(test_wizard_service PRIVATE SNW_SERVICE_DOUBLE="$<TARGET_FILE:disk_service_double>")
endif()

# The wizard beside the real disk service, driven by tests/diskservice/real_test.cpp.
add_executable(snw_wizard_real_service ${CMAKE_CURRENT_LIST_DIR}/wizard_real_service.cpp)
set_target_properties(snw_wizard_real_service PROPERTIES AUTOMOC ON)
target_link_libraries(snw_wizard_real_service PRIVATE snw_wizard snw_diskservice)
target_include_directories(snw_wizard_real_service PRIVATE ${PROJECT_SOURCE_DIR}/tests)
# Whichever of the two files comes first, the test builds its driver.
if(TARGET test_diskservice_real)
  add_dependencies(test_diskservice_real snw_wizard_real_service)
endif()

# Pictures of the Drive page's messages for each answer of the service double
# (scripts/screenshots-service.sh runs it under Xvfb).
add_executable(snw_wizard_service_screenshots ${CMAKE_CURRENT_LIST_DIR}/wizard_service_screenshots.cpp)
set_target_properties(snw_wizard_service_screenshots PROPERTIES AUTOMOC ON)
target_link_libraries(snw_wizard_service_screenshots PRIVATE snw_wizard snw_diskservice snw_test_common)
add_dependencies(snw_wizard_service_screenshots disk_service_double)
target_compile_definitions(snw_wizard_service_screenshots PRIVATE SNW_SERVICE_DOUBLE="$<TARGET_FILE:disk_service_double>")
