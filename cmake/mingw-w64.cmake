# Cross build for 64-bit Windows with MinGW-w64 (posix threads, the runtime linked in statically), run under
# Wine: CTest, gtest discovery and build-time tools all go through the emulator below. The libraries that
# Debian ships for Linux only (libcurl, RE2, zlib, GoogleTest) are cross-built once by scripts/windows-deps,
# which records their prefixes in deps.cmake in its cache folder.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TESMAR_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${TESMAR_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TESMAR_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TESMAR_MINGW_TRIPLE}-windres)
# No libgcc, libstdc++ or winpthread DLL has to travel beside the executables.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Debian's wine64 package keeps its loader out of PATH.
find_program(TESMAR_WINE NAMES wine64 wine HINTS /usr/lib/wine REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TESMAR_WINE})

if(NOT DEFINED TESMAR_MINGW_CACHE)
  if(DEFINED ENV{TESMAR_MINGW_CACHE})
    set(TESMAR_MINGW_CACHE $ENV{TESMAR_MINGW_CACHE})
  elseif(DEFINED ENV{XDG_CACHE_HOME})
    set(TESMAR_MINGW_CACHE $ENV{XDG_CACHE_HOME}/tesmar-mingw)
  else()
    set(TESMAR_MINGW_CACHE $ENV{HOME}/.cache/tesmar-mingw)
  endif()
endif()
if(DEFINED ENV{TESMAR_MINGW_BUILDING_DEPS})
  # scripts/windows-deps building the libraries themselves: only the ones it has built so far are searched.
  set(TESMAR_MINGW_PREFIXES "$ENV{TESMAR_MINGW_BUILDING_DEPS}")
else()
  set(TESMAR_MINGW_PREFIXES "")
  include(${TESMAR_MINGW_CACHE}/deps.cmake OPTIONAL)
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${TESMAR_MINGW_TRIPLE} ${TESMAR_MINGW_PREFIXES})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
