// The playlists file and a song payload, both from the same input: loading never fails or throws, a
// document that is not an array leaves no playlists, the listing answer matches the store, and after a
// change the file reads back as exactly the list in memory, the input's song included.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bindings.h"
#include "fuzzsupport.h"
#include "json.h"
#include "playlists.h"

namespace {

// Order counts: the lists are walked by one index, so the same playlists in another order compare
// as different. The size check comes first so that b[i] stays in range.
bool samePlaylists(const std::vector<Playlist>& a, const std::vector<Playlist>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].id != b[i].id || a[i].name != b[i].name || a[i].songs != b[i].songs) return false;
    }
    return true;
}

// Writes the list as compact JSON for failure messages, songs included, so a mismatch shows the
// fields samePlaylists compares.
std::string describe(const std::vector<Playlist>& list) {
    JsonRecord out = JsonRecord::array();
    for (const Playlist& p : list) {
        JsonRecord one = JsonRecord::object();
        one["id"] = p.id;
        one["name"] = p.name;
        one["songs"] = tracksToJson(p.songs);
        out.push_back(std::move(one));
    }
    return jsonCompact(out);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzUseFreshHome();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);

    fuzzWriteFile(playlistsPath(), input);
    // One process runs many inputs, so this load must also drop the playlists left by the previous
    // one; the check for an empty list below relies on that.
    loadPlaylists();
    std::vector<Playlist> list = allPlaylists();
    auto parsed = jsonParse(input);
    // A document that is just null is let through with no claim about its list. Input such as
    // {"a":1} parses but is neither array nor null, so it must load nothing.
    if (!parsed || !(parsed->is_array() || parsed->is_null())) {
        FUZZ_CHECK(list.empty(), "a file that is no JSON array loaded " + describe(list));
    }

    const std::string listing = bridgePlaylists();
    auto slim = jsonParse(listing);
    // The sizes must agree before the loop, which indexes the answer by positions in the list.
    FUZZ_CHECK(slim && slim->is_array() && slim->size() == list.size(), listing);
    for (std::size_t i = 0; i < list.size(); ++i) {
        std::string id, name;
        FUZZ_CHECK(jsonReadString((*slim)[i], "id", id) && id == list[i].id, listing);
        FUZZ_CHECK(jsonReadString((*slim)[i], "name", name) && name == list[i].name, listing);
    }

    // A change rewrites the file; the input then goes in as a song.
    Result<Playlist> made = playlistCreate("fuzz");
    FUZZ_CHECK(made.has_value(), "the new playlist could not be saved");
    const Playlist created = *made;
    // From here the local list is the expected state. The new playlist goes last, and the final
    // comparison depends on the store appending it there too.
    list.push_back(created);
    const std::string added = bridgePlaylistAction("addSong", created.id, input);
    auto addedAnswer = jsonParse(added);
    FUZZ_CHECK(addedAnswer && addedAnswer->is_object(), added);
    Result<std::vector<Track>> songs = playlistSongs(created.id);
    FUZZ_CHECK(songs.has_value(), "the new playlist is gone");
    // Either outcome is allowed, but each has its own rules: a refusal must leave the new playlist
    // without songs, and an empty payload may not be refused.
    if (jsonMember(*addedAnswer, "error") != nullptr) {
        FUZZ_CHECK(songs->empty(), "a refused song was added: " + added);
        FUZZ_CHECK(!input.empty(), "an empty payload was refused: " + added);
    } else {
        // Uses the parse of the same input from the top. The payload [1] parses but is an array,
        // so accepting it fails here, while an empty text or null may be accepted.
        FUZZ_CHECK(input.empty() || (parsed && (parsed->is_object() || parsed->is_null())),
                   "a payload that is no JSON object was taken as a song: " + added);
        FUZZ_CHECK(songs->size() == 1 && !songs->front().id.empty(), added);
        const std::string listed = bridgePlaylistAction("getSongs", created.id, "");
        Result<std::vector<Track>> answered = tracksFromText(listed);
        FUZZ_CHECK(answered && *answered == *songs, "getSongs answered " + listed);
    }
    // Takes the songs from the store, none after a refusal, so the comparison after the reload
    // covers them as well.
    list.back().songs = *songs;

    // Loads again so that the comparison sees what reached the file and not the list still in
    // memory.
    loadPlaylists();
    const std::vector<Playlist> reread = allPlaylists();
    FUZZ_CHECK(samePlaylists(reread, list), "wrote " + describe(list) + " but read back " + describe(reread));
    return 0;
}
