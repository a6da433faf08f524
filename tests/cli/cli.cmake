# The command-line tests run the real snapwell-recover on the sample card.
foreach(_t test_cli_recover)
  if(TARGET ${_t} AND TARGET snapwell-recover)
    add_dependencies(${_t} snapwell-recover sample_card)
    target_compile_definitions(${_t} PRIVATE
      SNW_RECOVER_BINARY="$<TARGET_FILE:snapwell-recover>"
      SNW_SAMPLE_DIR="${PROJECT_BINARY_DIR}/sample")
  endif()
endforeach()
