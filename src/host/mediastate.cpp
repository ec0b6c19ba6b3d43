// Decoding the page's player reports and encoding the commands sent back to it.
#include "mediastate.h"

#include <cmath>

#include "json.h"

namespace {

// A number the page may send as null or leave out; NaN and infinities never reach JSON, so finite is all
// that is left to check for a negative one.
Result<void> readSeconds(const JsonValue& object, std::string_view name, double& out) {
    if (auto read = jsonReadNumber(object, name, out); !read) return read;
    if (!std::isfinite(out) || out < 0) out = 0;
    return ok();
}

}  // namespace

// Fills a local state and returns at the first error, so a caller gets a complete report or none.
// Times and volume out of range are pulled back into it, while a bad repeat mode rejects the whole
// report.
Result<MediaState> parseMediaState(std::string_view json) {
    auto parsed = jsonParse(json);
    if (!parsed) return parsed.error();
    if (!parsed->is_object()) return Error{"media state: not an object"};
    const JsonValue& root = *parsed;
    MediaState state;
    // Without a track, or with null, hasTrack and the text fields keep their defaults; any other
    // non-object is an error.
    if (const JsonValue* track = jsonMember(root, "track"); track && !track->is_null()) {
        if (auto object = jsonExpectObject(*track, "track"); !object) return object.error();
        state.hasTrack = true;
        // Each pair ties a JSON name to the address of its field, so the loop writes straight into
        // state.
        for (auto [name, field] : {std::pair{"id", &state.trackId}, std::pair{"title", &state.title},
                                   std::pair{"artist", &state.artist}, std::pair{"album", &state.album},
                                   std::pair{"cover", &state.cover}}) {
            if (auto read = jsonReadString(*track, name, *field); !read) return read.error();
        }
    }
    if (auto r = readSeconds(root, "duration", state.durationS); !r) return r.error();
    if (auto r = readSeconds(root, "position", state.positionS); !r) return r.error();
    if (auto r = jsonReadBool(root, "playing", state.playing); !r) return r.error();
    if (auto r = jsonReadBool(root, "stopped", state.stopped); !r) return r.error();
    if (auto r = jsonReadNumber(root, "volume", state.volume); !r) return r.error();
    // Must precede the clamp, which would turn positive infinity into full volume. The clamp
    // itself makes 1.4 into 1 and -0.2 into 0.
    if (!std::isfinite(state.volume)) state.volume = 0;
    state.volume = std::fmin(1.0, std::fmax(0.0, state.volume));
    if (auto r = jsonReadBool(root, "muted", state.muted); !r) return r.error();
    std::int64_t repeat = 0;
    if (auto r = jsonReadInt(root, "repeat", repeat); !r) return r.error();
    // Checked while still 64 bits wide: narrowed first, 4294967297 could pass as 1.
    if (repeat < 0 || repeat > 2) return Error{"media state: repeat mode out of range"};
    state.repeat = static_cast<int>(repeat);
    if (auto r = jsonReadBool(root, "shuffle", state.shuffle); !r) return r.error();
    if (auto r = jsonReadBool(root, "canNext", state.canNext); !r) return r.error();
    if (auto r = jsonReadBool(root, "canPrevious", state.canPrevious); !r) return r.error();
    if (auto r = jsonReadBool(root, "seeked", state.seeked); !r) return r.error();
    return state;
}

std::string mediaCommand(std::string_view name) {
    JsonRecord command = JsonRecord::object();
    command["cmd"] = std::string(name);
    return jsonCompact(command);
}

std::string mediaCommand(std::string_view name, std::string_view member, double value) {
    JsonRecord command = JsonRecord::object();
    command["cmd"] = std::string(name);
    // JSON cannot spell NaN or infinity, so 0 is sent instead. A member called "cmd" would
    // overwrite the command's name.
    command[std::string(member)] = std::isfinite(value) ? value : 0.0;
    return jsonCompact(command);
}

// The JSON is quoted again as a string literal, so the page function receives text, not an object:
// {"cmd":"x"} arrives as one string argument whose inner quotes were escaped.
std::string mediaCommandScript(const std::string& commandJSON) {
    return "window.__mediaCommand(" + jsonStringLiteral(commandJSON) + ");";
}
