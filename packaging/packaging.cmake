# Debian packages with CPack: the app under /usr with its desktop entry, hicolor icons and AppStream
# metainfo ("tesmar-song-manager"), and the demo music service as a package of its own
# ("tesmar-demo-service"), which the app only suggests. Made by scripts/package.

set(TESMAR_APP_ID io.tesmar.SongManager)
set(TESMAR_ICON_SOURCE_DIR ${PROJECT_SOURCE_DIR}/src/page/icons)
set(TESMAR_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})

# The app's executable is installed by the shell's own rules (component "Unspecified", the default one);
# its desktop integration goes with it.
install(FILES ${TESMAR_PACKAGING_DIR}/${TESMAR_APP_ID}.desktop DESTINATION share/applications)
install(FILES ${TESMAR_PACKAGING_DIR}/${TESMAR_APP_ID}.metainfo.xml DESTINATION share/metainfo)
foreach(size 16 32 48 256)
  set(icon ${TESMAR_ICON_SOURCE_DIR}/${TESMAR_APP_ID}-${size}.png)
  install(FILES ${icon} DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME ${TESMAR_APP_ID}.png)
endforeach()
install(FILES ${TESMAR_ICON_SOURCE_DIR}/${TESMAR_APP_ID}.svg DESTINATION share/icons/hicolor/scalable/apps)
# The machine-readable copyright file, in each package's documentation folder.
install(FILES ${TESMAR_PACKAGING_DIR}/copyright DESTINATION share/doc/tesmar-song-manager)
install(FILES ${TESMAR_PACKAGING_DIR}/copyright DESTINATION share/doc/tesmar-demo-service COMPONENT demo)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tesmar-song-manager)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tesmar")
set(CPACK_PACKAGE_CONTACT "The Tesmar team <team@tesmar.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL Unspecified demo)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The shared libraries the executables link are found by dpkg-shlibdeps; the rest are loaded at run time.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_NAME tesmar-song-manager)
# CPack indents the description's later lines itself.
set(CPACK_COMPONENT_UNSPECIFIED_DESCRIPTION
  "Desktop music player and song manager
TesmarSongManager searches a music service, plays tracks and the lists they
came from, keeps playlists, downloads songs and whole playlists for offline
play, shows whether the service can be reached and whether a newer version
exists, and has a sleep timer, nine colour themes and English and Persian
interfaces.")
# What the executable loads at run time beside the libraries it links (those, WebKitGTK among them, come from
# dpkg-shlibdeps with their versions, so they are not named again): the web view's media back end (GStreamer
# with the good plugins, which decode MP3) and the software OpenGL drivers its page process needs without a GPU.
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_DEPENDS
  "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, libgl1-mesa-dri")
set(CPACK_DEBIAN_UNSPECIFIED_PACKAGE_SUGGESTS "tesmar-demo-service")

set(CPACK_DEBIAN_DEMO_PACKAGE_NAME tesmar-demo-service)
set(CPACK_DEBIAN_DEMO_PACKAGE_SECTION sound)
set(CPACK_COMPONENT_DEMO_DESCRIPTION
  "Demo music service for TesmarSongManager
A loopback service on 127.0.0.1:47800 with the music service's search API,
a file store of synthesised MP3 tracks and generated covers, and an update
site, so that TesmarSongManager plays music with no other configuration.
Start it with tesmar-demo-service.")

include(CPack)
