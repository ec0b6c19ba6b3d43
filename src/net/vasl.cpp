// Music service client: the search request, its answer's record shapes and their mapping to Track, the file
// store URL rule and the token. Also the source monitor, which owns the cached source status and the
// monitor thread.
#include "vasl.h"

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "config.h"
#include "debug.h"
#include "deployment.h"
#include "json.h"
#include "text.h"
#include "version.h"

namespace {

constexpr std::size_t kMaxSearchBody = 4 * 1024 * 1024;
constexpr std::size_t kMaxProbeBody = 1024;
constexpr const char* kUnreachable = "couldn't reach the music source";

std::atomic<std::int64_t> gSearchLimitMs{20000};
std::atomic<std::int64_t> gProbeLimitMs{8000};

std::vector<std::string> serviceHeaders() {
    return {"Authorization: Bearer " + vaslToken(), "Accept: application/json", kUserAgentHeader};
}

// ---- The service's records ----------------------------------------------------------------------------

struct vaslAudioMetadata {
    std::string title, artist, album, year, genre, artwork;
    double duration = 0;
    bool hasLyrics = false;
};

struct vaslSong {
    std::string id, name, filename, thumbnail;
    std::int64_t playCount = 0;
    vaslAudioMetadata audioMetadata;
    std::string uploaderDisplayName;
};

#define TRY(expr)                                   \
    do {                                            \
        Result<void> tryResult_ = (expr);           \
        if (!tryResult_) return tryResult_.error(); \
    } while (0)

// The object under `name`, or nullptr when it is missing or null; an error when it is not an object.
Result<const JsonValue*> readObject(const JsonValue& parent, std::string_view name) {
    const JsonValue* v = jsonMember(parent, name);
    if (v == nullptr) return static_cast<const JsonValue*>(nullptr);
    Result<void> isObject = jsonExpectObject(*v, name);
    if (!isObject) return isObject.error();
    return v;
}

Result<void> readSong(const JsonValue& value, vaslSong& song) {
    TRY(jsonExpectObject(value, "songs"));
    if (value.is_null()) return ok();
    TRY(jsonReadString(value, "_id", song.id));
    TRY(jsonReadString(value, "name", song.name));
    TRY(jsonReadString(value, "filename", song.filename));
    TRY(jsonReadString(value, "thumbnail", song.thumbnail));
    TRY(jsonReadInt(value, "playCount", song.playCount));
    Result<const JsonValue*> meta = readObject(value, "audioMetadata");
    if (!meta) return meta.error();
    if (*meta != nullptr) {
        const JsonValue& m = **meta;
        vaslAudioMetadata& a = song.audioMetadata;
        TRY(jsonReadString(m, "title", a.title));
        TRY(jsonReadString(m, "artist", a.artist));
        TRY(jsonReadString(m, "album", a.album));
        TRY(jsonReadString(m, "year", a.year));
        TRY(jsonReadString(m, "genre", a.genre));
        TRY(jsonReadNumber(m, "duration", a.duration));
        TRY(jsonReadString(m, "artwork", a.artwork));
        TRY(jsonReadBool(m, "hasLyrics", a.hasLyrics));
    }
    Result<const JsonValue*> uploader = readObject(value, "uploader");
    if (!uploader) return uploader.error();
    if (*uploader != nullptr) TRY(jsonReadString(**uploader, "displayName", song.uploaderDisplayName));
    return ok();
}

// The pagination block is read only so that a malformed one fails the answer as the service's shape says.
Result<void> readPagination(const JsonValue& answer) {
    Result<const JsonValue*> page = readObject(answer, "pagination");
    if (!page) return page.error();
    if (*page == nullptr) return ok();
    std::int64_t ignored = 0;
    for (const char* name : {"current", "total", "totalSongs"}) TRY(jsonReadInt(**page, name, ignored));
    return ok();
}

std::int64_t durationMs(double seconds) {
    if (!(seconds > 0)) return 0;
    double ms = seconds * 1000.0;
    // Beyond the integer range the value is nonsense from the service; unknown is the honest answer.
    if (!(ms < 9223372036854775807.0)) return 0;
    return static_cast<std::int64_t>(ms);  // toward zero
}

// Longest texts taken from an answer, in bytes. A title or name is shown on one line and published to the
// desktop's media controls; an answer may hold megabytes of one (the body's cap is 4 MiB), which would stall
// the page and travel whole over the session bus. Addresses have no use past a few kilobytes.
constexpr std::size_t kMaxTitleBytes = 512;
constexpr std::size_t kMaxNameBytes = 256;  // artist and album
constexpr std::size_t kMaxAddressBytes = 4096;

// Text to show: control characters (a line break, an escape, a NUL that would cut it) left out, cut with "…".
std::string shownText(const std::string& text, std::size_t maxBytes) {
    return shortenText(withoutControls(utf8Prefix(text, maxBytes * 2)), maxBytes);
}

// A file address, or "" when it is longer than any real one or holds a control character: cut short, it
// would lead somewhere else.
std::string serviceAddress(const std::string& path) {
    std::string url = vaslCDNURL(path);
    if (url.size() > kMaxAddressBytes || withoutControls(url).size() != url.size()) return "";
    return url;
}

Track toTrack(const vaslSong& s) {
    Track t;
    t.id = s.id;
    const std::string& title = !s.audioMetadata.title.empty() ? s.audioMetadata.title : s.name;
    t.title = shownText(title, kMaxTitleBytes);
    const std::string& artist = !s.audioMetadata.artist.empty() ? s.audioMetadata.artist : s.uploaderDisplayName;
    t.artist = shownText(artist, kMaxNameBytes);
    if (t.artist.empty()) t.artist = "\u2014";
    t.album = shownText(s.audioMetadata.album, kMaxNameBytes);
    t.cover = serviceAddress(s.audioMetadata.artwork);
    if (t.cover.empty()) t.cover = serviceAddress(s.thumbnail);
    t.artwork_url = t.cover;
    t.duration_ms = durationMs(s.audioMetadata.duration);
    t.audio_url = serviceAddress(s.filename);
    return t;
}

// Far deeper than any answer of the service; deep enough for members it may add.
Result<std::vector<Track>> decodeAnswer(std::string_view body) {
    Result<JsonValue> parsed = jsonParse(body);
    if (!parsed) return parsed.error();
    const JsonValue& answer = *parsed;
    Result<void> isObject = jsonExpectObject(answer, "search answer");
    if (!isObject) return isObject.error();
    std::vector<Track> tracks;
    if (answer.is_null()) return tracks;
    Result<void> page = readPagination(answer);
    if (!page) return page.error();
    const JsonValue* songs = jsonMember(answer, "songs");
    if (songs == nullptr) return tracks;
    if (!songs->is_array()) {
        std::string kind = songs->is_object()    ? "object"
                           : songs->is_string()  ? "string"
                           : songs->is_boolean() ? "boolean"
                                                 : "number " + songs->dump();
        return Error{"json: cannot read " + kind + " into array member \"songs\""};
    }
    tracks.reserve(songs->size());
    for (const JsonValue& value : *songs) {
        vaslSong song;
        Result<void> r = readSong(value, song);
        if (!r) return r.error();
        tracks.push_back(toTrack(song));
    }
    return tracks;
}

// ---- Source status and monitor ------------------------------------------------------------------------

struct StatusRecord {
    std::mutex mutex;
    SourceStatus value;  // guarded by mutex: status and error text, always written together
};

StatusRecord& statusRecord() {
    static StatusRecord* instance = new StatusRecord;  // never destroyed: plain data, read until the very end
    return *instance;
}

struct Monitor {
    std::mutex mutex;
    std::condition_variable wake;
    bool stopRequested = false;  // guarded by mutex
    std::stop_source stop;       // guarded by mutex: the running monitor's, which ends a probe under way
    std::thread thread;          // guarded by mutex; joinable while the monitor runs
};

Monitor& monitor() {
    static Monitor* instance = new Monitor;
    return *instance;
}

void monitorLoop(std::chrono::milliseconds period, std::stop_token stop) {
    probeSource(stop);
    Monitor& m = monitor();
    // Ticks keep their schedule from the end of the first probe; a tick that falls inside a long probe is
    // skipped rather than run late.
    auto next = std::chrono::steady_clock::now() + period;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m.mutex);
            if (m.wake.wait_until(lock, next, [&] { return m.stopRequested; })) return;
        }
        probeSource(stop);
        auto now = std::chrono::steady_clock::now();
        next += period;
        while (next <= now) next += period;
    }
}

}  // namespace


