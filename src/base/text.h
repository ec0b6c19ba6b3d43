// Small text helpers shared by the host's modules: UTF-8 decoding and encoding, Unicode white space, ASCII
// case-insensitive comparison and the decoding of URL query values.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

struct Utf8Char {
    char32_t cp;          // U+FFFD for a byte that starts no valid sequence
    std::size_t length;   // bytes taken: 1 for an invalid byte
    bool valid;
};

// Decodes the sequence at text[i] (i < size). Overlong forms, surrogates, values past U+10FFFF and sequences
// cut off by the end of the text are invalid.
Utf8Char utf8Decode(std::string_view text, std::size_t i);
void utf8Append(std::string& out, char32_t cp);
// Whether every byte of `text` belongs to a valid sequence.
bool isValidUtf8(std::string_view text);
// `text` with each byte that belongs to no valid sequence replaced by U+FFFD.
std::string repairUtf8(std::string_view text);

// Unicode's White_Space property.
bool isUnicodeSpace(char32_t cp);
// `text` without Unicode white space at either end.
std::string trimSpace(std::string_view text);

bool equalsIgnoreAsciiCase(std::string_view a, std::string_view b);

// `text` cut to at most `maxBytes` bytes at a character boundary, with "…" after it when anything was cut (so
// a message or a log line that names an outside value stays short). Text that fits comes back unchanged.
std::string shortenText(std::string_view text, std::size_t maxBytes);
// `text` without control characters (C0, DEL, C1): what is shown or published as one line of text.
std::string withoutControls(std::string_view text);
// The bytes of `text` up to the last character boundary at or before `maxBytes`.
std::string_view utf8Prefix(std::string_view text, std::size_t maxBytes);

// Percent-decodes `text`; with `form`, "+" is a blank as well. nullopt for a malformed escape.
std::optional<std::string> percentDecode(std::string_view text, bool form);
// The first value of query member `key` ("a=1&b=2"), names and values decoded form-style; "" when there is
// none. Pairs with malformed escapes are passed over.
std::string firstQueryValue(std::string_view query, std::string_view key);
