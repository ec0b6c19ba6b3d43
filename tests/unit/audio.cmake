# Audio delivery: the pure file-serving logic, the offline library, downloads and the stream relay.
foreach(test test_httpfile test_library test_downloads test_streamrelay)
  tesmar_unit_test(${test} ${CMAKE_CURRENT_LIST_DIR}/${test}.cpp)
endforeach()
# A full disk is simulated with the store tests' file-size limit.
target_sources(test_downloads PRIVATE ${TESMAR_STORETEST})
# Leftovers of cut-off writes across the stores and downloads, and the start-up sweep.
tesmar_unit_test(test_leftovers ${CMAKE_CURRENT_LIST_DIR}/test_leftovers.cpp ${TESMAR_STORETEST})
# The browser client script lives beside the test.
target_compile_definitions(test_streamrelay PRIVATE TESMAR_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
# A relay in a process of its own, with a low descriptor limit the test can run out.
add_executable(relay_fd_child ${CMAKE_CURRENT_LIST_DIR}/relay_fd_child.cpp)
target_link_libraries(relay_fd_child PRIVATE tesmar_core)
add_dependencies(test_streamrelay relay_fd_child)
target_compile_definitions(test_streamrelay PRIVATE TESMAR_RELAY_FD_CHILD="$<TARGET_FILE:relay_fd_child>")
