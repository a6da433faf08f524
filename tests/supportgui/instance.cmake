# The single-instance test starts a real first instance: a small helper program.
add_executable(snw_instance_helper ${CMAKE_CURRENT_LIST_DIR}/instance_helper.cpp)
target_link_libraries(snw_instance_helper PRIVATE snw_support_gui)
if(TARGET test_supportgui_instance)
  add_dependencies(test_supportgui_instance snw_instance_helper)
  target_compile_definitions(test_supportgui_instance PRIVATE SNW_INSTANCE_HELPER="$<TARGET_FILE:snw_instance_helper>")
endif()
