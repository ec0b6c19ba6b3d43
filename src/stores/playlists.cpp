// Playlist store: the ordered list of playlists and its file in the home folder.
// State: `playlists` and `playlistsFileDamaged`, both guarded by playlistMutex (the playlist lock), which each
// operation holds for its whole run, the file write included, so every write holds one whole state.
#include "playlists.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <utility>

#include "config.h"
#include "fileutil.h"
#include "json.h"
#include "uuid.h"

namespace {

constexpr const char* playlistsFileName = ".tesmarsongmanager_playlists.json";

std::mutex playlistMutex;
std::vector<Playlist> playlists;    // guarded by playlistMutex; creation order
bool playlistsFileDamaged = false;  // guarded by playlistMutex: the file failed to parse and is not yet kept
std::size_t lastFileSize = 0;       // guarded by playlistMutex: the length of the text last written

Result<Playlist> playlistFromJson(const JsonValue& value) {
    if (auto object = jsonExpectObject(value, "playlist"); !object) return object.error();
    Playlist playlist;
    if (auto read = jsonReadString(value, "id", playlist.id); !read) return read.error();
    if (auto read = jsonReadString(value, "name", playlist.name); !read) return read.error();
    if (const JsonValue* songs = jsonMember(value, "songs")) {
        auto tracks = tracksFromJson(*songs);
        if (!tracks) return tracks.error();
        playlist.songs = std::move(*tracks);
    }
    return playlist;
}

Result<std::vector<Playlist>> playlistsFromText(std::string_view text) {
    auto parsed = jsonParse(text);
    if (!parsed) return parsed.error();
    std::vector<Playlist> list;
    if (parsed->is_null()) return list;
    if (!parsed->is_array()) return Error{"json: playlists: not an array"};
    list.reserve(parsed->size());
    for (const JsonValue& element : *parsed) {
        auto playlist = playlistFromJson(element);
        if (!playlist) return playlist.error();
        list.push_back(std::move(*playlist));
    }
    return list;
}

// The playlists file, laid out as jsonIndented lays out the list of playlist records, written straight into
// text: building that document first cost most of an add to a large playlist, on the window thread.
std::string playlistsFileText(const std::vector<Playlist>& list, std::size_t sizeHint) {
    if (list.empty()) return "[]";
    std::string out;
    out.reserve(sizeHint + 4096);
    auto member = [&out](const char* lead, const char* name) {
        out += lead;
        out += '"';
        out += name;
        out += "\": ";
    };
    out += "[\n";
    for (std::size_t p = 0; p < list.size(); ++p) {
        const Playlist& playlist = list[p];
        member(p ? ",\n  {\n    " : "  {\n    ", "id");
        jsonAppendStringLiteral(out, playlist.id);
        member(",\n    ", "name");
        jsonAppendStringLiteral(out, playlist.name);
        member(",\n    ", "songs");
        if (playlist.songs.empty()) {
            out += "[]";
        } else {
            out += "[\n";
            for (std::size_t i = 0; i < playlist.songs.size(); ++i) {
                const Track& t = playlist.songs[i];
                constexpr const char* next = ",\n        ";
                member(i ? ",\n      {\n        " : "      {\n        ", "id");
                jsonAppendStringLiteral(out, t.id);
                member(next, "title");
                jsonAppendStringLiteral(out, t.title);
                member(next, "artist");
                jsonAppendStringLiteral(out, t.artist);
                // The optional members of trackToJson, in its order and on its conditions.
                for (auto [name, value] : {std::pair<const char*, const std::string*>{"album", &t.album},
                                           {"cover", &t.cover},
                                           {"artwork_url", &t.artwork_url}}) {
                    if (value->empty()) continue;
                    member(next, name);
                    jsonAppendStringLiteral(out, *value);
                }
                if (t.duration_ms != 0) {
                    member(next, "duration_ms");
                    out += std::to_string(t.duration_ms);
                }
                if (!t.audio_url.empty()) {
                    member(next, "audio_url");
                    jsonAppendStringLiteral(out, t.audio_url);
                }
                out += "\n      }";
            }
            out += "\n    ]";
        }
        out += "\n  }";
    }
    out += "\n]";
    return out;
}

// Called with the playlist lock held. A failure leaves the old file whole and answers "couldn't save: " + the
// cause; the caller then undoes its change, so the list stays what the file holds.
Result<void> savePlaylists() {
    std::string path = playlistsPath();
    if (playlistsFileDamaged) {
        // Whatever a person could still rescue from the damaged file survives beside it, or it is not overwritten.
        if (!keepDamagedCopy(path)) {
            return Error{"couldn't save: cannot keep a copy of the damaged " + path, kErrorWriteFailed};
        }
        playlistsFileDamaged = false;
    }
    const std::string text = playlistsFileText(playlists, lastFileSize);
    lastFileSize = text.size();
    if (Result<void> written = writeFileDurably(path, text, 0644); !written) {
        return Error{"couldn't save: " + written.error().message, kErrorWriteFailed};
    }
    return ok();
}

// Called with the playlist lock held.
Playlist* findPlaylist(const std::string& id) {
    auto it = std::find_if(playlists.begin(), playlists.end(), [&](const Playlist& p) { return p.id == id; });
    return it == playlists.end() ? nullptr : &*it;
}

const Error notFound{"playlist not found", kErrorNotFound};

}  // namespace

