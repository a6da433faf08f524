# A small program that saves the wizard's pages in every built-in language in one picture
# (docs/wizard-languages.png; see the top of the source).
add_executable(snw_language_screenshots ${CMAKE_CURRENT_LIST_DIR}/language_screenshots.cpp)
target_link_libraries(snw_language_screenshots PRIVATE snw_wizard)
target_include_directories(snw_language_screenshots PRIVATE ${PROJECT_SOURCE_DIR}/tests)
