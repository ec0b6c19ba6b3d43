# The window's start-up time and memory against a bare GTK/WebKitGTK program of ours (needs Xvfb).
if(TESMAR_BUILD_SHELL)
  add_executable(tesmar-bare-webview ${CMAKE_CURRENT_LIST_DIR}/shell/bare_webview.cpp)
  target_link_libraries(tesmar-bare-webview PRIVATE PkgConfig::GTK3 PkgConfig::WEBKIT)
  tesmar_benchmark(bench_shell ${CMAKE_CURRENT_LIST_DIR}/shell/bench_shell.cpp)
  target_compile_definitions(bench_shell PRIVATE TESMAR_APP_PATH="$<TARGET_FILE:tesmar-song-manager>"
    TESMAR_BARE_PATH="$<TARGET_FILE:tesmar-bare-webview>")
  add_dependencies(bench_shell tesmar-song-manager tesmar-bare-webview)
endif()
