# The image tests preload a library that makes a file read like a failing card. Built
# without sanitizers: it is loaded into programs that have none, too.
add_library(snw_badsector_shim SHARED ${CMAKE_CURRENT_LIST_DIR}/badsector_shim.c)
target_compile_options(snw_badsector_shim PRIVATE -fno-sanitize=all)
target_link_options(snw_badsector_shim PRIVATE -fno-sanitize=all)
target_link_libraries(snw_badsector_shim PRIVATE ${CMAKE_DL_LIBS})
if(TARGET test_cli_image AND TARGET snapwell-recover)
  add_dependencies(test_cli_image snapwell-recover snw_badsector_shim)
  target_compile_definitions(test_cli_image PRIVATE
    SNW_RECOVER_BINARY="$<TARGET_FILE:snapwell-recover>"
    SNW_BADSECTOR_SHIM="$<TARGET_FILE:snw_badsector_shim>")
endif()
