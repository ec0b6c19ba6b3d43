// The download bindings: mDownloadSong and mDownloadPlaylist as jobs on the runner, mListDownloaded and
// mIsDownloaded at once. JSON text in, the library's and the transfer's typed functions, JSON text out.
#include "bindings.h"

#include <chrono>

#include "debug.h"
#include "downloads.h"
#include "json.h"
#include "lookups.h"
#include "track.h"

namespace {

// A download's failure in the log: its answer to the page may carry only the code. A failure the runner's
// stop brought about is the app closing, not the download failing, and goes unlogged.
void logDownloadFailure(const JobContext& job, const std::string& reqID, const std::string& id,
                        const Error& error) {
    if (job.stopRequested()) return;
    if (id.empty()) {
        dbg("download: FAILED reqID=%s: %q", reqID, error.message);
    } else {
        dbg("download: FAILED reqID=%s id=%q: %q", reqID, id, error.message);
    }
}

// Arguments: the request id, the track as JSON. Final payload: {"ok":"1"} or the error object.
std::string downloadSongJob(const BindingArgs& args, JobContext& job) {
    const std::string& reqID = args[0];
    auto track = trackFromText(args[1]);
    if (!track) {
        const Error error = withCode(track.error(), kErrorInvalid);
        logDownloadFailure(job, reqID, "", error);
        return errorJSON(error);
    }
    auto done = downloadSong(std::chrono::steady_clock::now() + kDownloadLimit, *track, job.stopToken());
    if (!done) {
        logDownloadFailure(job, reqID, track->id, done.error());
        return errorJSON(done.error());
    }
    return okJSON();
}

// Arguments: the request id, the tracks as a JSON list. A progress report {"done","total","failed"} after
// each song attempted; final payload {"ok":"1","failed":n} or the error object.
std::string downloadPlaylistJob(const BindingArgs& args, JobContext& job) {
    const std::string& reqID = args[0];
    auto tracks = tracksFromText(args[1]);
    if (!tracks) {
        const Error error = withCode(tracks.error(), kErrorInvalid);
        logDownloadFailure(job, reqID, "", error);
        return errorJSON(error);
    }
    const auto walked = downloadPlaylist(
        *tracks,
        [&](const PlaylistStep& step) {
            if (step.error != nullptr) logDownloadFailure(job, reqID, step.track->id, *step.error);
            JsonRecord progress = JsonRecord::object();
            progress["done"] = step.done;
            progress["total"] = step.total;
            progress["failed"] = step.failed;
            job.progress(jsonCompact(progress));
        },
        job.stopToken());
    if (!walked) {
        logDownloadFailure(job, reqID, "", walked.error());
        return errorJSON(walked.error());
    }
    JsonRecord finished = JsonRecord::object();
    finished["ok"] = "1";
    finished["failed"] = walked->failed;
    return jsonCompact(finished);
}

std::string cannotStartDownload(const std::string& reason) {
    return errorJSON(Error{"couldn't start the download: " + reason});
}

// {"ids":[…]} in the manifest's order, or {"ids":null} when nothing counts as downloaded.
JsonRecord listDownloaded(const BindingArgs&) {
    JsonRecord answer = JsonRecord::object();
    if (auto ids = listDownloadedIDs()) {
        answer["ids"] = *ids;
    } else {
        answer["ids"] = nullptr;
    }
    return JsonRecord(jsonCompact(answer));
}

// {"downloaded":true|false} for the track id given.
JsonRecord isDownloaded(const BindingArgs& args) {
    JsonRecord answer = JsonRecord::object();
    answer["downloaded"] = !downloadedFilePathForCurrentSource(args[0]).empty();
    return JsonRecord(jsonCompact(answer));
}

}  // namespace

std::vector<Binding> downloadBindings(BridgeContext& context) {
    std::vector<Binding> bindings;
    bindings.push_back(asyncBinding(context, "mDownloadSong", 2, downloadSongJob, cannotStartDownload));
    bindings.push_back(asyncBinding(context, "mDownloadPlaylist", 2, downloadPlaylistJob, cannotStartDownload));
    bindings.push_back(quickBinding("mListDownloaded", 0, listDownloaded));
    bindings.push_back(quickBinding("mIsDownloaded", 1, isDownloaded));
    return bindings;
}
