// mPlaylists and mPlaylistAction: the playlist store's operations and their answers, the decoding of the
// page's payloads, and the log line of a failed save.
#include "bindings.h"

#include "debug.h"
#include "details.h"
#include "playlists.h"

namespace {

// The error object of a failed action; a failed save is logged here, outside the playlist lock.
std::string failure(const Error& error) {
    if (error.code == kErrorWriteFailed) dbg("playlists: save FAILED: %q", error.message);
    return errorJSON(error);
}

std::string answer(const Result<void>& result) {
    return result ? okJSON() : failure(result.error());
}

// A text member of a payload; an unparsable payload, a missing member or one of another type gives "".
std::string payloadText(const std::string& payload, std::string_view name) {
    auto parsed = jsonParse(payload);
    if (!parsed || !jsonExpectObject(*parsed, "payload")) return {};
    std::string value;
    if (!jsonReadString(*parsed, name, value)) return {};
    return value;
}

// The answer to "create": the new playlist whole.
std::string createdJSON(const Playlist& playlist) {
    JsonRecord out = JsonRecord::object();
    out["id"] = playlist.id;
    out["name"] = playlist.name;
    out["songs"] = tracksToJson(playlist.songs);
    return jsonCompact(out);
}

}  // namespace

std::string bridgePlaylists() {
    JsonRecord out = JsonRecord::array();
    for (const Playlist& playlist : allPlaylists()) {
        JsonRecord slim = JsonRecord::object();
        slim["id"] = playlist.id;
        slim["name"] = playlist.name;
        out.push_back(std::move(slim));
    }
    return jsonCompact(out);
}

std::string bridgePlaylistAction(const std::string& action, const std::string& playlistID,
                                 const std::string& payload) {
    const std::string body = payload.empty() ? std::string("{}") : payload;
    if (action == "create") {
        Result<Playlist> created = playlistCreate(payloadText(body, "name"));
        if (!created) return failure(created.error());
        return createdJSON(*created);
    }
    if (action == "delete") return answer(playlistDelete(playlistID));
    if (action == "rename") return answer(playlistRename(playlistID, payloadText(body, "name")));
    if (action == "addSong") {
        Result<Track> track = trackFromText(body);
        if (!track) return errorJSON(withCode(track.error(), kErrorInvalid));
        return answer(playlistAddSong(playlistID, std::move(*track)));
    }
    if (action == "removeSong") return answer(playlistRemoveSong(playlistID, payloadText(body, "song_id")));
    if (action == "getSongs") {
        Result<std::vector<Track>> songs = playlistSongs(playlistID);
        if (!songs) return errorJSON(songs.error());
        fillMissingDetails(*songs);
        return jsonCompact(tracksToJson(*songs));
    }
    return errorJSON(Error{"unknown playlist action " + dbgQuote(action), kErrorInvalid});
}

std::vector<Binding> playlistBindings(BridgeContext&) {
    return {
        quickBinding("mPlaylists", 0, [](const BindingArgs&) { return JsonRecord(bridgePlaylists()); }),
        quickBinding("mPlaylistAction", 3,
                     [](const BindingArgs& a) { return JsonRecord(bridgePlaylistAction(a[0], a[1], a[2])); }),
    };
}
