# The wizard's form description: the template in resources/ with its two documents and the
# header picture, which a small program draws at build time.
add_executable(snw_wizard_header ${PROJECT_SOURCE_DIR}/resources/wizard_header.cpp)
set(_wizard_src ${PROJECT_BINARY_DIR}/generated/forms-src/wizard)
add_custom_command(OUTPUT ${_wizard_src}/wizard_header.bmp
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_wizard_src}
  COMMAND snw_wizard_header ${_wizard_src}/wizard_header.bmp
  DEPENDS snw_wizard_header
  COMMENT "Drawing the wizard's header picture")
snw_form(snw_wizard snw_form_wizard ${PROJECT_SOURCE_DIR}/resources/wizard.form
  SEARCH ${_wizard_src} DEPENDS ${_wizard_src}/wizard_header.bmp)
