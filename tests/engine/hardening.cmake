# The fault tests run whole recoveries: the support library gives them unique names and the
# English table.
if(TARGET test_engine_fault)
  target_link_libraries(test_engine_fault PRIVATE snw_support)
endif()
