# The JPEG check's tests and the fragment cards read the sample card's original photos;
# the fragment cards run whole recoveries.
foreach(_t test_engine_jpegcheck test_engine_fragments)
  if(TARGET ${_t})
    add_dependencies(${_t} sample_card)
    target_compile_definitions(${_t} PRIVATE SNW_SAMPLE_DIR="${PROJECT_BINARY_DIR}/sample")
  endif()
endforeach()
if(TARGET test_engine_fragments)
  target_link_libraries(test_engine_fragments PRIVATE snw_support)
endif()
