# The Windows (MinGW-w64) build's libraries, under the names the Linux build gives them: libcurl, RE2, zlib and
# GoogleTest cross-built by scripts/windows-deps, Boost and nlohmann-json from the Debian host's headers (both
# header-only here), and the system's own libraries for what Linux takes from libuuid and libsodium.
if(NOT TESMAR_MINGW_PREFIXES OR NOT TESMAR_MINGW_HOST_HEADERS)
  message(FATAL_ERROR "The Windows build needs its libraries: run scripts/windows-deps first "
    "(it writes ${TESMAR_MINGW_CACHE}/deps.cmake, which cmake/mingw-w64.cmake reads)")
endif()

# Windows 10 and later; the wide (UTF-16) forms of the system's calls unless a narrow one is named.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 NOMINMAX WIN32_LEAN_AND_MEAN UNICODE _UNICODE)
# Boost 1.74's Asio uses std::exchange without including <utility> itself, which C++20's headers no longer
# pull in on the way.
string(APPEND CMAKE_CXX_FLAGS " -include utility")

enable_language(RC)  # the executables' resources (the page and icons)
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)
find_package(CURL REQUIRED)
find_package(re2 REQUIRED CONFIG)

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
add_library(Boost::headers INTERFACE IMPORTED)
# A folder of its own that holds only those two, so the host's other headers are never seen.
foreach(target nlohmann_json::nlohmann_json Boost::headers)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${TESMAR_MINGW_HOST_HEADERS}
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${TESMAR_MINGW_HOST_HEADERS})
endforeach()
# Asio's sockets.
set_property(TARGET Boost::headers PROPERTY INTERFACE_LINK_LIBRARIES ws2_32 mswsock)

add_library(PkgConfig::RE2 INTERFACE IMPORTED)
set_property(TARGET PkgConfig::RE2 PROPERTY INTERFACE_LINK_LIBRARIES re2::re2)

# The WebView2 SDK of the window: the version cmake/webview2/webview2.csproj pins, restored by scripts/windows-deps
# into a folder of its own in the cache. Without it the window (tesmar-song-manager.exe) is left out.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/webview2/webview2.csproj TESMAR_WEBVIEW2_LINE REGEX "Microsoft.Web.WebView2")
string(REGEX MATCH "Version=\"\\[?([0-9.]+)\\]?\"" TESMAR_WEBVIEW2_MATCH "${TESMAR_WEBVIEW2_LINE}")
set(TESMAR_WEBVIEW2_VERSION ${CMAKE_MATCH_1})
set(TESMAR_WEBVIEW2_INCLUDE "")
include(${TESMAR_MINGW_CACHE}/webview2-${TESMAR_WEBVIEW2_VERSION}/webview2.cmake OPTIONAL
  RESULT_VARIABLE TESMAR_WEBVIEW2_FOUND)
if(TESMAR_WEBVIEW2_FOUND AND EXISTS "${TESMAR_WEBVIEW2_INCLUDE}/WebView2.h")
  # The SDK's header asks for "EventToken.h"; MinGW-w64 names it eventtoken.h.
  set(TESMAR_WEBVIEW2_FORWARDERS ${CMAKE_BINARY_DIR}/generated/webview2)
  file(CONFIGURE OUTPUT ${TESMAR_WEBVIEW2_FORWARDERS}/EventToken.h CONTENT "#include <eventtoken.h>\n")
else()
  set(TESMAR_WEBVIEW2_INCLUDE "")
  message(STATUS "Windows window left out: the WebView2 SDK ${TESMAR_WEBVIEW2_VERSION} is not restored "
    "(scripts/windows-deps restores it with dotnet)")
endif()
