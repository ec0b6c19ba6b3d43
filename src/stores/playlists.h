// Playlist store: the ordered list of playlists (guarded by the playlist lock) and its file in the home folder.
#pragma once

#include <string>
#include <vector>

#include "result.h"
#include "track.h"

struct Playlist {
    std::string id;
    std::string name;
    std::vector<Track> songs;
};

std::string playlistsPath();
void loadPlaylists();  // resets to empty and reads the file; once at start-up (and by tests)
std::vector<Playlist> allPlaylists();
// Each change writes the file; when that fails the change is undone and the error is "couldn't save: " + the
// cause (code "write_failed"). Other errors: "playlist not found", "song not in playlist" (code "not_found"),
// "empty name" (code "invalid").
Result<Playlist> playlistCreate(const std::string& name);
Result<void> playlistDelete(const std::string& id);
Result<void> playlistRename(const std::string& id, const std::string& name);
Result<void> playlistAddSong(const std::string& id, Track track);
Result<void> playlistRemoveSong(const std::string& id, const std::string& songID);
Result<std::vector<Track>> playlistSongs(const std::string& id);
