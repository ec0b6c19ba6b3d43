// mSearch, mResolve and mRelated: the music service's searches as jobs of the runner, each within its
// deadline and its job's stop, and their answers. Offline tracks resolve to the stream relay.
#include <chrono>

#include "bindings.h"
#include "debug.h"
#include "details.h"
#include "httpclient.h"
#include "lookups.h"
#include "streamrelay.h"
#include "text.h"
#include "track.h"
#include "vasl.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kSearchDeadline = 30s;
constexpr auto kResolveDeadline = 90s;
constexpr auto kRelatedDeadline = 30s;

std::string searchResultJSON(const std::vector<Track>& tracks) {
    JsonRecord result = JsonRecord::object();
    result["tracks"] = tracksToJson(tracks);
    result["total"] = tracks.size();
    return jsonCompact(result);
}

std::string resolveResultJSON(const std::string& url, bool offline) {
    JsonRecord result = JsonRecord::object();
    result["audio_url"] = url;
    result["stream_url"] = url;
    if (offline) result["offline"] = true;
    return jsonCompact(result);
}

SteadyTime deadlineIn(std::chrono::seconds d) {
    return std::chrono::steady_clock::now() + d;
}

}  // namespace

std::string bridgeSearchAsync(const std::string& reqID, const std::string& query, JobContext& job) {
    dbg("search: begin reqID=%s query=%q", reqID, query);
    Result<std::vector<Track>> tracks = vaslSearch(deadlineIn(kSearchDeadline), query, 50, job.stopToken());
    if (!tracks) {
        dbg("search: FAILED reqID=%s: %v", reqID, tracks.error());
        // A search given up at the close says nothing about the source.
        if (!job.stopRequested()) setSourceStatus("unreachable", "couldn't reach the music source");
        return errorJSON(tracks.error());
    }
    setSourceStatus("connected", "");
    fillMissingDetails(*tracks);
    std::string payload = searchResultJSON(*tracks);
    dbg("search: OK reqID=%s tracks=%d payloadBytes=%d", reqID, tracks->size(), payload.size());
    return payload;
}

std::string bridgeResolveAsync(const std::string& reqID, const std::string& trackID, const std::string& title,
                               const std::string& artist, const std::string& audioURL, JobContext& job) {
    const SteadyTime deadline = deadlineIn(kResolveDeadline);
    const std::string relay = relayBaseURL();
    // A relay that did not start cannot serve the file: the track then plays online like any other.
    if (!relay.empty() && !trackID.empty() && !downloadedFilePathForCurrentSource(trackID).empty()) {
        fillMissingDetails({Track{trackID, title, artist, "", "", "", 0, audioURL}});
        return resolveResultJSON(relayRouteURL(relay, "/local", trackID), true);
    }
    std::string url = audioURL;
    if (url.empty()) {
        const std::string text = title + " " + artist;
        Result<std::vector<Track>> found = vaslSearch(deadline, text, 5, job.stopToken());
        // The answer never names the cause, so the log does; the code still tells a slow service from a
        // missing track.
        if (!found) {
            dbg("resolve: FAILED reqID=%s: %v", reqID, found.error());
            return errorJSON(
                withCode(Error{"couldn't find this track", found.error().code}, kErrorUnreachable));
        }
        if (found->empty()) {
            dbg("resolve: FAILED reqID=%s: no track for %q", reqID, text);
            return errorJSON(Error{"couldn't find this track", kErrorNotFound});
        }
        url = found->front().audio_url;
    }
    return resolveResultJSON(url, false);
}

std::string bridgeRelatedAsync(const std::string& reqID, const std::string& title, const std::string& artist,
                               JobContext& job) {
    std::string text = trimSpace(artist);
    if (text.empty()) text = trimSpace(title);
    Result<std::vector<Track>> tracks = vaslSearch(deadlineIn(kRelatedDeadline), text, 25, job.stopToken());
    if (!tracks) {
        dbg("related: FAILED reqID=%s: %v", reqID, tracks.error());
        return errorJSON(tracks.error());
    }
    return searchResultJSON(*tracks);
}

std::vector<Binding> musicBindings(BridgeContext& context) {
    return {
        asyncBinding(
            context, "mSearch", 2,
            [](const BindingArgs& a, JobContext& job) { return bridgeSearchAsync(a[0], a[1], job); }),
        asyncBinding(context, "mResolve", 5,
                     [](const BindingArgs& a, JobContext& job) {
                         return bridgeResolveAsync(a[0], a[1], a[2], a[3], a[4], job);
                     }),
        asyncBinding(
            context, "mRelated", 3,
            [](const BindingArgs& a, JobContext& job) { return bridgeRelatedAsync(a[0], a[1], a[2], job); }),
    };
}
