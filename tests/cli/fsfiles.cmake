# The file-system test runs the real snapwell-recover on cards made by mtools, debugfs and ntfs-3g;
# the fault shim kills a run at a chosen move of a new file into its name.
if(TARGET test_cli_fsfiles AND TARGET snapwell-recover)
  add_dependencies(test_cli_fsfiles snapwell-recover snw_badsector_shim)
  target_compile_definitions(test_cli_fsfiles PRIVATE SNW_RECOVER_BINARY="$<TARGET_FILE:snapwell-recover>"
                             SNW_BADSECTOR_SHIM="$<TARGET_FILE:snw_badsector_shim>")
endif()
# The NTFS case mounts its card through FUSE for a moment: the machine's mount table
# changes, which the drive and disk-service tests read.
if(TEST test_cli_fsfiles)
  set_tests_properties(test_cli_fsfiles PROPERTIES RUN_SERIAL TRUE)
endif()
