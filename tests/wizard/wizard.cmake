# A small program that drives the wizard over a made-up card and saves a picture of every
# page (scripts/screenshots-wizard.sh runs it under Xvfb).
add_executable(snw_wizard_screenshots ${CMAKE_CURRENT_LIST_DIR}/wizard_screenshots.cpp)
set_target_properties(snw_wizard_screenshots PROPERTIES AUTOMOC ON)
target_link_libraries(snw_wizard_screenshots PRIVATE snw_wizard)
target_include_directories(snw_wizard_screenshots PRIVATE ${PROJECT_SOURCE_DIR}/tests)
