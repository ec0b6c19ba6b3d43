# Local stores: settings (with the token's protection at rest), playlists, the diagnostic log, and the
# durable file writes they share with the download manifest.
add_library(tesmar_stores STATIC
  ${CMAKE_CURRENT_LIST_DIR}/config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/debug.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fileutil.cpp
  ${CMAKE_CURRENT_LIST_DIR}/playlists.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tokenprotect_sodium.cpp)
target_link_libraries(tesmar_stores PUBLIC tesmar_base PRIVATE PkgConfig::SODIUM PkgConfig::UUID)
