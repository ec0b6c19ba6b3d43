# The window against a bare GTK/WebKitGTK program of ours, both under Xvfb: start-up time and memory
# (bench_shell), CPU while playing and paused (bench_cpu).
if(TESMAR_BUILD_SHELL AND TESMAR_TEST_HOOK)
  add_executable(tesmar-bare-webview ${CMAKE_CURRENT_LIST_DIR}/shell/bare_webview.cpp)
  target_link_libraries(tesmar-bare-webview PRIVATE PkgConfig::GTK3 PkgConfig::WEBKIT)
  add_library(tesmar_windowbench STATIC ${CMAKE_CURRENT_LIST_DIR}/shell/windowbench.cpp)
  target_include_directories(tesmar_windowbench PUBLIC ${CMAKE_CURRENT_LIST_DIR}/shell ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(tesmar_windowbench PUBLIC tesmar_demo tesmar_test_support)
  foreach(name bench_shell bench_cpu)
    add_executable(${name} ${CMAKE_CURRENT_LIST_DIR}/shell/${name}.cpp)
    target_link_libraries(${name} PRIVATE tesmar_windowbench)
    target_compile_definitions(${name} PRIVATE TESMAR_APP_PATH="$<TARGET_FILE:tesmar-song-manager>"
      TESMAR_BARE_PATH="$<TARGET_FILE:tesmar-bare-webview>" TESMAR_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    add_dependencies(${name} tesmar-song-manager tesmar-bare-webview)
  endforeach()
endif()
