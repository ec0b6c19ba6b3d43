// Search, resolve and related: the host side of mSearch, mResolve and mRelated. Each call runs on a thread
// of its own with its deadline and delivers exactly once. No state of its own.
#include "bridge_music.h"

#include <chrono>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>

#include "debug.h"
#include "lookups.h"
#include "httpclient.h"
#include "json.h"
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

// Runs `work` on a thread of its own; whatever happens, `deliver` is called exactly once with what `work`
// returns, or with an error object when it fails unexpectedly.
void runAsync(const std::string& reqID, DeliverFunc deliver, std::function<std::string()> work) {
    auto task = [reqID, deliver, work = std::move(work)] {
        std::string payload;
        try {
            payload = work();
        } catch (const std::exception& e) {
            payload = errorJSON(Error{std::string("internal error: ") + e.what()});
        } catch (...) {
            payload = errorJSON(Error{"internal error"});
        }
        try {
            if (deliver) deliver(reqID, payload);
        } catch (...) {
            // The delivery function is the shell's; its failure has nowhere further to go.
        }
    };
    try {
        std::thread(std::move(task)).detach();
    } catch (const std::system_error& e) {
        if (deliver) deliver(reqID, errorJSON(Error{std::string("cannot start the request: ") + e.what()}));
    }
}

SteadyTime deadlineIn(std::chrono::seconds d) {
    return std::chrono::steady_clock::now() + d;
}

// The relay decodes its query, so the id is escaped to reach it whole. A blank goes as %20, which every
// query decoder reads as a blank, "+" or not.
std::string localFileURL(const std::string& relay, const std::string& id) {
    std::string escaped = httpQueryEscape(id);
    std::string out;
    out.reserve(escaped.size() + 8);
    for (char c : escaped) {
        if (c == '+') {
            out += "%20";
        } else {
            out += c;
        }
    }
    return relay + "/local?id=" + out;
}

}  // namespace

void bridgeSearchAsync(const std::string& reqID, const std::string& query, DeliverFunc deliver) {
    runAsync(reqID, std::move(deliver), [reqID, query] {
        dbg("search: begin reqID=%s query=%q", reqID, query);
        Result<std::vector<Track>> tracks = vaslSearch(deadlineIn(kSearchDeadline), query, 50);
        if (!tracks) {
            dbg("search: FAILED reqID=%s: %v", reqID, tracks.error());
            setSourceStatus("unreachable", "couldn't reach the music source");
            return errorJSON(tracks.error());
        }
        setSourceStatus("connected", "");
        std::string payload = searchResultJSON(*tracks);
        dbg("search: OK reqID=%s tracks=%d payloadBytes=%d", reqID, tracks->size(), payload.size());
        return payload;
    });
}

void bridgeResolveAsync(const std::string& reqID, const std::string& trackID, const std::string& title,
                        const std::string& artist, const std::string& audioURL, DeliverFunc deliver) {
    runAsync(reqID, std::move(deliver), [reqID, trackID, title, artist, audioURL] {
        const SteadyTime deadline = deadlineIn(kResolveDeadline);
        const std::string relay = relayBaseURL();
        // A relay that did not start cannot serve the file: the track then plays online like any other.
        if (!relay.empty() && !trackID.empty() && !downloadedFilePathForCurrentSource(trackID).empty()) {
            return resolveResultJSON(localFileURL(relay, trackID), true);
        }
        std::string url = audioURL;
        if (url.empty()) {
            const std::string text = title + " " + artist;
            Result<std::vector<Track>> found = vaslSearch(deadline, text, 5);
            // The answer never names the cause, so the log does; the code still tells a slow service from a
            // missing track.
            if (!found) {
                dbg("resolve: FAILED reqID=%s: %v", reqID, found.error());
                return errorJSON(withCode(Error{"couldn't find this track", found.error().code}, kErrorUnreachable));
            }
            if (found->empty()) {
                dbg("resolve: FAILED reqID=%s: no track for %q", reqID, text);
                return errorJSON(Error{"couldn't find this track", kErrorNotFound});
            }
            url = found->front().audio_url;
        }
        return resolveResultJSON(url, false);
    });
}

void bridgeRelatedAsync(const std::string& reqID, const std::string& title, const std::string& artist,
                        DeliverFunc deliver) {
    runAsync(reqID, std::move(deliver), [reqID, title, artist] {
        std::string text = trimSpace(artist);
        if (text.empty()) text = trimSpace(title);
        Result<std::vector<Track>> tracks = vaslSearch(deadlineIn(kRelatedDeadline), text, 25);
        if (!tracks) {
            dbg("related: FAILED reqID=%s: %v", reqID, tracks.error());
            return errorJSON(tracks.error());
        }
        return searchResultJSON(*tracks);
    });
}
