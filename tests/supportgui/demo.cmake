# A small program that shows the message dialog and saves pictures of it
# (scripts/screenshots-dialogs.sh runs it under Xvfb).
add_executable(snw_dialog_demo ${CMAKE_CURRENT_LIST_DIR}/dialog_demo.cpp)
target_link_libraries(snw_dialog_demo PRIVATE snw_support_gui)
