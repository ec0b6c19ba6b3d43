// The diagnostic log's file, clock and character classes on Linux. Other instances append to the same file;
// its flock lets one of them rotate it. No state besides the C.UTF-8 locale, made once.
#include "debug.h"
#include "debug_platform.h"

#include <cerrno>
#include <ctime>

#include <fcntl.h>
#include <locale.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include "fileutil.h"

namespace {

locale_t utf8Locale() {
    static locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

int openLog(const std::string& path) {
    return ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

// Whether appending `bytes` to the log open as `fd` would take it past the limit. A line longer than the limit
// still goes into an empty log.
bool wouldPassLimit(int fd, std::size_t bytes) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size <= 0) return false;
    return static_cast<std::uintmax_t>(st.st_size) + bytes > kDebugLogLimit;
}

// Moves the full log open as `fd` to the ".1" name (replacing the older one) and opens a fresh log. Other
// instances append to the same file: its flock lets one of them rotate it, and the rest find the name leading
// to the fresh log already. Returns the descriptor to write to (fd is closed), or -1.
int rotateLog(int fd, const std::string& path, std::size_t bytes) {
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
        held.st_ino == named.st_ino && wouldPassLimit(fd, bytes)) {
        const std::string older = path + ".1";
        if (::rename(path.c_str(), older.c_str()) != 0) return fd;  // cannot rotate: keep appending
    }
    ::close(fd);
    return openLog(path);
}

}  // namespace

LogClock logLocalTime() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    return LogClock{local.tm_hour, local.tm_min, local.tm_sec};
}

void logAppendLine(const std::string& path, const std::string& line) {
    int fd = openLog(path);
    if (fd < 0) return;
    if (wouldPassLimit(fd, line.size())) {
        fd = rotateLog(fd, path, line.size());
        if (fd < 0) return;
    }
    // One write per line, so lines of several processes sharing the file never interleave (the rest of a line
    // the system cut short follows at once).
    (void)writeAll(fd, line);
    ::close(fd);
}

bool logPrintableRune(char32_t rune) {
    locale_t locale = utf8Locale();
    if (locale == static_cast<locale_t>(nullptr)) return true;
    return iswprint_l(static_cast<wint_t>(rune), locale) != 0;
}
