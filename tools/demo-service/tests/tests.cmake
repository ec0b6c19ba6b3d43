# Tests of the demo music service: catalogue and audio without a server, the service over real HTTP, and
# the README's run command end to end (headless) when the app is part of the build.

add_executable(test_demo_catalogue ${CMAKE_CURRENT_LIST_DIR}/test_demo_catalogue.cpp)
target_link_libraries(test_demo_catalogue PRIVATE tesmar_demo tesmar_test_support GTest::gtest GTest::gtest_main)
gtest_discover_tests(test_demo_catalogue DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)

add_executable(test_demo_service ${CMAKE_CURRENT_LIST_DIR}/test_demo_service.cpp)
target_link_libraries(test_demo_service PRIVATE tesmar_demo tesmar_test_support CURL::libcurl PkgConfig::RE2
  GTest::gtest GTest::gtest_main)
gtest_discover_tests(test_demo_service DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)

# The whole path a new user takes (the README's run command), when the window is part of the build.
if(TESMAR_BUILD_SHELL)
  add_test(NAME DemoRun.HeadlessRunShowsTheDemosResultsAndPlaysATrack
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/run_headless_test.sh ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR})
  set_tests_properties(DemoRun.HeadlessRunShowsTheDemosResultsAndPlaysATrack PROPERTIES TIMEOUT 600)
  add_test(NAME DemoRun.TwoRunsAtOnceEachKeepTheirOwnService
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/run_twice_test.sh ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR})
  set_tests_properties(DemoRun.TwoRunsAtOnceEachKeepTheirOwnService PROPERTIES TIMEOUT 600 RUN_SERIAL TRUE)
endif()

# Against the app's own music service client and update check.
add_executable(test_demo_client ${CMAKE_CURRENT_LIST_DIR}/test_demo_client.cpp)
target_link_libraries(test_demo_client PRIVATE tesmar_demo tesmar_core tesmar_test_support GTest::gtest
  GTest::gtest_main)
gtest_discover_tests(test_demo_client DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
