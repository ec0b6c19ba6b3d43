// Song and playlist downloads into the offline library: a song's transfer into a partial file that takes its
// final name once whole on disk and is then recorded in the manifest, and a playlist's walk over its songs.
// State: the ids of the songs being downloaded and the track lists of the walks under way, each under a
// mutex of its own that is held only to test, add or remove one. Any thread; every function blocks until
// its work has ended.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "httpclient.h"
#include "result.h"
#include "track.h"

// How long one song may take.
inline constexpr auto kDownloadLimit = std::chrono::seconds(600);

// Downloads one track within `deadline`; a song whose file and tagged entry are there already succeeds at
// once. The error carries the message and its code: "invalid" (no id, an id or URL that cannot be used),
// "in_progress" (the same song is being downloaded, here or by another instance), "not_found" (status 404),
// "unreachable" (other statuses, no or a cut-off answer), "timeout", "write_failed" (the partial file cannot
// be created, written or moved). A stop requested through `stop` gives the transfer up (within about a second
// while it waits on the network) as "download interrupted: stopped" (code "cancelled"), leaving nothing of it
// on disk.
// Once the song is recorded, its cover is fetched (best effort: a cover that cannot be had fails nothing) and
// kept with the track's details for the library view.
Result<void> downloadSong(SteadyTime deadline, const Track& track, std::stop_token stop = {});

// Removes a downloaded song: its file, its manifest entry, its details and its cover, each durably. The file
// goes first, so a removal that cannot delete it changes nothing ("couldn't remove the file: …", code
// "write_failed"). Refused: an empty id or one holding path characters ("invalid"), a song being downloaded
// ("download in progress", code "in_progress"; a download asked for during the removal is refused the same
// way), a song neither in the manifest nor in the folder ("not downloaded", code "not_found"). A player
// reading the file keeps what it has open.
Result<void> removeDownload(const std::string& id);

// Where a playlist's walk stands after a song it attempted.
struct PlaylistStep {
    std::int64_t done = 0;    // the list's songs passed so far, the ones with nothing to fetch included
    std::int64_t total = 0;   // the list's length
    std::int64_t failed = 0;  // the songs that failed so far
    const Track* track = nullptr;  // the song just attempted
    const Error* error = nullptr;  // its failure, or nullptr when it was saved
};

// How a walk ended.
struct PlaylistOutcome {
    std::int64_t failed = 0;  // the songs that failed
};

// Downloads a playlist's songs in turn (each within kDownloadLimit), passing over the ones without an audio
// URL or downloaded already. A failing song is counted and the walk goes on; `progress` is called on the
// walk's thread after each song attempted. A stop requested through `stop` ends the walk before its next
// song, and the song under way as downloadSong says; the walk then ends with the error "download stopped"
// (code "cancelled"). While a walk of the same ids in the same order is under way, another is refused with
// the error "download already in progress" (code "in_progress"); an empty list is never refused.
Result<PlaylistOutcome> downloadPlaylist(const std::vector<Track>& tracks,
                                         const std::function<void(const PlaylistStep&)>& progress,
                                         std::stop_token stop = {});
