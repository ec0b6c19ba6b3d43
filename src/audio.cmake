# Audio delivery: the offline library and downloads, the pure file-serving logic and the loopback stream
# relay. Beast is confined to streamrelay.cpp (slow to compile); httpfile has no Beast and is shared with the
# demo music service; connectiontable (the limits on a loopback server's connections) is shared with the
# development host.
add_library(tesmar_audio STATIC
  ${CMAKE_CURRENT_LIST_DIR}/connectiontable.cpp
  ${CMAKE_CURRENT_LIST_DIR}/downloads.cpp
  ${CMAKE_CURRENT_LIST_DIR}/httpfile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/streamrelay.cpp)
target_include_directories(tesmar_audio PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(tesmar_audio PUBLIC tesmar_base tesmar_http tesmar_stores Boost::headers CURL::libcurl
                      Threads::Threads)
