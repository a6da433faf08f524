# The run's tests use the support library's unique names and English table.
if(TARGET test_engine_recovery)
  target_link_libraries(test_engine_recovery PRIVATE snw_support)
endif()
