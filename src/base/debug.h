// Diagnostic log: "tesmar-debug.log" in the app data folder, one time-stamped line per event, appended; a log
// that would grow past kDebugLogLimit is first moved to "tesmar-debug.log.1" (replacing the older one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

#include "result.h"

inline constexpr std::uintmax_t kDebugLogLimit = 5 * 1024 * 1024;
// Bytes of one line at most, its line feed included: a longer message is cut and ends with kDebugCutMarker.
inline constexpr std::size_t kDebugLineLimit = 16 * 1024;
inline constexpr std::string_view kDebugCutMarker = " [line cut]";
// Bytes of one text argument put into a line at most (a query, a name, an address); a longer one is cut and
// followed by "…(N bytes)", its whole length.
inline constexpr std::size_t kDebugArgLimit = 1024;

// One argument of a log line: text (for %s and %q), an integer (%d), a boolean or an error (%v).
class DbgArg {
public:
    DbgArg(std::string_view text) : kind_(Kind::Text), text_(text) {}
    DbgArg(const std::string& text) : kind_(Kind::Text), text_(text) {}
    DbgArg(const char* text) : kind_(Kind::Text), text_(text) {}
    DbgArg(bool value) : kind_(Kind::Bool), int_(value) {}
    template <class I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>, int> = 0>
    DbgArg(I value) : kind_(Kind::Int), int_(static_cast<std::int64_t>(value)) {}
    DbgArg(const Error& error) : kind_(Kind::Text), text_(error.message) {}

    enum class Kind { Text, Int, Bool };
    Kind kind() const { return kind_; }
    std::string_view text() const { return text_; }
    std::int64_t integer() const { return int_; }

private:
    Kind kind_;
    std::string_view text_;
    std::int64_t int_ = 0;
};

// Formats a message: %s text as is, %q text quoted with escapes, %d a decimal integer, %v an error's
// message or true/false, %% a percent sign. Text put in by %s or %v keeps its form, except that control
// and non-printable characters and invalid bytes are escaped as %q escapes them, so a value can never break
// or forge a line. Text longer than kDebugArgLimit is cut (see there).
std::string dbgFormat(std::string_view format, std::initializer_list<DbgArg> args);
// Text in double quotes with ", \ and control or non-printable characters escaped, invalid bytes as \x..;
// printable characters of any script kept.
std::string dbgQuote(std::string_view text);
// Appends "[hh:mm:ss] " + message + "\n" to the log under the log lock, opening and closing the file, and
// rotating it first when the line would take it past kDebugLogLimit. A line longer than kDebugLineLimit is cut.
void dbgWrite(std::string_view format, std::initializer_list<DbgArg> args);
// The log's path in the app data folder.
std::string debugLogPath();

template <class... Args>
void dbg(std::string_view format, const Args&... args) {
    dbgWrite(format, {DbgArg(args)...});
}
