# The real window under Xvfb (needs Xvfb, xdotool and ImageMagick's import; see scripts/packages.d).
add_executable(test_app_window ${CMAKE_CURRENT_LIST_DIR}/test_app_window.cpp)
target_link_libraries(test_app_window PRIVATE tesmar_test_support GTest::gtest GTest::gtest_main)
target_compile_definitions(test_app_window PRIVATE TESMAR_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
add_dependencies(test_app_window tesmar-song-manager test_drag_source)
# Drags a link or a file onto the window through the X server's drag-and-drop protocol.
add_executable(test_drag_source ${CMAKE_CURRENT_LIST_DIR}/dragsource.cpp)
target_link_libraries(test_drag_source PRIVATE PkgConfig::GTK3)
add_test(NAME app_window COMMAND test_app_window --gtest_filter=-AppWindow.MediaControls*:AppWindow.Accessibility*)
set_tests_properties(app_window PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE
  ENVIRONMENT "TESMAR_BUILD_DIR=${CMAKE_BINARY_DIR}")
# The desktop's media controls, on a session bus of the test's own with playerctl as the client; and what a
# screen reader finds over AT-SPI, whose bus that session bus starts.
add_test(NAME app_media_controls COMMAND dbus-run-session -- $<TARGET_FILE:test_app_window>
  --gtest_filter=AppWindow.MediaControls*:AppWindow.Accessibility*)
set_tests_properties(app_media_controls PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE
  ENVIRONMENT "TESMAR_BUILD_DIR=${CMAKE_BINARY_DIR}")