std::string vaslToken() {
    std::string token = currentConfig().vasl_token;
    if (!token.empty()) return token;
    return deployment().vasl_default_token;
}

std::string vaslCDNURL(const std::string& path) {
    if (path.empty()) return "";
    std::string p = trimSpace(path);
    if (p.empty()) return "";
    if (p.rfind("http://", 0) == 0 || p.rfind("https://", 0) == 0) return p;
    if (p.rfind("/uploads/", 0) == 0) {
        p.erase(0, 9);
    } else if (p.rfind("uploads/", 0) == 0) {
        p.erase(0, 8);
    } else {
        p.erase(0, p.find_first_not_of('/') == std::string::npos ? p.size() : p.find_first_not_of('/'));
    }
    return deployment().vasl_cdn_base + p;
}

void setVaslLimits(std::chrono::milliseconds search, std::chrono::milliseconds probe) {
    gSearchLimitMs = search.count();
    gProbeLimitMs = probe.count();
}

Result<std::vector<Track>> vaslSearch(SteadyTime deadline, const std::string& query, long long limit,
                                      std::stop_token stop) {
    const std::string q = trimSpace(query).empty() ? "top" : query;
    const long long n = (limit >= 1 && limit <= 200) ? limit : 50;
    const std::string url = deployment().vasl_api_base + "/api/music/search?limit=" + std::to_string(n) +
                            "&q=" + httpQueryEscape(q);
    HttpOptions options;
    options.timeout = std::chrono::milliseconds(gSearchLimitMs.load());
    options.deadline = deadline;
    options.maxBody = kMaxSearchBody;
    options.stop = std::move(stop);
    Result<HttpResponse> response = httpGet(url, serviceHeaders(), options);
    if (!response) return response.error();
    if (response->status != 200) {
        return Error{"music source: status " + std::to_string(response->status),
                     response->status == 404 ? kErrorNotFound : kErrorUnreachable};
    }
    // An answer that cannot be read is no more use than none.
    Result<std::vector<Track>> tracks = decodeAnswer(response->body);
    if (!tracks) return withCode(tracks.error(), kErrorUnreachable);
    return tracks;
}

