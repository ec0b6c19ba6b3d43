// The library view's bindings: mListLibrary (every downloaded song with its details) and mRemoveDownload, both
// as jobs on the runner, since either may touch thousands of files' worth of folder and records.
#include "bindings.h"

#include <string>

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

// Laid out as text: a library of thousands of songs answers without a document of thousands of records.
std::string bridgeListLibrary() {
    const LibraryListing listing = listLibrary();
    const std::string relay = relayBaseURL();
    std::string out;
    out.reserve(64 + listing.entries.size() * 256);
    out += "{\"songs\":[";
    bool first = true;
    for (const LibraryEntry& entry : listing.entries) {
        const TrackDetails& d = entry.details;
        out += first ? "{\"id\":" : ",{\"id\":";
        first = false;
        jsonAppendStringLiteral(out, entry.id);
        out += ",\"title\":";
        jsonAppendStringLiteral(out, d.title);
        out += ",\"artist\":";
        jsonAppendStringLiteral(out, d.artist);
        out += ",\"cover\":";
        jsonAppendStringLiteral(out, d.cover);
        out += ",\"audio_url\":";
        jsonAppendStringLiteral(out, d.audio_url);
        out += ",\"duration_ms\":" + std::to_string(d.duration_ms);
        out += ",\"saved_at\":" + std::to_string(d.saved_at);
        out += ",\"size\":" + std::to_string(entry.size);
        out += entry.present ? ",\"present\":true" : ",\"present\":false";
        if (entry.coverSaved && !relay.empty()) {
            out += ",\"local_cover\":";
            jsonAppendStringLiteral(out, relayRouteURL(relay, "/cover", entry.id));
        }
        out += '}';
    }
    out += "],\"total_size\":" + std::to_string(listing.totalSize) + "}";
    return out;
}

std::vector<Binding> libraryBindings(BridgeContext& context) {
    return {
        asyncBinding(context, "mListLibrary", 1, listLibraryJob),
        asyncBinding(context, "mRemoveDownload", 2, removeDownloadJob),
    };
}
