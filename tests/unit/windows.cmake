# The unit tests of the Windows build, run under Wine by CTest (the cross-compiling emulator). Each test file
# the Linux build has runs here too, except those built on Linux machinery, which stay Linux-only:
#   test_fileutil, test_debug, test_library  umask and mode bits, symbolic links, inode numbers; their Windows
#                                            twins are held to the same behaviour by test_winsystem
#   test_leftovers, test_crashsafety         writers in child processes (fork), killed at random moments
#   test_streamrelay                         a relay child with a low descriptor limit, raw sockets, /proc
#   test_devhost                             the development host as a child ended by SIGTERM; on Windows the
#                                            start-up smoke test (tests/windows/devhost_smoke.js) drives it
# and single tests that need the same (TEST_FILTER, with the reason beside it).
set(dir ${CMAKE_CURRENT_LIST_DIR})

# One test executable with the Linux-only tests in it left out (`filter`: gtest's negative filter, or "").
# Its tests are listed when CTest runs (each listing starts Wine, slow on a busy machine).
function(tesmar_windows_test name filter)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE tesmar_core tesmar_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 300 TEST_FILTER "${filter}"
    PROPERTIES TIMEOUT 300)
endfunction()

tesmar_windows_test(test_json "" ${dir}/test_json.cpp)
# Linux-only: mode bits (FileIsWrittenByteExact…), the Linux token key file (Token…), a full disk made with
# a file size limit (FullDisk…, EveryChangeThatCannotBeSaved…), expected paths joined with "/" (SettingsPaths),
# and log lines expected to hold a path unescaped, where a Windows path's backslashes come out escaped
# (Unwritable…). test_winsystem holds the Windows twins to the same behaviour.
tesmar_windows_test(test_config "-Settings.FileIsWrittenByteExactForAFixedRecord:Settings.Token*:Settings.FullDisk*:\
Settings.UnwritableFile*:SettingsPaths.*" ${dir}/test_config.cpp ${TESMAR_STORETEST})
tesmar_windows_test(test_playlists "-Playlists.FileIsWrittenByteExactForAFixedList:\
Playlists.EveryChangeThatCannotBeSavedIsReportedAndUndone:Playlists.UnwritableFileIsReportedAndLogged"
  ${dir}/test_playlists.cpp ${TESMAR_STORETEST})
foreach(test test_httpfile test_deployment test_update test_bridge test_runner test_chrome test_shellpolicy test_host)
  tesmar_windows_test(${test} "" ${dir}/${test}.cpp)
endforeach()
tesmar_windows_test(test_pagepolicy "" ${dir}/test_pagepolicy.cpp)
target_link_libraries(test_pagepolicy PRIVATE tesmar_pagepolicy)
# The Windows side of files, places, the token's protection and ids.
tesmar_windows_test(test_winsystem "" ${dir}/test_winsystem.cpp ${TESMAR_STORETEST})

find_package(ZLIB REQUIRED)
tesmar_windows_test(test_http "" ${dir}/test_http.cpp)
target_link_libraries(test_http PRIVATE ZLIB::ZLIB)
foreach(test test_vasl test_bridge_music)
  tesmar_windows_test(${test} "" ${dir}/${test}.cpp)
endforeach()
# Linux-only: a full disk made with a file size limit (FullDisk…).
tesmar_windows_test(test_downloads "-DownloadsTest.FullDisk*" ${dir}/test_downloads.cpp ${TESMAR_STORETEST})

# A settings file moved to another user reads as no token: two Wine prefixes of different user names, each
# running the probe (the script calls Wine itself).
add_executable(settings_probe ${dir}/settings_probe.cpp)
target_link_libraries(settings_probe PRIVATE tesmar_core)
add_test(NAME WinToken.MovedToAnotherUserReadsAsNoToken
  COMMAND bash ${PROJECT_SOURCE_DIR}/tests/windows/token_users.sh ${TESMAR_WINE} $<TARGET_FILE:settings_probe>)
set_tests_properties(WinToken.MovedToAnotherUserReadsAsNoToken PROPERTIES TIMEOUT 180)

# The window. Its tests that show windows run on a display and in a Wine prefix of their own
# (tests/windows/with_display.sh: Xvfb, a fresh prefix), each as one test here.
set(windir ${PROJECT_SOURCE_DIR}/tests/windows)
# Finds a message box by its caption, reads its text and presses its buttons: for every test of a box.
add_executable(msgbox_reader ${windir}/msgbox_reader.cpp)
target_link_libraries(msgbox_reader PRIVATE shell32)
set_target_properties(msgbox_reader PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/windows)
# The frameless window through the app's window code, a plain child in place of the web view.
add_executable(test_winwindow ${windir}/test_winwindow.cpp)
target_link_libraries(test_winwindow PRIVATE tesmar_winwindow GTest::gtest GTest::gtest_main)
add_test(NAME WinWindow.FramelessWindowOnADisplay
  COMMAND bash ${windir}/with_display.sh ${TESMAR_WINE} ${TESMAR_WINE} $<TARGET_FILE:test_winwindow>)
set_tests_properties(WinWindow.FramelessWindowOnADisplay PROPERTIES TIMEOUT 300)
if(TARGET tesmar-song-manager)
  # The executable's resources as the system reads them, from the built file (by its path on Wine's Z: drive).
  tesmar_windows_test(test_winresources "" ${windir}/test_winresources.cpp)
  add_dependencies(test_winresources tesmar-song-manager)
  target_link_libraries(test_winresources PRIVATE version gdi32)
  target_compile_definitions(test_winresources PRIVATE "TESMAR_APP_EXE=\"Z:$<TARGET_FILE:tesmar-song-manager>\"")
  # No WebView2 runtime under Wine: the message box, then exit status 1, after the relay has started.
  add_test(NAME WinStart.MissingRuntimeShowsTheMessageBoxAndExitsWith1
    COMMAND bash ${windir}/with_display.sh ${TESMAR_WINE} bash ${windir}/startup_failure.sh ${TESMAR_WINE}
      $<TARGET_FILE:tesmar-song-manager> $<TARGET_FILE:msgbox_reader>)
  set_tests_properties(WinStart.MissingRuntimeShowsTheMessageBoxAndExitsWith1 PROPERTIES TIMEOUT 300)
endif()
