# Music source (service client, search/resolve/related, source monitor) and the update check.
add_library(tesmar_music STATIC
  ${CMAKE_CURRENT_LIST_DIR}/vasl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bridge_music.cpp
  ${CMAKE_CURRENT_LIST_DIR}/update.cpp)
target_link_libraries(tesmar_music PUBLIC tesmar_http PRIVATE PkgConfig::RE2)
foreach(dep tesmar_stores tesmar_audio)
  if(TARGET ${dep})
    target_link_libraries(tesmar_music PUBLIC ${dep})
  endif()
endforeach()
