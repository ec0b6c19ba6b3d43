// The diagnostic log's file, clock and character classes on Windows. Other instances append to the same file
// (opened for appending only, so each write lands at the end); the one that finds it full moves it aside.
// No state.
#include "debug.h"
#include "debug_platform.h"

#include "wintext.h"

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE openLog(const std::wstring& path) {
    return ::CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, kShareAll, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool wouldPassLimit(HANDLE handle, std::size_t bytes) {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handle, &size) || size.QuadPart <= 0) return false;
    return static_cast<std::uintmax_t>(size.QuadPart) + bytes > kDebugLogLimit;
}

}  // namespace

LogClock logLocalTime() {
    SYSTEMTIME local{};
    ::GetLocalTime(&local);
    return LogClock{local.wHour, local.wMinute, local.wSecond};
}

void logAppendLine(const std::string& path, const std::string& line) {
    const std::wstring wide = wideText(path);
    HANDLE handle = openLog(wide);
    if (handle == INVALID_HANDLE_VALUE) return;
    if (wouldPassLimit(handle, line.size())) {
        ::CloseHandle(handle);
        // Another instance may have moved it first: then the name leads to a fresh log, which is kept.
        const std::wstring older = wideText(path + ".1");
        HANDLE again = openLog(wide);
        const bool stillFull = again != INVALID_HANDLE_VALUE && wouldPassLimit(again, line.size());
        if (again != INVALID_HANDLE_VALUE) ::CloseHandle(again);
        if (stillFull) (void)::MoveFileExW(wide.c_str(), older.c_str(), MOVEFILE_REPLACE_EXISTING);
        handle = openLog(wide);
        if (handle == INVALID_HANDLE_VALUE) return;
    }
    DWORD wrote = 0;
    (void)::WriteFile(handle, line.data(), static_cast<DWORD>(line.size()), &wrote, nullptr);
    ::CloseHandle(handle);
}

bool logPrintableRune(char32_t rune) {
    if (rune >= 0x10000) {
        // The system classifies UTF-16 units, which says nothing of a character beyond the basic plane; those
        // are letters and symbols of rarer scripts and emoji (the invisible ones are excluded before this).
        return rune <= 0x10FFFF && (rune & 0xFFFE) != 0xFFFE;
    }
    const wchar_t unit = static_cast<wchar_t>(rune);
    WORD type = 0;
    if (!::GetStringTypeW(CT_CTYPE1, &unit, 1, &type)) return true;
    return (type & C1_DEFINED) != 0 && (type & C1_CNTRL) == 0;
}
