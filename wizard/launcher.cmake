# The launcher: its form description (resources/MainF.txt), which carries the English table
# and the drawn image collection (tools/artwork.cmake) as its two stored streams, and what
# `cmake --install` puts where the desktop finds it.
if(COMMAND snw_form)
  snw_form(snw_wizard snw_form_mainf ${PROJECT_SOURCE_DIR}/resources/MainF.txt
    SEARCH ${PROJECT_BINARY_DIR}/generated/launcher
    DEPENDS ${SNW_LAUNCHER_IMAGES} launcher_images)
endif()

install(FILES ${PROJECT_SOURCE_DIR}/resources/snapwell.desktop DESTINATION share/applications)
