// Diagnostic log: formats messages and appends them, one whole line per write, to "tesmar-debug.log", which is
// rotated to "tesmar-debug.log.1" before it passes its limit.
// State: logMutex (the log lock), which serialises every open-write-close of the file; it guards no data.
#include "debug.h"

#include <cstdio>
#include <filesystem>
#include <mutex>

#include "debug_platform.h"
#include "fileutil.h"
#include "paths.h"
#include "text.h"

namespace {

constexpr const char* logFileName = "tesmar-debug.log";

std::mutex logMutex;

struct Range {
    char32_t first;
    char32_t last;
};

// Code points that the C library counts as printable but that a string literal still escapes: spaces other
// than the ASCII blank, invisible format characters (joiners, direction marks, the byte-order mark) and
// private-use characters. They look like nothing, or like a plain blank, in a log line.
constexpr Range invisibleRanges[] = {
    {0x00A0, 0x00A0},   {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x1680, 0x1680},   {0x180E, 0x180E},
    {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x2064},   {0x2066, 0x206F},   {0x3000, 0x3000},
    {0xE000, 0xF8FF},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
    {0xF0000, 0x10FFFF},
};

bool isPrintable(char32_t rune) {
    if (rune < 0x80) return rune >= 0x20 && rune < 0x7F;
    if (rune < 0xA0) return false;  // C1 controls
    for (const Range& range : invisibleRanges) {
        if (rune >= range.first && rune <= range.last) return false;
    }
    return logPrintableRune(rune);
}

void appendHex(std::string& out, const char* prefix, unsigned value, int width) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%s%0*x", prefix, width, value);
    out += buf;
}

// Appends `text` with control and non-printable characters escaped as in a string literal and invalid bytes
// as \x..; with `quoted`, double quotes and backslashes as well.
void appendEscaped(std::string& out, std::string_view text, bool quoted) {
    std::size_t i = 0;
    while (i < text.size()) {
        const Utf8Char decoded = utf8Decode(text, i);
        const char32_t rune = decoded.cp;
        const std::size_t len = decoded.length;
        if (!decoded.valid) {
            appendHex(out, "\\x", static_cast<unsigned char>(text[i]), 2);
            i += 1;
            continue;
        }
        if (quoted && (rune == '"' || rune == '\\')) {
            out += '\\';
            out += static_cast<char>(rune);
        } else if (isPrintable(rune)) {
            out.append(text.substr(i, len));
        } else {
            switch (rune) {
            case '\a': out += "\\a"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\v': out += "\\v"; break;
            default:
                if (rune < 0x20 || rune == 0x7F) {
                    appendHex(out, "\\x", static_cast<unsigned>(rune), 2);
                } else if (rune < 0x10000) {
                    appendHex(out, "\\u", static_cast<unsigned>(rune), 4);
                } else {
                    appendHex(out, "\\U", static_cast<unsigned>(rune), 8);
                }
            }
        }
        i += len;
    }
}

// Text put bare into a line (%s, %v) comes from outside (request ids, error messages that quote addresses or
// titles): it keeps its form, but a line break or control character in it could forge lines or drive the
// terminal of whoever reads the log, so those alone are escaped.
std::string bare(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendEscaped(out, text, false);
    return out;
}

// Puts a text argument in as `verb` asks, cut to kDebugArgLimit bytes.
void appendText(std::string& out, char verb, std::string_view text) {
    const std::string_view kept = utf8Prefix(text, kDebugArgLimit);
    if (verb == 'q') {
        out += dbgQuote(kept);
    } else {
        appendEscaped(out, kept, false);
    }
    if (kept.size() < text.size()) out += "\u2026(" + std::to_string(text.size()) + " bytes)";
}

void appendArg(std::string& out, char verb, const DbgArg& arg) {
    auto bad = [&](const char* type, const std::string& value) {
        out += "%!";
        out += verb;
        out += "(";
        out += type;
        out += "=";
        out += value;
        out += ")";
    };
    switch (arg.kind()) {
    case DbgArg::Kind::Text:
        if (verb == 's' || verb == 'v' || verb == 'q') {
            appendText(out, verb, arg.text());
        } else {
            bad("string", bare(utf8Prefix(arg.text(), kDebugArgLimit)));
        }
        break;
    case DbgArg::Kind::Int:
        if (verb == 'd' || verb == 'v') {
            out += std::to_string(arg.integer());
        } else {
            bad("int", std::to_string(arg.integer()));
        }
        break;
    case DbgArg::Kind::Bool:
        if (verb == 'v') {
            out += arg.integer() ? "true" : "false";
        } else {
            bad("bool", arg.integer() ? "true" : "false");
        }
        break;
    }
}

}  // namespace

std::string dbgQuote(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    appendEscaped(out, text, true);
    out += '"';
    return out;
}

std::string dbgFormat(std::string_view format, std::initializer_list<DbgArg> args) {
    std::string out;
    out.reserve(format.size() + 32);
    auto next = args.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        if (c != '%') {
            out += c;
            continue;
        }
        if (i + 1 == format.size()) {
            out += "%!(NOVERB)";
            break;
        }
        char verb = format[++i];
        if (verb == '%') {
            out += '%';
            continue;
        }
        if (next == args.end()) {
            out += "%!";
            out += verb;
            out += "(MISSING)";
            continue;
        }
        appendArg(out, verb, *next++);
    }
    if (next != args.end()) {
        // Arguments nobody asked for still reach the log, so the mistake shows.
        out += "%!(EXTRA ";
        for (bool first = true; next != args.end(); ++next, first = false) {
            if (!first) out += ", ";
            appendArg(out, 'v', *next);
        }
        out += ")";
    }
    return out;
}

std::string debugLogPath() {
    return utf8String(utf8Path(appDataDir()) / logFileName);
}

void dbgWrite(std::string_view format, std::initializer_list<DbgArg> args) {
    std::string message = dbgFormat(format, args);
    // The stamp, the marker and the line feed fit beside the message.
    constexpr std::size_t kRoom = kDebugLineLimit - 11 - kDebugCutMarker.size() - 1;
    if (message.size() > kRoom) {
        message.resize(utf8Prefix(message, kRoom).size());
        message += kDebugCutMarker;
    }

    std::lock_guard<std::mutex> lock(logMutex);
    const LogClock now = logLocalTime();
    char stamp[16];
    std::snprintf(stamp, sizeof stamp, "[%02d:%02d:%02d] ", now.hour, now.minute, now.second);
    logAppendLine(debugLogPath(), stamp + message + "\n");
}
