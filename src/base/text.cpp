// Text helpers shared by the host's modules.
#include "text.h"

// Walks byte strings that may hold broken UTF-8 to check, repair, trim, cut or filter them, and
// looks up values in URL queries. utf8Decode is the base of most walks: callers step forward by
// the length it returns, which is 1 even for a bad byte, so each loop ends and resumes at the very
// next byte. It reads text[i] without a check, so i must lie below the size. The query lookup
// splits first and decodes afterwards, and its results may be bytes that are not valid UTF-8.
Utf8Char utf8Decode(std::string_view text, std::size_t i) {
    constexpr Utf8Char invalid{0xFFFD, 1, false};
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) return {b0, 1, true};
    std::size_t n;
    char32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte, which rule out overlongs and surrogates
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        // F4 8F BF BF is U+10FFFF, the last code point; a second byte of 90 would already give
        // U+110000.
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return invalid;
    }
    // Must come before the loop reads the later bytes. A cut sequence counts as one bad byte, so a
    // final E2 82 is reported as two invalid characters in turn.
    if (i + n > text.size()) return invalid;
    for (std::size_t k = 1; k < n; ++k) {
        const unsigned char b = byte(i + k);
        if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return invalid;
        // Each later byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    return {cp, n, true};
}

// Does not check cp: a surrogate would come out as three bytes that utf8Decode refuses, so callers
// pass valid code points.
void utf8Append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

bool isValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        const Utf8Char c = utf8Decode(text, i);
        if (!c.valid) return false;
        i += c.length;
    }
    return true;
}

std::string repairUtf8(std::string_view text) {
    std::string out;
    // A replaced byte grows from one to three, so the spare 16 cover eight replacements before the
    // string may have to grow.
    out.reserve(text.size() + 16);
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Char c = utf8Decode(text, i);
        if (c.valid) out.append(text.data() + i, c.length);
        else out += "\xEF\xBF\xBD";
        i += c.length;
    }
    return out;
}

bool isUnicodeSpace(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

std::string trimSpace(std::string_view text) {
    // These start values mean that nothing was kept yet. Text made of blanks alone leaves begin
    // above end and gives an empty string; " a b " gives begin 1 and end 4. Invalid bytes count as
    // content and are kept.
    std::size_t begin = text.size(), end = 0;
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Char c = utf8Decode(text, i);
        if (!c.valid || !isUnicodeSpace(c.cp)) {
            if (begin == text.size()) begin = i;
            end = i + c.length;
        }
        i += c.length;
    }
    return begin < end ? std::string(text.substr(begin, end - begin)) : std::string();
}

// Bytes from 0x80 up must match exactly, so accented letters in different case are unequal.
bool equalsIgnoreAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<std::string> percentDecode(std::string_view text, bool form) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Both digits must be there: "%4" has size 2 and fails at i = 0, while "%41" passes
            // and gives "A".
            if (i + 2 >= text.size()) return std::nullopt;
            const int hi = hexValue(text[i + 1]);
            const int lo = hexValue(text[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            // The decoded byte is not looked at again, so "%2541" becomes "%41".
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else if (form && c == '+') {
            out += ' ';
        } else {
            out += c;
        }
    }
    return out;
}

std::string firstQueryValue(std::string_view query, std::string_view key) {
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        // Moves on before any continue below, or an empty or malformed pair would repeat forever.
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        if (pair.empty()) continue;
        // Splitting before decoding keeps escaped separators inside a value: "a=1%262" yields
        // "1&2" for a. A pair without "=" is a name with an empty value.
        const std::size_t eq = pair.find('=');
        auto name = percentDecode(pair.substr(0, eq), true);
        auto value = percentDecode(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1), true);
        if (!name || !value) continue;
        if (*name == key) return *value;
    }
    return "";
}

std::string_view utf8Prefix(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    // The text is longer than maxBytes here, so text[end] exists. With the bytes 61 E2 82 AC and a
    // limit of 3, end steps back to 1 and only "a" remains.
    std::size_t end = maxBytes;
    // Back to the first byte of the character the cut falls in (continuation bytes are 10xxxxxx).
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::string shortenText(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return std::string(text);
    // The mark comes on top of the limit, so a cut result can exceed maxBytes by its three UTF-8
    // bytes.
    return std::string(utf8Prefix(text, maxBytes)) + "\u2026";
}

std::string withoutControls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const Utf8Char c = utf8Decode(text, i);
        // Invalid bytes stay, as only a decoded character can be a control. Tabs and line breaks
        // vanish with no blank in their place, so "a\nb" becomes "ab".
        const bool control = c.valid && (c.cp < 0x20 || (c.cp >= 0x7F && c.cp < 0xA0));
        if (!control) out.append(text.substr(i, c.length));
        i += c.length;
    }
    return out;
}