Result<std::vector<Track>> vaslDecodeAnswer(std::string_view body) { return decodeAnswer(body); }

SourceStatus sourceStatus() {
    StatusRecord& r = statusRecord();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.value;
}

void setSourceStatus(const std::string& status, const std::string& error) {
    StatusRecord& r = statusRecord();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.value.status = status;
    r.value.error = error;
}

void probeSource(std::stop_token stop) {
    const auto limit = std::chrono::milliseconds(gProbeLimitMs.load());
    const SteadyTime deadline = std::chrono::steady_clock::now() + limit;
    const std::string url = deployment().vasl_api_base + "/api/music/search?limit=1&q=ping";
    Result<HttpURLInfo> parsed = httpParseURL(url);
    if (!parsed) {
        setSourceStatus("unreachable", parsed.error().message);
        return;
    }
    HttpOptions options;
    options.timeout = limit;
    options.deadline = deadline;
    options.maxBody = kMaxProbeBody;
    options.stop = stop;
    // The content is never looked at; once the status is known the answer has done its work.
    HttpStreamResult r = httpGetStream(
        url, serviceHeaders(), options, [](long) -> Result<void> { return ok(); },
        [](std::string_view) -> Result<void> { return ok(); });
    // A probe given up because the monitor stops says nothing about the source.
    if (stop.stop_requested()) return;
    if (!r.gotResponse) {
        dbg("source probe: FAILED %v", r.error ? r.error->message : std::string("no answer"));
        setSourceStatus("unreachable", kUnreachable);
        return;
    }
    if (r.status != 200) {
        dbg("source probe: status %d", r.status);
        setSourceStatus("unreachable", kUnreachable);
        return;
    }
    setSourceStatus("connected", "");
}

void startSourceMonitor(std::chrono::milliseconds period) {
    Monitor& m = monitor();
    std::lock_guard<std::mutex> lock(m.mutex);
    if (m.thread.joinable()) return;  // one monitor per process
    m.stopRequested = false;
    m.stop = std::stop_source();
    try {
        m.thread = std::thread(monitorLoop, period, m.stop.get_token());
    } catch (const std::system_error& e) {
        dbg("source monitor: cannot start: %s", e.what());
    }
}

void stopSourceMonitor() {
    Monitor& m = monitor();
    std::thread running;
    {
        std::lock_guard<std::mutex> lock(m.mutex);
        m.stopRequested = true;
        m.stop.request_stop();
        running = std::move(m.thread);
    }
    m.wake.notify_all();
    if (running.joinable()) running.join();
}
