# The fit of every language's texts, again at twice the scale.
if(TARGET test_wizard_languages)
  add_test(NAME test_wizard_languages_scale2 COMMAND test_wizard_languages)
  set_tests_properties(test_wizard_languages_scale2 PROPERTIES ENVIRONMENT "${SNW_TEST_ENV};QT_SCALE_FACTOR=2" TIMEOUT 600)
endif()
