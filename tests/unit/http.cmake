# Outbound HTTP client and deployment values.
find_package(ZLIB REQUIRED)  # to make gzip answers in the fake servers
tesmar_unit_test(test_http ${CMAKE_CURRENT_LIST_DIR}/test_http.cpp)
target_link_libraries(test_http PRIVATE ZLIB::ZLIB)
tesmar_unit_test(test_deployment ${CMAKE_CURRENT_LIST_DIR}/test_deployment.cpp)
