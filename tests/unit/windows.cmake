# The unit tests of the Windows build, run under Wine by CTest (the cross-compiling emulator).
set(dir ${CMAKE_CURRENT_LIST_DIR})
tesmar_unit_test(test_json ${dir}/test_json.cpp)
foreach(test test_config test_playlists test_debug test_fileutil)
  tesmar_unit_test(${test} ${dir}/${test}.cpp ${TESMAR_STORETEST})
endforeach()
foreach(test test_httpfile test_library)
  tesmar_unit_test(${test} ${dir}/${test}.cpp)
endforeach()
tesmar_unit_test(test_downloads ${dir}/test_downloads.cpp ${TESMAR_STORETEST})
find_package(ZLIB REQUIRED)
tesmar_unit_test(test_http ${dir}/test_http.cpp)
target_link_libraries(test_http PRIVATE ZLIB::ZLIB)
foreach(test test_deployment test_vasl test_bridge_music test_update test_bridge test_runner test_chrome test_host)
  tesmar_unit_test(${test} ${dir}/${test}.cpp)
endforeach()
tesmar_unit_test(test_pagepolicy ${dir}/test_pagepolicy.cpp)
target_link_libraries(test_pagepolicy PRIVATE tesmar_pagepolicy)
# The Windows side of files, places, the token's protection and ids.
tesmar_unit_test(test_winsystem ${dir}/test_winsystem.cpp ${TESMAR_STORETEST})
# A settings file moved to another user reads as no token: two Wine prefixes of different user names, each
# running the probe (the script calls Wine itself).
add_executable(settings_probe ${dir}/settings_probe.cpp)
target_link_libraries(settings_probe PRIVATE tesmar_core)
add_test(NAME WinToken.MovedToAnotherUserReadsAsNoToken
  COMMAND bash ${PROJECT_SOURCE_DIR}/tests/windows/token_users.sh ${TESMAR_WINE} $<TARGET_FILE:settings_probe>)
set_tests_properties(WinToken.MovedToAnotherUserReadsAsNoToken PROPERTIES TIMEOUT 180)
