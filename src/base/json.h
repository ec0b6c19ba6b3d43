// The host's JSON conventions over nlohmann-json, used by every store, answer and delivery.
// Writing: records keep their field order (JsonRecord), maps are written in ascending byte order of their
// names, "<", ">", "&", U+2028 and U+2029 are escaped, invalid UTF-8 becomes U+FFFD, compact for answers and
// two-space indentation without a final line break for files. Reading: member names match without regard to
// letter case, unknown members are ignored, null or missing leaves a field empty, a wrong type fails the read.
// No function here throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "result.h"

// What the host writes: objects keep insertion order, so a record is built member by member in field order.
using JsonRecord = nlohmann::ordered_json;
// What the host reads: parsed into sorted maps, so large objects (the download manifest) parse in n log n.
using JsonValue = nlohmann::json;

// Compact text, as answers and deliveries carry it.
std::string jsonCompact(const JsonRecord& value);
// Two-space indented text, as files hold it: each member or element on its own line, [] and {} for empty
// ones, no line break after the last bracket.
std::string jsonIndented(const JsonRecord& value);
// One JSON string literal (with its quotes) under the same escapes; used to splice text into script.
std::string jsonStringLiteral(std::string_view text);
// Appends jsonStringLiteral(text) to `out`, copying text that needs no escape without building a value; for
// writers that lay out large documents themselves.
void jsonAppendStringLiteral(std::string& out, std::string_view text);

// Appends a member without looking for an earlier one of the same name. For writing large maps whose names
// are already unique and sorted (a std::map), where the ordered object's own insert would be quadratic.
void jsonAppendMember(JsonRecord& object, std::string name, JsonRecord value);

// Documents nested deeper than this are refused before parsing.
inline constexpr std::size_t kJsonMaxDepth = 128;
// Whether no array or object in `text` lies deeper than `maxDepth` (a scan that parses nothing).
bool jsonDepthWithin(std::string_view text, std::size_t maxDepth);

// Parses text as JSON. The error message reads like "json: syntax error at byte 12: ...".
Result<JsonValue> jsonParse(std::string_view text);

// The member of an object whose name equals `name` (an exact match first, else the first one that matches
// without regard to ASCII letter case); nullptr when there is none, when it is null, or when `object` is not
// an object.
const JsonValue* jsonMember(const JsonValue& object, std::string_view name);

// Field readers over one member of an object. Missing or null leaves `out` untouched; a value of the wrong
// JSON type is an error naming the member. An integer field refuses numbers with a fraction or an exponent
// and numbers outside its range.
Result<void> jsonReadString(const JsonValue& object, std::string_view name, std::string& out);
Result<void> jsonReadInt(const JsonValue& object, std::string_view name, std::int64_t& out);
Result<void> jsonReadNumber(const JsonValue& object, std::string_view name, double& out);
Result<void> jsonReadBool(const JsonValue& object, std::string_view name, bool& out);

// Checks that a value is an object (or null, which reads as an empty object); the error names `what`.
Result<void> jsonExpectObject(const JsonValue& value, std::string_view what);
