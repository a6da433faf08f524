# The launcher's pictures: drawn by snw_artwork at build time into one image collection
# stream, generated/launcher/launcher.images, which the launcher form's imgStream carries
# (deflated into the form by the form tool). The pictures and PNG previews land beside it.
if(SNW_BUILD_GUI)
  add_executable(snw_artwork ${CMAKE_CURRENT_LIST_DIR}/artwork.cpp)
  target_link_libraries(snw_artwork PRIVATE snw_skin)
  set(SNW_LAUNCHER_IMAGES ${PROJECT_BINARY_DIR}/generated/launcher/launcher.images CACHE INTERNAL "")
  set(_art_dir ${PROJECT_BINARY_DIR}/generated/launcher)
  add_custom_command(
    OUTPUT ${SNW_LAUNCHER_IMAGES}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_art_dir}
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen $<TARGET_FILE:snw_artwork> ${SNW_LAUNCHER_IMAGES} ${_art_dir}
    DEPENDS snw_artwork
    COMMENT "Drawing the launcher's pictures"
    VERBATIM)
  add_custom_target(launcher_images DEPENDS ${SNW_LAUNCHER_IMAGES})
endif()

# Screen grabs for the screenshot scripts.
if(SNW_BUILD_GUI)
  add_executable(snw_screen_grab ${CMAKE_CURRENT_LIST_DIR}/screen_grab.cpp)
  target_link_libraries(snw_screen_grab PRIVATE Qt6::Gui)
endif()
