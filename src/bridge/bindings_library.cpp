// The library view's bindings: mListLibrary (every downloaded song with its details) and mRemoveDownload, both
// as jobs on the runner, since either may touch thousands of files' worth of folder and records.
#include "bindings.h"

#include "debug.h"
#include "details.h"
#include "downloads.h"
#include "streamrelay.h"

namespace {

// Arguments: the request id. Final payload: bridgeListLibrary's.
std::string listLibraryJob(const BindingArgs&, JobContext&) { return bridgeListLibrary(); }

// Arguments: the request id, the track id. Final payload: {"ok":"1"} or the error object.
std::string removeDownloadJob(const BindingArgs& args, JobContext&) {
    const std::string& reqID = args[0];
    auto removed = removeDownload(args[1]);
    if (!removed) {
        dbg("library: remove FAILED reqID=%s id=%q: %q", reqID, args[1], removed.error().message);
        return errorJSON(removed.error());
    }
    return okJSON();
}

}  // namespace

std::string bridgeListLibrary() {
    const LibraryListing listing = listLibrary();
    const std::string relay = relayBaseURL();
    JsonRecord songs = JsonRecord::array();
    for (const LibraryEntry& entry : listing.entries) {
        JsonRecord song = JsonRecord::object();
        song["id"] = entry.id;
        song["title"] = entry.details.title;
        song["artist"] = entry.details.artist;
        song["cover"] = entry.details.cover;
        song["audio_url"] = entry.details.audio_url;
        song["duration_ms"] = entry.details.duration_ms;
        song["saved_at"] = entry.details.saved_at;
        song["size"] = entry.size;
        song["present"] = entry.present;
        if (entry.coverSaved && !relay.empty()) song["local_cover"] = relayRouteURL(relay, "/cover", entry.id);
        songs.push_back(std::move(song));
    }
    JsonRecord answer = JsonRecord::object();
    answer["songs"] = std::move(songs);
    answer["total_size"] = listing.totalSize;
    return jsonCompact(answer);
}

std::vector<Binding> libraryBindings(BridgeContext& context) {
    return {
        asyncBinding(context, "mListLibrary", 1, listLibraryJob),
        asyncBinding(context, "mRemoveDownload", 2, removeDownloadJob),
    };
}
