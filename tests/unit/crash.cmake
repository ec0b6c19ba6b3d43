# Crash consistency of the stores: a writer process, killed at random moments, and the test that checks its
# files after every kill.
add_executable(store_writer ${CMAKE_CURRENT_LIST_DIR}/store_writer.cpp)
target_link_libraries(store_writer PRIVATE tesmar_core)
tesmar_unit_test(test_crashsafety ${CMAKE_CURRENT_LIST_DIR}/test_crashsafety.cpp ${TESMAR_STORETEST})
target_compile_definitions(test_crashsafety PRIVATE TESMAR_STORE_WRITER="$<TARGET_FILE:store_writer>")
add_dependencies(test_crashsafety store_writer)
# The same for the offline library: a writer that downloads and removes songs, killed at random moments.
add_executable(library_writer ${CMAKE_CURRENT_LIST_DIR}/library_writer.cpp)
target_link_libraries(library_writer PRIVATE tesmar_core)
tesmar_unit_test(test_librarycrash ${CMAKE_CURRENT_LIST_DIR}/test_librarycrash.cpp)
target_compile_definitions(test_librarycrash PRIVATE TESMAR_LIBRARY_WRITER="$<TARGET_FILE:library_writer>")
add_dependencies(test_librarycrash library_writer)
