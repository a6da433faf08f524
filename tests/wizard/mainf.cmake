# The single-instance test starts the real program twice.
if(TARGET test_wizard_mainf_instance AND TARGET snapwell)
  add_dependencies(test_wizard_mainf_instance snapwell)
endif()
