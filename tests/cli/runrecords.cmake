# The tests of what a run keeps in its target folder (report, journal, sorted names) run the
# real snapwell-recover.
foreach(_t test_cli_report test_cli_resume test_cli_sort)
  if(TARGET ${_t} AND TARGET snapwell-recover)
    add_dependencies(${_t} snapwell-recover snw_badsector_shim)
    target_compile_definitions(${_t} PRIVATE
      SNW_RECOVER_BINARY="$<TARGET_FILE:snapwell-recover>"
      SNW_BADSECTOR_SHIM="$<TARGET_FILE:snw_badsector_shim>")
  endif()
endforeach()
