// The host's JSON conventions: escapes and layout on the way out, case-insensitive strict reading on the way in.
#include "json.h"

#include <array>
#include <cstring>
#include <limits>

#include "text.h"

namespace {

constexpr auto kReplaceInvalid = nlohmann::json::error_handler_t::replace;

// nlohmann leaves these as they are; the host writes them as \u escapes so that any JSON text it makes can
// stand inside a script element or script text.
std::string escapeForScript(std::string text) {
    std::size_t extra = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '<' || c == '>' || c == '&') extra += 5;
        else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
                 (text[i + 2] == '\xA8' || text[i + 2] == '\xA9'))
            extra += 3;
    }
    if (extra == 0) return text;
    std::string out;
    out.reserve(text.size() + extra);
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        switch (c) {
            case '<': out += "\\u003c"; break;
            case '>': out += "\\u003e"; break;
            case '&': out += "\\u0026"; break;
            case '\xE2':
                if (i + 2 < text.size() && text[i + 1] == '\x80' && (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
                    out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
                    i += 2;
                    break;
                }
                out += c;
                break;
            default: out += c;
        }
    }
    return out;
}

std::string typeName(const JsonValue& v) {
    switch (v.type()) {
        case JsonValue::value_t::object: return "object";
        case JsonValue::value_t::array: return "array";
        case JsonValue::value_t::string: return "string";
        case JsonValue::value_t::boolean: return "boolean";
        case JsonValue::value_t::number_integer:
        case JsonValue::value_t::number_unsigned:
        case JsonValue::value_t::number_float: return "number";
        default: return "null";
    }
}

Error wrongType(const JsonValue& v, std::string_view name, std::string_view want) {
    std::string shown = v.is_number() ? "number " + v.dump() : typeName(v);
    return Error{"json: cannot read " + shown + " into " + std::string(want) + " member \"" + std::string(name) + "\""};
}

}  // namespace

std::string jsonCompact(const JsonRecord& value) {
    return escapeForScript(value.dump(-1, ' ', false, kReplaceInvalid));
}

std::string jsonIndented(const JsonRecord& value) {
    return escapeForScript(value.dump(2, ' ', false, kReplaceInvalid));
}

std::string jsonStringLiteral(std::string_view text) {
    return escapeForScript(JsonRecord(std::string(text)).dump(-1, ' ', false, kReplaceInvalid));
}

namespace {

// How jsonAppendStringLiteral treats each byte: copied (0), written by jsonStringLiteral (1), or beyond
// ASCII (2: copied when the whole text is valid UTF-8, apart from U+2028 and U+2029, which are escaped).
constexpr auto kLiteralByteClass = [] {
    std::array<unsigned char, 256> classes{};
    for (int c = 0; c < 0x20; ++c) classes[c] = 1;
    for (unsigned char c : {'"', '\\', '<', '>', '&'}) classes[c] = 1;
    for (int c = 0x80; c < 0x100; ++c) classes[c] = 2;
    return classes;
}();

}  // namespace

void jsonAppendStringLiteral(std::string& out, std::string_view text) {
    bool ascii = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const unsigned char kind = kLiteralByteClass[c];
        if (kind == 0) continue;
        if (kind == 1 || (c == 0xE2 && i + 2 < text.size() && text[i + 1] == '\x80' &&
                          (text[i + 2] == '\xA8' || text[i + 2] == '\xA9'))) {
            out += jsonStringLiteral(text);
            return;
        }
        ascii = false;
    }
    if (!ascii && !isValidUtf8(text)) {
        out += jsonStringLiteral(text);
        return;
    }
    out += '"';
    out.append(text);
    out += '"';
}

void jsonAppendMember(JsonRecord& object, std::string name, JsonRecord value) {
    if (!object.is_object()) object = JsonRecord::object();
    // ordered_map is a vector of pairs: appending skips the linear search of its own insert.
    object.get_ref<JsonRecord::object_t&>().emplace_back(std::move(name), std::move(value));
}

bool jsonDepthWithin(std::string_view text, std::size_t maxDepth) {
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

Result<JsonValue> jsonParse(std::string_view text) {
    // Nothing the host reads nests deeply; a hostile document of brackets would cost seconds and memory.
    if (!jsonDepthWithin(text, kJsonMaxDepth)) {
        return Error{"json: nested deeper than " + std::to_string(kJsonMaxDepth) + " levels"};
    }
    try {
        if (isValidUtf8(text)) return JsonValue::parse(text.begin(), text.end());
        // Peers may send text that is not UTF-8; like most JSON readers we take each bad byte as U+FFFD rather
        // than refuse the whole document.
        std::string repaired = repairUtf8(text);
        return JsonValue::parse(repaired.begin(), repaired.end());
    } catch (const nlohmann::json::exception& e) {
        std::string what = e.what();
        // Drop the library's "[json.exception.parse_error.101] " tag; keep its description.
        if (!what.empty() && what[0] == '[') {
            auto close = what.find("] ");
            if (close != std::string::npos) what = what.substr(close + 2);
        }
        // The parser quotes the input it stopped at; messages reach answers and logs, so they never echo it.
        if (auto echo = what.find("; last read:"); echo != std::string::npos) what.erase(echo);
        return Error{"json: " + what};
    } catch (const std::exception& e) {
        return Error{std::string("json: ") + e.what()};
    }
}

const JsonValue* jsonMember(const JsonValue& object, std::string_view name) {
    if (!object.is_object()) return nullptr;
    const auto& members = object.get_ref<const JsonValue::object_t&>();
    auto exact = members.find(std::string(name));
    if (exact != members.end()) return exact->second.is_null() ? nullptr : &exact->second;
    for (const auto& [key, value] : members) {
        if (equalsIgnoreAsciiCase(key, name)) return value.is_null() ? nullptr : &value;
    }
    return nullptr;
}

Result<void> jsonReadString(const JsonValue& object, std::string_view name, std::string& out) {
    const JsonValue* v = jsonMember(object, name);
    if (!v) return ok();
    if (!v->is_string()) return wrongType(*v, name, "text");
    out = v->get_ref<const std::string&>();
    return ok();
}

Result<void> jsonReadInt(const JsonValue& object, std::string_view name, std::int64_t& out) {
    const JsonValue* v = jsonMember(object, name);
    if (!v) return ok();
    if (v->is_number_unsigned()) {
        auto u = v->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return wrongType(*v, name, "integer");
        out = static_cast<std::int64_t>(u);
        return ok();
    }
    if (v->is_number_integer()) {
        out = v->get<std::int64_t>();
        return ok();
    }
    return wrongType(*v, name, "integer");
}

Result<void> jsonReadNumber(const JsonValue& object, std::string_view name, double& out) {
    const JsonValue* v = jsonMember(object, name);
    if (!v) return ok();
    if (!v->is_number()) return wrongType(*v, name, "number");
    out = v->get<double>();
    return ok();
}

Result<void> jsonReadBool(const JsonValue& object, std::string_view name, bool& out) {
    const JsonValue* v = jsonMember(object, name);
    if (!v) return ok();
    if (!v->is_boolean()) return wrongType(*v, name, "boolean");
    out = v->get<bool>();
    return ok();
}

Result<void> jsonExpectObject(const JsonValue& value, std::string_view what) {
    if (value.is_object() || value.is_null()) return ok();
    return Error{"json: cannot read " + typeName(value) + " into " + std::string(what)};
}
