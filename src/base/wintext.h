// Windows only: the host keeps text in UTF-8, the system takes UTF-16; these cross that line at every system
// call, and turn the system's error codes into the errno values the host's shared code reasons about.
// No state; any thread.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

// UTF-16 for a system call. Invalid UTF-8 becomes U+FFFD.
std::wstring wideText(std::string_view utf8);
// UTF-8 of the system's text. An unpaired surrogate becomes U+FFFD.
std::string utf8Text(std::wstring_view wide);
// The errno value closest to a system error code (ENOENT for a missing file or folder, EACCES for a refused
// or shared-out file, EMFILE, ENOSPC, …; EIO for the rest).
int errnoFromSystem(DWORD code);
