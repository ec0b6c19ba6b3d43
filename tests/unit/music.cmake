# Music source (service client, search/resolve/related, source monitor) and the update check.
foreach(test test_vasl test_bridge_music test_update)
  tesmar_unit_test(${test} ${CMAKE_CURRENT_LIST_DIR}/${test}.cpp)
endforeach()
