# The host end of the bindings and the shared frameless-chrome hit test; no GTK.
# The binding table calls into the stores, music and audio modules; until all of them are part of the build
# the library carries only the hit test, so that no other test's link picks up unresolved bindings.
set(TESMAR_BRIDGE_COMPLETE OFF)
if(TARGET tesmar_stores AND TARGET tesmar_music AND TARGET tesmar_audio)
  set(TESMAR_BRIDGE_COMPLETE ON)
endif()
if(TESMAR_BRIDGE_COMPLETE)
  add_library(tesmar_bridge STATIC bridge.cpp chrome.cpp)
else()
  message(STATUS "tesmar_bridge: stores, music or audio missing; building the hit test only")
  add_library(tesmar_bridge STATIC chrome.cpp)
endif()
target_include_directories(tesmar_bridge PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(tesmar_bridge PUBLIC tesmar_base)
# The bindings call into these; listing them here puts them after this library on the link line.
foreach(lib tesmar_stores tesmar_music tesmar_audio tesmar_http)
  if(TARGET ${lib})
    target_link_libraries(tesmar_bridge PUBLIC ${lib})
  endif()
endforeach()
