# The window shell (GTK 3 + WebKitGTK 4.1), the app's entry point and the development host.
# Included from src/CMakeLists.txt, so relative paths are relative to src/.

# The page's policy: the build step that hashes the page's inline script into it, and the widening the
# development host applies.
add_library(tesmar_pagepolicy STATIC ${CMAKE_CURRENT_LIST_DIR}/pagepolicy.cpp)
target_include_directories(tesmar_pagepolicy PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tesmar_pagepolicy PUBLIC tesmar_base PRIVATE PkgConfig::SODIUM)
add_executable(tesmar-pagegen ${CMAKE_CURRENT_LIST_DIR}/pagegen.cpp)
target_link_libraries(tesmar-pagegen PRIVATE tesmar_pagepolicy PkgConfig::SODIUM)

# The page and the icons are embedded with .incbin; listing them as object dependencies rebuilds the
# resource object whenever one of them changes. The page embedded is the one the build step wrote, with
# the hash of its script in its policy.
set(TESMAR_PAGE_FILE ${PROJECT_SOURCE_DIR}/ui/index.html)
set(TESMAR_BUILT_PAGE ${CMAKE_CURRENT_BINARY_DIR}/shell/index.html)
if(EXISTS ${TESMAR_PAGE_FILE})
  add_custom_command(OUTPUT ${TESMAR_BUILT_PAGE}
    COMMAND tesmar-pagegen ${TESMAR_PAGE_FILE} ${TESMAR_BUILT_PAGE}
    DEPENDS tesmar-pagegen ${TESMAR_PAGE_FILE}
    COMMENT "Hashing the page's script into its policy"
    VERBATIM)
else()
  message(WARNING "ui/index.html is missing; the executables carry an empty page")
  file(WRITE ${TESMAR_BUILT_PAGE} "")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/ui)
set(TESMAR_ICON_DIR ${CMAKE_CURRENT_LIST_DIR}/icons)
set(TESMAR_ICON_FILES
  ${TESMAR_ICON_DIR}/io.tesmar.SongManager-16.png
  ${TESMAR_ICON_DIR}/io.tesmar.SongManager-32.png
  ${TESMAR_ICON_DIR}/io.tesmar.SongManager-48.png
  ${TESMAR_ICON_DIR}/io.tesmar.SongManager-256.png)
configure_file(${CMAKE_CURRENT_LIST_DIR}/resources.cpp.in ${CMAKE_CURRENT_BINARY_DIR}/shell/resources.cpp @ONLY)
set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/shell/resources.cpp PROPERTIES
  OBJECT_DEPENDS "${TESMAR_BUILT_PAGE};${TESMAR_ICON_FILES}")

add_library(tesmar_resources STATIC ${CMAKE_CURRENT_BINARY_DIR}/shell/resources.cpp ${TESMAR_BUILT_PAGE})
target_include_directories(tesmar_resources PUBLIC ${CMAKE_CURRENT_LIST_DIR})

if(TARGET tesmar_stores AND TARGET tesmar_music AND TARGET tesmar_audio)
  if(TESMAR_BUILD_SHELL)
    add_executable(tesmar-song-manager
      ${CMAKE_CURRENT_LIST_DIR}/main_linux.cpp
      ${CMAKE_CURRENT_LIST_DIR}/webview_gtk.cpp
      ${CMAKE_CURRENT_LIST_DIR}/window_gtk.cpp)
    target_link_libraries(tesmar-song-manager PRIVATE tesmar_core tesmar_resources PkgConfig::GTK3 PkgConfig::WEBKIT)
    set_target_properties(tesmar-song-manager PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/shell)
    install(TARGETS tesmar-song-manager RUNTIME DESTINATION bin)
  endif()

  # Not installed: serves the same host and page to a browser for the page tests.
  add_executable(tesmar-devhost ${CMAKE_CURRENT_LIST_DIR}/devhost.cpp)
  target_link_libraries(tesmar-devhost PRIVATE tesmar_core tesmar_resources tesmar_pagepolicy Boost::headers
    PkgConfig::SODIUM Threads::Threads)
  set_target_properties(tesmar-devhost PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/shell)
endif()
