# A small program that shows the controls on a made-up machine and saves screenshots of
# them (scripts/screenshots-controls.sh runs it under Xvfb).
add_executable(snw_controls_demo ${CMAKE_CURRENT_LIST_DIR}/controls_demo.cpp)
target_link_libraries(snw_controls_demo PRIVATE snw_controls)
