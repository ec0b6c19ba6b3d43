// The diagnostic log's ties to the system, one file per platform (debug_posix.cpp, debug_win.cpp): appending a
// line to the file, the local clock, and which characters the system counts as printable. Only debug.cpp
// includes this. No state.
#pragma once

#include <string>

struct LogClock {
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// The local time of day now.
LogClock logLocalTime();

// Appends `line` to the log at `path` with one write, creating the file when missing (0644) and first moving
// it to `path` + ".1" when the line would take it past kDebugLogLimit. A line that cannot be written is lost;
// the caller goes on. Called under the log lock.
void logAppendLine(const std::string& path, const std::string& line);

// Whether a character beyond ASCII and the C1 controls is a letter, mark, digit, punctuation or symbol of some
// script (so a log line keeps it as it is); unassigned code points are not.
bool logPrintableRune(char32_t rune);
