# The high-density test runs at twice the scale.
if(TARGET test_wizard_hidpi)
  set_tests_properties(test_wizard_hidpi PROPERTIES ENVIRONMENT "${SNW_TEST_ENV};QT_SCALE_FACTOR=2")
endif()
