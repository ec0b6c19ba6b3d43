# Local stores: settings, playlists, the diagnostic log and durable file writes.
foreach(test test_fileutil test_config test_playlists test_debug)
  tesmar_unit_test(${test} ${CMAKE_CURRENT_LIST_DIR}/${test}.cpp ${TESMAR_STORETEST})
endforeach()
