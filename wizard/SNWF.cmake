# The wizard's form description: the template in resources/ with its two documents and the
# header picture, which a small program draws at build time.
add_executable(snw_snwf_top ${PROJECT_SOURCE_DIR}/resources/SNWF_top.cpp)
set(_snwf_src ${PROJECT_BINARY_DIR}/generated/forms-src/SNWF)
add_custom_command(OUTPUT ${_snwf_src}/SNWF_top.bmp
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_snwf_src}
  COMMAND snw_snwf_top ${_snwf_src}/SNWF_top.bmp
  DEPENDS snw_snwf_top
  COMMENT "Drawing the wizard's header picture")
snw_form(snw_wizard snw_form_snw ${PROJECT_SOURCE_DIR}/resources/SNWF.txt
  SEARCH ${_snwf_src} DEPENDS ${_snwf_src}/SNWF_top.bmp)
