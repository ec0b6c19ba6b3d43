// Song and playlist downloads. State: the in-progress set of song ids and the set of playlist walks under
// way, each guarded by its own mutex; the library they fill lives on disk only.
#include "downloads.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>

#include <curl/curl.h>

#include "details.h"
#include "fileutil.h"
#include "libraryfolder.h"
#include "lookups.h"
#include "manifest.h"
#include "version.h"

namespace {

constexpr std::size_t kWriteBuffer = 256 * 1024;

// Ids whose download is under way. Guarded by gInProgressMutex; held only to test, add or remove an id.
std::mutex gInProgressMutex;
std::unordered_set<std::string> gInProgress;

// The track id lists of the playlist downloads under way, so a second Download All of the same list does not
// walk it beside the first. Guarded by gPlaylistsMutex; held only to test, add or remove a list.
std::mutex gPlaylistsMutex;
std::set<std::vector<std::string>> gPlaylistsInProgress;

// The system's error text in the downloads' lower-case style ("permission denied"); a word in capitals stays.
std::string systemMessage(int err) {
    std::string text = systemErrorText(err);
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z')) {
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    }
    return text;
}

Error stoppedError() { return Error{"stopped", kErrorCancelled}; }

// A cover is a small image: its fetch is short and its size bounded, and its failure never fails the song.
constexpr auto kCoverLimit = std::chrono::seconds(20);
constexpr std::size_t kCoverMaxBytes = 4 * 1024 * 1024;

// Fetches the track's cover into the library, best effort: false when there is none, it cannot be fetched in
// time or is no image.
bool fetchCover(const std::string& dir, const Track& track, SteadyTime deadline, const std::stop_token& stop) {
    const std::string url = !track.cover.empty() ? track.cover : track.artwork_url;
    if (url.empty()) return false;
    auto info = httpParseURL(url);
    if (!info) return false;
    HttpOptions options;
    options.timeout = kCoverLimit;
    options.deadline = deadline;
    options.stop = stop;
    options.maxBody = kCoverMaxBytes + 1;
    auto response = httpGet(url, {kUserAgentHeader}, options);
    if (!response || response->status != 200 || response->body.size() > kCoverMaxBytes) return false;
    return saveCover(dir, track.id, response->body);
}

// Removes the id from the in-progress set when the attempt ends, whatever its outcome.
class InProgressGuard {
public:
    explicit InProgressGuard(std::string id) : id_(std::move(id)) {}
    ~InProgressGuard() {
        std::lock_guard lock(gInProgressMutex);
        gInProgress.erase(id_);
    }
    InProgressGuard(const InProgressGuard&) = delete;
    InProgressGuard& operator=(const InProgressGuard&) = delete;

private:
    std::string id_;
};

// The URL parser's verdict on the audio URL, before anything goes out: a message when it does not parse,
// else its scheme in lower case.
Result<std::string> audioURLScheme(const std::string& url) {
    CURLU* handle = curl_url();
    if (handle == nullptr) return Error{"out of memory"};
    const CURLUcode rc = curl_url_set(handle, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) {
        curl_url_cleanup(handle);
        std::string message = curl_url_strerror(rc);
        if (!message.empty() && message[0] >= 'A' && message[0] <= 'Z') {
            message[0] = static_cast<char>(message[0] - 'A' + 'a');
        }
        return Error{"parse \"" + url + "\": " + message, kErrorInvalid};
    }
    char* scheme = nullptr;
    std::string result;
    if (curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme != nullptr) {
        result = scheme;
        curl_free(scheme);
    }
    curl_url_cleanup(handle);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}

// The partial file being written: a fixed buffer in front of the descriptor, so the disk sees large writes
// whatever piece sizes the network delivers.
class PartialFile {
public:
    ~PartialFile() { closeQuietly(); }

