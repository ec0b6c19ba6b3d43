// The download bindings' adapters: JSON text in, the transfer's typed functions, JSON text out.
#include "bridge_downloads.h"

#include <thread>

#include "debug.h"
#include "downloads.h"
#include "json.h"
#include "lookups.h"

namespace {

// Each download request runs on its own detached thread: the JSON is parsed there, the transfer is
// run, and the outcome goes back through `deliver` under the request's id. If the thread cannot be
// started, the error is delivered from the calling thread instead, so the page still gets an
// answer. The two queries at the end differ: they run on the caller's thread and return their JSON
// directly.
void startDetached(const DeliverFunc& deliver, const std::string& reqID, std::function<void()> work) {
    try {
        std::thread(std::move(work)).detach();
    } catch (const std::exception& e) {
        deliver(reqID, errorJSON(Error{std::string("couldn't start the download: ") + e.what()}));
    }
}

std::string okJSON() {
    JsonRecord answer = JsonRecord::object();
    answer["ok"] = "1";
    return jsonCompact(answer);
}

// A download's failure in the log: its answer to the page may carry only the code.
void logDownloadFailure(const std::string& reqID, const std::string& id, const Error& error) {
    // The id is empty when the failure belongs to no single song: unreadable input, or a playlist
    // walk that failed as a whole.
    if (id.empty()) {
        dbg("download: FAILED reqID=%s: %q", reqID, error.message);
    } else {
        dbg("download: FAILED reqID=%s id=%q: %q", reqID, id, error.message);
    }
}

}  // namespace

void bridgeDownloadSong(const std::string& reqID, const std::string& trackJSON, DeliverFunc deliver) {
    // Captured by value, because the thread may outlive the caller's strings.
    startDetached(deliver, reqID, [reqID, trackJSON, deliver] {
        auto track = trackFromText(trackJSON);
        if (!track) {
            const Error error = withCode(track.error(), kErrorInvalid);
            logDownloadFailure(reqID, "", error);
            deliver(reqID, errorJSON(error));
            return;
        }
        // The limit counts from here, after parsing, so a slow thread start takes nothing from it.
        auto done = downloadSong(std::chrono::steady_clock::now() + kDownloadLimit, *track);
        if (!done) logDownloadFailure(reqID, track->id, done.error());
        deliver(reqID, done ? okJSON() : errorJSON(done.error()));
    });
}

void bridgeDownloadPlaylist(const std::string& reqID, const std::string& tracksJSON, DeliverFunc deliver) {
    startDetached(deliver, reqID, [reqID, tracksJSON, deliver] {
        auto tracks = tracksFromText(tracksJSON);
        if (!tracks) {
            const Error error = withCode(tracks.error(), kErrorInvalid);
            logDownloadFailure(reqID, "", error);
            deliver(reqID, errorJSON(error));
            return;
        }
        auto walked = downloadPlaylist(*tracks, [&](const PlaylistStep& step) {
            // The page gets only the failure count; which song failed, and why, goes to the log.
            if (step.error != nullptr) logDownloadFailure(reqID, step.track->id, *step.error);
            JsonRecord progress = JsonRecord::object();
            progress["done"] = step.done;
            progress["total"] = step.total;
            progress["failed"] = step.failed;
            deliver(reqID, jsonCompact(progress));
        });
        if (!walked) {
            logDownloadFailure(reqID, "", walked.error());
            deliver(reqID, errorJSON(walked.error()));
            return;
        }
        JsonRecord finished = JsonRecord::object();
        finished["ok"] = "1";
        // Failed songs do not make the walk an error: two failures still answer ok "1" with failed
        // 2.
        finished["failed"] = walked->failed;
        deliver(reqID, jsonCompact(finished));
    });
}

std::string bridgeListDownloaded() {
    JsonRecord answer = JsonRecord::object();
    if (auto ids = listDownloadedIDs()) {
        answer["ids"] = *ids;
    } else {
        // Null tells the page that the listing failed, while an empty list means nothing is
        // downloaded.
        answer["ids"] = nullptr;
    }
    return jsonCompact(answer);
}

std::string bridgeIsDownloaded(const std::string& id) {
    JsonRecord answer = JsonRecord::object();
    // An empty path means no downloaded file was found for this id under the current source.
    answer["downloaded"] = !downloadedFilePathForCurrentSource(id).empty();
    return jsonCompact(answer);
}
