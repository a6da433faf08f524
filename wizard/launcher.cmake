# The launcher: its form description (resources/launcher.form), which carries the English table
# and the drawn image collection (tools/artwork.cmake) as its two stored streams, and what
# `cmake --install` puts where the desktop finds it.
if(COMMAND snw_form)
  snw_form(snw_wizard snw_form_launcher ${PROJECT_SOURCE_DIR}/resources/launcher.form
    SEARCH ${PROJECT_BINARY_DIR}/generated/launcher
    DEPENDS ${SNW_LAUNCHER_IMAGES} launcher_images)
endif()

install(FILES ${PROJECT_SOURCE_DIR}/resources/snapwell.desktop DESTINATION share/applications)
