# The real-photo JPEG corpus (tools/jpeg_corpus): fetched once from Debian's archive into
# the build folder, then every file djpeg decodes without a warning must come back from a
# card byte for byte. Without the archive (no network) the test is skipped.
if(TARGET snapwell-recover)
  add_test(NAME test_cli_jpeg_corpus
           COMMAND python3 ${PROJECT_SOURCE_DIR}/tests/cli/jpeg_corpus_test.py
                   $<TARGET_FILE:snapwell-recover> ${PROJECT_BINARY_DIR})
  set_tests_properties(test_cli_jpeg_corpus PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 900)
endif()
