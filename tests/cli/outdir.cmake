# The target folder as hostile ground, through the real binary (with the event library of
# robust.cmake to swap a link in at an exact read).
if(TARGET test_cli_outdir AND TARGET snapwell-recover)
  add_dependencies(test_cli_outdir snapwell-recover sample_card snw_event_shim)
  target_compile_definitions(test_cli_outdir PRIVATE
    SNW_RECOVER_BINARY="$<TARGET_FILE:snapwell-recover>"
    SNW_EVENT_SHIM="$<TARGET_FILE:snw_event_shim>"
    SNW_SAMPLE_DIR="${PROJECT_BINARY_DIR}/sample")
endif()
