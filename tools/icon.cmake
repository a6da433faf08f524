# The program's icon: drawn by snw_icon at build time as an SVG and as a PNG at each icon
# size, into generated/icons/hicolor, and installed into the hicolor theme.
if(SNW_BUILD_GUI)
  add_executable(snw_icon ${CMAKE_CURRENT_LIST_DIR}/icon.cpp)
  target_link_libraries(snw_icon PRIVATE Qt6::Gui)
  set(_icon_dir ${PROJECT_BINARY_DIR}/generated/icons/hicolor)
  add_custom_command(
    OUTPUT ${_icon_dir}/scalable/apps/snapwell.svg
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${_icon_dir}
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen $<TARGET_FILE:snw_icon> ${_icon_dir}
    DEPENDS snw_icon
    COMMENT "Drawing the program's icon"
    VERBATIM)
  add_custom_target(snapwell_icon ALL DEPENDS ${_icon_dir}/scalable/apps/snapwell.svg)
  install(DIRECTORY ${_icon_dir} DESTINATION share/icons)
endif()
