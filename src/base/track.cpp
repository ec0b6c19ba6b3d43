// Track's JSON form: field order, omitted empty members, strict reading.
#include "track.h"

// Turns songs into JSON records and back. The text readers parse and pass the value to the value
// readers, and the list forms handle each element through the single-track forms, so both share
// one set of field rules. The first error ends a read and discards what was read before it.
JsonRecord trackToJson(const Track& t) {
    JsonRecord j = JsonRecord::object();
    j["id"] = t.id;
    j["title"] = t.title;
    j["artist"] = t.artist;
    if (!t.album.empty()) j["album"] = t.album;
    if (!t.cover.empty()) j["cover"] = t.cover;
    if (!t.artwork_url.empty()) j["artwork_url"] = t.artwork_url;
    if (t.duration_ms != 0) j["duration_ms"] = t.duration_ms;
    if (!t.audio_url.empty()) j["audio_url"] = t.audio_url;
    return j;
}

JsonRecord tracksToJson(const std::vector<Track>& tracks) {
    JsonRecord a = JsonRecord::array();
    // json itself has no reserve, so this reaches the underlying vector; the value must already be
    // an array, or get_ref throws.
    a.get_ref<JsonRecord::array_t&>().reserve(tracks.size());
    for (const Track& t : tracks) a.push_back(trackToJson(t));
    return a;
}

Result<Track> trackFromJson(const JsonValue& v) {
    // Null passes here, and the field readers then find no members, so the track keeps its
    // defaults.
    if (auto r = jsonExpectObject(v, "track"); !r) return r.error();
    Track t;
    // The pointers let the reader fill t directly. A new string field needs a row here and a line
    // in trackToJson, or it is lost on a round trip.
    for (auto [name, field] : {std::pair<const char*, std::string*>{"id", &t.id},
                               {"title", &t.title},
                               {"artist", &t.artist},
                               {"album", &t.album},
                               {"cover", &t.cover},
                               {"artwork_url", &t.artwork_url},
                               {"audio_url", &t.audio_url}}) {
        if (auto r = jsonReadString(v, name, *field); !r) return r.error();
    }
    if (auto r = jsonReadInt(v, "duration_ms", t.duration_ms); !r) return r.error();
    return t;
}

Result<std::vector<Track>> tracksFromJson(const JsonValue& v) {
    std::vector<Track> out;
    if (v.is_null()) return out;
    if (!v.is_array()) return Error{"json: cannot read " + std::string(v.type_name()) + " into a list of tracks"};
    out.reserve(v.size());
    for (const JsonValue& item : v) {
        // A null element becomes an empty track rather than being skipped, so positions match the
        // input.
        auto t = trackFromJson(item);
        if (!t) return t.error();
        out.push_back(std::move(t.value()));
    }
    return out;
}

Result<Track> trackFromText(std::string_view text) {
    // Empty text is not valid JSON, so it is answered before the parser sees it.
    if (text.empty()) return Track{};
    auto v = jsonParse(text);
    if (!v) return v.error();
    return trackFromJson(*v);
}

Result<std::vector<Track>> tracksFromText(std::string_view text) {
    if (text.empty()) return std::vector<Track>{};
    auto v = jsonParse(text);
    if (!v) return v.error();
    return tracksFromJson(*v);
}
