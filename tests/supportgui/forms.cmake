# The form tool test runs the real build-time tool.
if(TARGET test_supportgui_forms)
  add_dependencies(test_supportgui_forms snw_form_tool)
  target_compile_definitions(test_supportgui_forms PRIVATE SNW_FORM_TOOL="$<TARGET_FILE:snw_form_tool>")
endif()
