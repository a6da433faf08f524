# The single-instance test starts the real program twice.
if(TARGET test_wizard_launcher_instance AND TARGET snapwell)
  add_dependencies(test_wizard_launcher_instance snapwell)
endif()
