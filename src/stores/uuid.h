// Playlist and song ids: random (version 4) UUIDs in their 36-character lower-case text form with hyphens,
// from the system's generator (uuid_posix.cpp: libuuid; uuid_win.cpp: UuidCreate). No state; any thread.
#pragma once

#include <string>

std::string newUUID();
