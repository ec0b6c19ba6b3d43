# The window shell (GTK 3 + WebKitGTK 4.1), the app's entry point and the development host.
# Included from src/CMakeLists.txt, so relative paths are relative to src/.

# The page and the icons are embedded with .incbin; listing them as object dependencies rebuilds the
# resource object whenever one of them changes.
set(TESMAR_PAGE_FILE ${PROJECT_SOURCE_DIR}/ui/index.html)
if(NOT EXISTS ${TESMAR_PAGE_FILE})
  message(WARNING "ui/index.html is missing; the executables carry an empty page")
  set(TESMAR_PAGE_FILE ${CMAKE_CURRENT_BINARY_DIR}/shell/empty-page.html)
  file(WRITE ${TESMAR_PAGE_FILE} "")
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
  OBJECT_DEPENDS "${TESMAR_PAGE_FILE};${TESMAR_ICON_FILES}")

add_library(tesmar_resources STATIC ${CMAKE_CURRENT_BINARY_DIR}/shell/resources.cpp)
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
  target_link_libraries(tesmar-devhost PRIVATE tesmar_core tesmar_resources Boost::headers PkgConfig::SODIUM
    Threads::Threads)
  set_target_properties(tesmar-devhost PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/shell)
endif()
