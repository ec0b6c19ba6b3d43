// Offline library (the downloads folder and its manifest) and song and playlist downloads.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "httpclient.h"
#include "result.h"
#include "track.h"

struct downloadEntry {
    std::string id;
    std::string title;
    std::string source;
};

std::string downloadsPath();   // app data folder + "downloads", without creating it
std::string downloadsDir();    // the same, created on every call
std::string manifestPath();    // downloadsDir() + "downloads.json"
std::map<std::string, downloadEntry> loadManifest();  // empty when missing, unreadable or malformed
void saveManifest(const std::map<std::string, downloadEntry>& manifest);
// The manifest's two readers over its text, so tests and fuzzing can hold them to one reading rule: the
// one-pass reader that loadManifest and every lookup use, and the document reader (a parse into a JSON
// document, then a walk of it). nullopt when the text is not a manifest, which the library reads as empty.
std::optional<std::map<std::string, downloadEntry>> readManifestOnePass(std::string_view text);
std::optional<std::map<std::string, downloadEntry>> readManifestDocument(std::string_view text);
// At start-up: removes what writes cut short by an earlier run left behind (the temporary files of the
// settings, playlists and manifest writes, and partial downloads), except files another running instance
// still holds. Reports nothing.
void sweepLeftoverFiles();
std::string sanitizeFilename(const std::string& title);
std::string downloadedFilePath(const std::string& id);                  // folder only; "" when none
std::string downloadedFilePathForCurrentSource(const std::string& id);  // folder and manifest; "" when none
std::optional<std::vector<std::string>> listDownloadedIDs();            // nullopt when none counts
// The file downloadedFilePathForCurrentSource names, opened read-only in the folder that was just looked at:
// a descriptor the caller closes, or minus an error number (ENOENT when the track is not downloaded; EMFILE
// or ENFILE when the look itself ran short of descriptors, so the track may well be there).
int openDownloadedFileForCurrentSource(const std::string& id);

// Downloads one track within `deadline`. The error carries the message and its code: "invalid" (no id, an id
// or URL that cannot be used), "in_progress", "not_found" (status 404), "unreachable" (other statuses, no or
// a cut-off answer), "timeout", "write_failed" (the partial file cannot be created, written or moved).
Result<void> downloadSong(SteadyTime deadline, const Track& track);

// Binding mDownloadSong / mDownloadPlaylist: start a thread of their own and return at once. Every failed
// download is logged. A playlist delivers {"done","total","failed"} after each song attempted and then
// {"ok":"1","failed":n}; while a walk of the same ids in the same order is under way, it is refused with the
// error "download already in progress" (code "in_progress").
using DownloadDelivery = std::function<void(const std::string& reqID, const std::string& payload)>;
void bridgeDownloadSong(const std::string& reqID, const std::string& trackJSON, DownloadDelivery deliver);
void bridgeDownloadPlaylist(const std::string& reqID, const std::string& tracksJSON, DownloadDelivery deliver);
// Binding mListDownloaded / mIsDownloaded.
std::string bridgeListDownloaded();
std::string bridgeIsDownloaded(const std::string& id);