    // Held (see claimOpenFile) from here until it is renamed or removed. A partial file that a cut-off run left
    // is reused, truncated once held; one that another instance holds is that instance's download of this song.
    Result<void> create(const std::string& path, const std::string& displayName) {
        int busy = 0;
        for (int attempt = 0; attempt < 5; ++attempt) {
            fd_ = openFileForWriting(path);
            if (fd_ < 0) {
                const int err = -fd_;
                fd_ = -1;
                return Error{"create \"" + displayName + "\": " + systemMessage(err), kErrorWriteFailed};
            }
            const FileClaim claim = claimOpenFile(fd_, path, false);
            if (claim == FileClaim::Claimed) {
                if (const int err = truncateOpenFile(fd_); err != 0) {
                    closeQuietly();
                    return Error{"create \"" + displayName + "\": " + systemMessage(err), kErrorWriteFailed};
                }
                buffer_.resize(kWriteBuffer);
                used_ = 0;
                return ok();
            }
            closeQuietly();
            // A sweep holds a file for a moment only; a download holds it for its whole transfer.
            if (claim == FileClaim::InUse) {
                if (++busy == 3) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        return Error{"download already in progress", kErrorInProgress};
    }
    bool isOpen() const { return fd_ >= 0; }

    Result<void> append(std::string_view chunk) {
        while (!chunk.empty()) {
            const std::size_t room = buffer_.size() - used_;
            if (used_ == 0 && chunk.size() >= buffer_.size()) {
                // A piece larger than the buffer goes straight through.
                return write(chunk);
            }
            const std::size_t take = std::min(room, chunk.size());
            std::memcpy(buffer_.data() + used_, chunk.data(), take);
            used_ += take;
            chunk.remove_prefix(take);
            if (used_ == buffer_.size()) {
                if (auto r = flush(); !r) return r;
            }
        }
        return ok();
    }

    Result<void> flush() {
        if (used_ == 0) return ok();
        auto r = write(std::string_view(buffer_.data(), used_));
        used_ = 0;
        return r;
    }

    Result<void> sync() {
        if (const int err = syncOpenFile(fd_); err != 0) return Error{"sync: " + systemMessage(err), kErrorWriteFailed};
        return ok();
    }

    void closeQuietly() {
        closeOpenFile(fd_);
        fd_ = -1;
    }

private:
    Result<void> write(std::string_view bytes) {
        if (const int err = writeAll(fd_, bytes); err != 0) {
            return Error{"write: " + systemMessage(err), kErrorWriteFailed};
        }
        return ok();
    }

    int fd_ = -1;
    std::vector<char> buffer_;
    std::size_t used_ = 0;
};

// Holds one playlist's track id list in the set of walks under way, from its entry until the walk ends.
class PlaylistWalkGuard {
public:
    // The guard of a walk that may start; nullopt when the same ids in the same order are being walked already.
    // An empty list has nothing to walk twice and is never held.
    static std::optional<PlaylistWalkGuard> enter(const std::vector<Track>& tracks) {
        std::vector<std::string> ids;
        ids.reserve(tracks.size());
        for (const Track& t : tracks) ids.push_back(t.id);
        if (ids.empty()) return PlaylistWalkGuard({});
        std::lock_guard lock(gPlaylistsMutex);
        if (!gPlaylistsInProgress.insert(ids).second) return std::nullopt;
        return PlaylistWalkGuard(std::move(ids));
    }
    PlaylistWalkGuard(PlaylistWalkGuard&& other) noexcept : ids_(std::move(other.ids_)), held_(other.held_) {
        other.held_ = false;
    }
    PlaylistWalkGuard(const PlaylistWalkGuard&) = delete;
    PlaylistWalkGuard& operator=(const PlaylistWalkGuard&) = delete;
    PlaylistWalkGuard& operator=(PlaylistWalkGuard&&) = delete;
    ~PlaylistWalkGuard() {
        if (!held_) return;
        std::lock_guard lock(gPlaylistsMutex);
        gPlaylistsInProgress.erase(ids_);
    }

private:
    explicit PlaylistWalkGuard(std::vector<std::string> ids) : ids_(std::move(ids)), held_(!ids_.empty()) {}

    std::vector<std::string> ids_;
    bool held_;
};

}  // namespace

Result<void> downloadSong(SteadyTime deadline, const Track& track, std::stop_token stop) {
    const std::string& id = track.id;
    if (id.empty()) return Error{"no track id", kErrorInvalid};
    if (idUnsafeForFileName(id) || track.audio_url.empty()) {
        return Error{"this track can't be saved for offline play", kErrorInvalid};
    }
    if (!downloadedFilePathForCurrentSource(id).empty()) return ok();

    {
        std::lock_guard lock(gInProgressMutex);
        if (!gInProgress.insert(id).second) return Error{"download already in progress", kErrorInProgress};
    }
    InProgressGuard inProgress(id);

    auto scheme = audioURLScheme(track.audio_url);
    if (!scheme) return scheme.error();
    if (*scheme != "http" && *scheme != "https") {
        return Error{"download failed: unsupported protocol scheme \"" + *scheme + "\"", kErrorInvalid};
    }
    if (stop.stop_requested()) return wrapError("download interrupted: ", stoppedError());

    const std::string dir = downloadsDir();
    const std::string name = audioFileName(track.title, id);
    const std::string finalPath = dir + "/" + name;
    const std::string partialPath = finalPath + std::string(kPartialSuffix);
    const std::string partialName = name + std::string(kPartialSuffix);

    PartialFile file;
    std::uint64_t written = 0;
    std::optional<Error> createError;
    bool stopped = false;
    HttpOptions options;
    options.timeout = kDownloadLimit;
    options.deadline = deadline;
    options.stop = stop;
    const HttpStreamResult result = httpGetStream(
        track.audio_url, {kUserAgentHeader}, options,
        [&](long status) -> Result<void> {
            if (status != 200) return Error{"status " + std::to_string(status)};
            if ((stopped = stop.stop_requested())) return stoppedError();
            if (auto created = file.create(partialPath, partialName); !created) {
                createError = created.error();
                return created;
            }
            return ok();
        },
        [&](std::string_view chunk) -> Result<void> {
            if ((stopped = stop.stop_requested())) return stoppedError();
            written += chunk.size();
            return file.append(chunk);
        });

    // A transfer that failed once the stop came failed because of it, however the client words it.
    if (stopped || (result.error && stop.stop_requested())) {
        if (file.isOpen()) (void)removeFile(partialPath);
        file.closeQuietly();
        return wrapError("download interrupted: ", stoppedError());
    }
    if (!result.gotResponse) {
        return withCode(wrapError("download failed: ", result.error ? *result.error : Error{"no response"}),
                        kErrorUnreachable);
    }
    if (result.status != 200) {
        return Error{"download failed: status " + std::to_string(result.status),
                     result.status == 404 ? kErrorNotFound : kErrorUnreachable};
    }
    if (createError) return *createError;
    if (!file.isOpen()) return Error{"download failed: no response body", kErrorUnreachable};

    std::optional<Error> interrupted = result.error;
    if (!interrupted) {
        if (auto flushed = file.flush(); !flushed) interrupted = flushed.error();
    }
    // On disk before it takes its final name, so a power cut never leaves the manifest listing lost bytes.
    if (!interrupted) {
        if (auto synced = file.sync(); !synced) interrupted = synced.error();
    }
    if (interrupted) {
        (void)removeFile(partialPath);
        file.closeQuietly();
        return withCode(wrapError("download interrupted: ", *interrupted), kErrorUnreachable);
    }
    // Renamed while still held, so another instance's start-up sweep never takes it for a leftover.
    if (const int err = renameFile(partialPath, finalPath); err != 0) {
        (void)removeFile(partialPath);
        file.closeQuietly();
        return Error{"rename \"" + partialName + "\": " + systemMessage(err), kErrorWriteFailed};
    }
    file.closeQuietly();
    syncFolder(dir);
    recordDownload(dir, downloadEntry{id, track.title, kSourceTag});
    // After the entry, so the start-up sweep never takes the cover or the details of a song being saved for
    // leftovers; the song is saved whatever becomes of them.
    (void)fetchCover(dir, track, deadline, stop);
    TrackDetails details = detailsOfTrack(track);
    details.saved_at = static_cast<std::int64_t>(std::time(nullptr));
    details.size = static_cast<std::int64_t>(written);
    recordDetails(dir, id, details);
    return ok();
}

Result<void> removeDownload(const std::string& id) {
    if (id.empty()) return Error{"no track id", kErrorInvalid};
    if (idUnsafeForFileName(id)) return Error{"this track can't be removed", kErrorInvalid};
    {
        std::lock_guard lock(gInProgressMutex);
        if (!gInProgress.insert(id).second) return Error{"download in progress", kErrorInProgress};
    }
    // Held across the removal, so a download of the same song waits for the next attempt.
    InProgressGuard inProgress(id);

    const std::string dir = downloadsDir();
    const DownloadManifest manifest = loadManifest();
    auto entry = manifest.find(id);
    // The file the download wrote, else the one that counts for the id.
    std::string path;
    if (entry != manifest.end()) {
        const std::string written = dir + "/" + audioFileName(entry->second.title, id);
        std::error_code ec;
        if (std::filesystem::exists(std::filesystem::symlink_status(utf8Path(written), ec))) path = written;
    }
    if (path.empty()) path = downloadedFilePath(id);
    if (entry == manifest.end() && path.empty()) return Error{"not downloaded", kErrorNotFound};
    // The file first: a removal that cannot delete it changes nothing.
    if (!path.empty()) {
        const int err = removeFile(path);
        if (err != 0 && err != ENOENT) {
            return Error{"couldn't remove the file: " + systemMessage(err), kErrorWriteFailed};
        }
    }
    syncFolder(dir);
    if (entry != manifest.end() && !forgetDownload(dir, id)) {
        // The file is gone, so the song no longer counts; its entry stays until a later removal.
        return Error{"couldn't update the library", kErrorWriteFailed};
    }
    (void)forgetDetails(dir, id);
    (void)removeCover(dir, id);
    return ok();
}

Result<PlaylistOutcome> downloadPlaylist(const std::vector<Track>& tracks,
                                         const std::function<void(const PlaylistStep&)>& progress,
                                         std::stop_token stop) {
    std::optional<PlaylistWalkGuard> walk = PlaylistWalkGuard::enter(tracks);
    if (!walk) return Error{"download already in progress", kErrorInProgress};
    PlaylistStep step;
    step.total = static_cast<std::int64_t>(tracks.size());
    for (const Track& track : tracks) {
        if (stop.stop_requested()) return Error{"download stopped", kErrorCancelled};
        ++step.done;
        if (track.audio_url.empty() || !downloadedFilePathForCurrentSource(track.id).empty()) continue;
        // A failing song is counted and the walk goes on.
        auto done = downloadSong(std::chrono::steady_clock::now() + kDownloadLimit, track, stop);
        if (!done) ++step.failed;
        step.track = &track;
        step.error = done ? nullptr : &done.error();
        progress(step);
    }
    // The guard goes with the return, before the caller answers: a walk that answer makes possible again is
    // welcome.
    return PlaylistOutcome{step.failed};
}
