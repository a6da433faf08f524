# The JPEG check's tests read the sample card's original photos.
if(TARGET test_engine_jpegcheck)
  add_dependencies(test_engine_jpegcheck sample_card)
  target_compile_definitions(test_engine_jpegcheck PRIVATE SNW_SAMPLE_DIR="${PROJECT_BINARY_DIR}/sample")
endif()
