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