std::string playlistsPath() { return homeFilePath(playlistsFileName); }

void loadPlaylists() {
    std::lock_guard<std::mutex> lock(playlistMutex);
    playlists.clear();
    playlistsFileDamaged = false;
    std::optional<std::string> text = readWholeFile(playlistsPath());
    if (!text) return;
    auto list = playlistsFromText(*text);
    if (!list) {
        playlistsFileDamaged = true;
        return;
    }
    playlists = std::move(*list);
}

std::vector<Playlist> allPlaylists() {
    std::lock_guard<std::mutex> lock(playlistMutex);
    return playlists;
}

Result<Playlist> playlistCreate(const std::string& name) {
    Playlist playlist{newUUID(), name.empty() ? "New Playlist" : name, {}};
    std::lock_guard<std::mutex> lock(playlistMutex);
    playlists.push_back(playlist);
    if (Result<void> saved = savePlaylists(); !saved) {
        playlists.pop_back();
        return saved.error();
    }
    return playlist;
}

Result<void> playlistDelete(const std::string& id) {
    std::lock_guard<std::mutex> lock(playlistMutex);
    auto it = std::find_if(playlists.begin(), playlists.end(), [&](const Playlist& p) { return p.id == id; });
    if (it == playlists.end()) return notFound;
    const auto position = it - playlists.begin();
    Playlist removed = std::move(*it);
    playlists.erase(it);
    if (Result<void> saved = savePlaylists(); !saved) {
        playlists.insert(playlists.begin() + position, std::move(removed));
        return saved;
    }
    return ok();
}

Result<void> playlistRename(const std::string& id, const std::string& name) {
    if (name.empty()) return Error{"empty name", kErrorInvalid};
    std::lock_guard<std::mutex> lock(playlistMutex);
    Playlist* playlist = findPlaylist(id);
    if (playlist == nullptr) return notFound;
    std::string old = std::exchange(playlist->name, name);
    if (Result<void> saved = savePlaylists(); !saved) {
        playlist->name = std::move(old);
        return saved;
    }
    return ok();
}

Result<void> playlistAddSong(const std::string& id, Track track) {
    std::lock_guard<std::mutex> lock(playlistMutex);
    Playlist* playlist = findPlaylist(id);
    if (playlist == nullptr) return notFound;
    if (!track.id.empty()) {
        bool present = std::any_of(playlist->songs.begin(), playlist->songs.end(),
                                   [&](const Track& song) { return song.id == track.id; });
        if (present) return ok();
    } else {
        track.id = newUUID();
    }
    playlist->songs.push_back(std::move(track));
    if (Result<void> saved = savePlaylists(); !saved) {
        playlist->songs.pop_back();
        return saved;
    }
    return ok();
}

Result<void> playlistRemoveSong(const std::string& id, const std::string& songID) {
    std::lock_guard<std::mutex> lock(playlistMutex);
    Playlist* playlist = findPlaylist(id);
    if (playlist == nullptr) return notFound;
    auto it = std::find_if(playlist->songs.begin(), playlist->songs.end(),
                           [&](const Track& song) { return song.id == songID; });
    if (it == playlist->songs.end()) return Error{"song not in playlist", kErrorNotFound};
    const auto position = it - playlist->songs.begin();
    Track removed = std::move(*it);
    playlist->songs.erase(it);
    if (Result<void> saved = savePlaylists(); !saved) {
        playlist->songs.insert(playlist->songs.begin() + position, std::move(removed));
        return saved;
    }
    return ok();
}

Result<std::vector<Track>> playlistSongs(const std::string& id) {
    std::lock_guard<std::mutex> lock(playlistMutex);
    const Playlist* playlist = findPlaylist(id);
    if (playlist == nullptr) return notFound;
    return playlist->songs;
}
