// The demo music service's answers: routing by path, the search API's JSON, files through the shared
// file-serving plan (ranges and conditionals), and the update site's two documents.

#include "routes.h"

#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "cover.h"
#include "httpfile.h"

namespace demo {
namespace {

// Turns one parsed request into one complete answer without touching a socket: the path alone
// picks a handler, and the query is handed to the search and app page handlers. Audio and covers
// share a route: describe the bytes in an HttpFileInfo, let httpFilePlan decide status, headers
// and ranges, then have answerFromPlan copy the chosen spans. JSON, HTML and error texts go
// through textAnswer, which computes Content-Length. HEAD runs the same handler as GET and loses
// its body at the end, so both report the same headers.
constexpr std::string_view kAppId = "tesmar-song-manager";

// Returns 0 to 15 for a hex digit of either case and -1 for anything else, which formDecode uses
// to tell a real escape from a stray percent sign.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes in a single pass, so a decoded byte is not looked at again: "%2541" gives "%41", not
// "A". Malformed input never fails.
std::string formDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            // Skips the two digits; the loop's own increment steps over the percent sign.
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

DemoAnswer textAnswer(int status, std::string message, std::string contentType = "text/plain; charset=utf-8") {
    DemoAnswer a;
    a.status = status;
    // The body is moved in before the headers are built, because Content-Length is taken from
    // a.body and message is empty or unspecified after the move.
    a.body = std::move(message);
    a.headers = {{"Content-Type", std::move(contentType)},
                 {"X-Content-Type-Options", "nosniff"},
                 {"Content-Length", std::to_string(a.body.size())}};
    return a;
}

DemoAnswer jsonAnswer(int status, const nlohmann::ordered_json& value) {
    return textAnswer(status, value.dump(), "application/json; charset=utf-8");
}

DemoAnswer htmlAnswer(int status, std::string html) {
    return textAnswer(status, std::move(html), "text/html; charset=utf-8");
}

// Folds ASCII letters only, by adding 32 ("B" 66 becomes "b" 98), so the result doesn't depend on
// the locale. An empty prefix matches any text.
bool startsWithIgnoreCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char a = text[i], b = prefix[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a + 32);
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b + 32);
        if (a != b) return false;
    }
    return true;
}

// Collects the headers that bear on ranges and conditionals. The lookups use lower-case names,
// which works because DemoRequest keeps its header names that way.
HttpFileRequest fileRequest(const DemoRequest& request, const std::map<std::string, std::string>& h) {
    // An absent header becomes an empty view. The views point into the strings of h, so h must
    // outlive any use of them.
    auto view = [&](const char* name) -> std::string_view {
        auto it = h.find(name);
        return it == h.end() ? std::string_view() : std::string_view(it->second);
    };
    HttpFileRequest r;
    r.method = request.method;
    r.range = view("range");
    r.ifMatch = view("if-match");
    r.ifNoneMatch = view("if-none-match");
    r.ifModifiedSince = view("if-modified-since");
    r.ifUnmodifiedSince = view("if-unmodified-since");
    r.ifRange = view("if-range");
    return r;
}

// Turns a plan into an answer, taking the spans from `read(offset, length)`.
template <class Reader>
Result<DemoAnswer> answerFromPlan(const HttpFilePlan& plan, Reader read) {
    // Status and headers are copied as planned; Content-Length is not recomputed here, so the
    // pieces must add up to what the plan announced.
    DemoAnswer a;
    a.status = plan.status;
    a.headers = plan.headers;
    a.sendBody = plan.sendBody;
    // Leaves before any read, so an answer without a body can't fail on the file's contents.
    if (!plan.sendBody) return a;
    // Pieces are appended in plan order, mixing literal text with spans of the source. The reader
    // must append exactly span.length bytes to a.body and return false if it can't; the partly
    // built answer is then dropped for an Error.
    for (const auto& piece : plan.body) {
        if (const auto* text = std::get_if<std::string>(&piece)) {
            a.body += *text;
        } else {
            const auto& span = std::get<HttpByteSpan>(piece);
            if (!read(span.offset, span.length, a.body)) return Error{"cannot read the file"};
        }
    }
    return a;
}

std::string escapeHtml(std::string_view text) { return xmlEscape(text); }

}  // namespace

// The lookup is exact, so the caller must pass lower case. An absent header and an empty one both
// come back as an empty string.
std::string DemoRequest::header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
}

// Splits on "&" and the first "=" before decoding, so escaped separators stay inside a value: with
// "limit=5&q=a%26b", asking for q gives "a&b". A name without "=" counts as present with an empty
// value.
std::optional<std::string> queryValue(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        std::size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        // Advances past the pair before the comparison, so the continue below can't loop on the
        // same pair; the last pair leaves the query empty and ends the loop.
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        std::size_t eq = pair.find('=');
        std::string key = formDecode(pair.substr(0, eq));
        if (key != name) continue;
        return eq == std::string_view::npos ? std::string() : formDecode(pair.substr(eq + 1));
    }
    return std::nullopt;
}

// Only a reference to the cache is kept, so the cache must outlive this object.
DemoRoutes::DemoRoutes(AudioCache& audio, std::string appVersion)
    : audio_(audio), appVersion_(std::move(appVersion)) {}

DemoAnswer DemoRoutes::handle(const DemoRequest& request) {
    // Path, query and the ids cut from them are views into request.target, valid while the request
    // lives.
    std::string_view target = request.target;
    std::size_t q = target.find('?');
    std::string_view path = target.substr(0, q);
    std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);

    // Checked before routing, so any other method gets 405 even for a path that doesn't exist.
    if (request.method != "GET" && request.method != "HEAD") {
        DemoAnswer a = textAnswer(405, "method not allowed\n");
        a.headers.emplace_back("Allow", "GET, HEAD");
        return a;
    }
    DemoAnswer answer;
    if (path == "/api/music/search") {
        answer = search(request, query);
    } else if (path.starts_with("/files/audio/") && path.ends_with(".mp3")) {
        // Drops the 13 characters of "/files/audio/" and the 4 of ".mp3". The prefix ends in a
        // slash, so it can't overlap the suffix and the subtraction can't go below zero;
        // "/files/audio/.mp3" gives an empty id.
        std::string_view id = path.substr(13, path.size() - 13 - 4);
        answer = audio(request, id);
    } else if (path.starts_with("/files/covers/") && path.ends_with(".svg")) {
        // The same cut with a prefix of 14 characters.
        std::string_view id = path.substr(14, path.size() - 14 - 4);
        answer = cover(request, id);
    } else if (path == "/app") {
        answer = appPage(query);
    } else if (path == "/api/content") {
        answer = content();
    } else if (path == "/") {
        answer = index();
    } else {
        answer = textAnswer(404, "not found\n");
    }
    // Only the body goes; Content-Length still gives the size a GET would have had.
    if (request.method == "HEAD") {
        answer.body.clear();
        answer.sendBody = false;
    }
    return answer;
}

DemoAnswer DemoRoutes::search(const DemoRequest& request, std::string_view query) {
    // Any bearer token will do: the demo has no accounts, but clients that forget the header should learn
    // of it here rather than against the real service.
    if (!startsWithIgnoreCase(request.header("authorization"), "bearer")) {
        DemoAnswer a = jsonAnswer(401, {{"message", "a bearer token is required"}});
        a.headers.emplace_back("WWW-Authenticate", "Bearer");
        return a;
    }
    // The raw optionals are passed on so that the parsers decide what a missing or bad value
    // means. A missing q becomes an empty string, which the catalogue answers with its most played
    // tracks.
    int limit = parseLimit(queryValue(query, "limit"));
    std::int64_t page = parsePage(queryValue(query, "page"));
    std::string q = queryValue(query, "q").value_or("");
    DemoAnswer a = jsonAnswer(200, searchAnswer(searchCatalogue(q, limit, page)));
    a.headers.emplace_back("Cache-Control", "no-store");
    return a;
}

DemoAnswer DemoRoutes::audio(const DemoRequest& request, std::string_view id) {
    const DemoTrack* track = findTrack(id);
    // An unknown id and a track listed without a file look the same to the client.
    if (!track || !track->hasFile) return textAnswer(404, "not found\n");
    // May have to make the MP3 first, so a first request can take longer than later ones.
    auto path = audio_.audioFile(*track);
    if (!path) return textAnswer(500, path.error().message + "\n");

    struct stat st {};
    if (::stat(path->c_str(), &st) != 0) return textAnswer(404, "not found\n");
    HttpFileInfo info;
    info.size = static_cast<std::uint64_t>(st.st_size);
    info.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    // The tag combines size and modification time in nanoseconds, so a rewrite within the same
    // second can still change it, while info.modified holds whole seconds. For 5 s and 7 ns the
    // time part is 5000000007.
    info.etag = httpFileETag(info.size, static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec);
    info.contentType = "audio/mpeg";
    HttpFilePlan plan = httpFilePlan(fileRequest(request, request.headers), info, httpRandomBoundary());

    std::ifstream file(*path, std::ios::binary);
    auto answer = answerFromPlan(plan, [&](std::uint64_t offset, std::uint64_t length, std::string& out) {
        // Grows the body by the span and reads straight into the new tail, keeping what earlier
        // pieces put there.
        std::size_t at = out.size();
        out.resize(at + length);
        file.seekg(static_cast<std::streamoff>(offset));
        file.read(out.data() + at, static_cast<std::streamsize>(length));
        // A short read counts as failure and leads to the 500 below. A file that didn't open ends
        // here too, since gcount is then 0.
        return static_cast<std::uint64_t>(file.gcount()) == length;
    });
    if (!answer) return textAnswer(500, answer.error().message + "\n");
    answer->headers.emplace_back("Cache-Control", "public, max-age=86400");
    answer->headers.emplace_back("Access-Control-Allow-Origin", "*");
    return *answer;
}

DemoAnswer DemoRoutes::cover(const DemoRequest& request, std::string_view id) {
    const DemoTrack* track = findTrack(id);
    if (!track || track->cover == CoverKind::none) return textAnswer(404, "not found\n");
    // The SVG is drawn anew for each request and must stay alive until answerFromPlan returns, as
    // the reader below copies from it.
    const std::string svg = coverSvg(*track);
    HttpFileInfo info;
    info.size = svg.size();
    // Covers never change for a given generator: the tag is the content's hash.
    std::uint64_t hash = 1469598103934665603ull;
    // Reading the bytes as unsigned char keeps values from 0x80 up from being sign-extended into
    // the hash; the product wraps modulo 2^64, which is well defined for unsigned types.
    for (unsigned char c : svg) hash = (hash ^ c) * 1099511628211ull;
    char etag[40];
    // ETags are quoted strings. Two quotes, 16 hex digits and the terminator need 19 bytes of the
    // 40.
    std::snprintf(etag, sizeof etag, "\"%016llx\"", static_cast<unsigned long long>(hash));
    info.etag = etag;
    info.contentType = "image/svg+xml";
    HttpFilePlan plan = httpFilePlan(fileRequest(request, request.headers), info, httpRandomBoundary());
    auto answer = answerFromPlan(plan, [&](std::uint64_t offset, std::uint64_t length, std::string& out) {
        out.append(svg, offset, length);
        return true;
    });
    // Dereferenced without a check because this reader always returns true, so answerFromPlan has
    // no error to give.
    answer->headers.emplace_back("Cache-Control", "public, max-age=86400");
    answer->headers.emplace_back("Access-Control-Allow-Origin", "*");
    return *answer;
}

DemoAnswer DemoRoutes::appPage(std::string_view query) {
    // A missing id is treated as an empty one and gets the same 404 page as a wrong id.
    if (queryValue(query, "id").value_or("") != kAppId) {
        return htmlAnswer(404,
                          "<!doctype html><html><head><meta charset=\"utf-8\"><title>App not found</title></head>"
                          "<body><h1>App not found</h1><p>No app is listed under that id.</p></body></html>\n");
    }
    // The version is put into markup twice, so it is escaped once here.
    const std::string v = escapeHtml(appVersion_);
    std::string html =
        "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>TesmarSongManager</title>\n"
        "<style>body{font-family:sans-serif;max-width:40em;margin:3em auto;color:#222}"
        ".app-version{background:#2b6cb0;color:#fff;border-radius:4px;padding:2px 8px}</style>\n"
        "</head>\n<body>\n<h1>TesmarSongManager <span class=\"app-version\">v" + v + "</span></h1>\n"
        "<p>A desktop music player and song manager: search, play, playlists and offline listening.</p>\n"
        "<h2>What's new in " + v + "</h2>\n<ul>\n<li>Sleep timer that can stop at the end of the track.</li>\n"
        "<li>Playlists download in one go and play offline.</li>\n<li>Persian interface laid out right to left.</li>\n"
        "</ul>\n<p>This page is served by the demo update site of <code>tesmar-demo-service</code>.</p>\n"
        "</body>\n</html>\n";
    return htmlAnswer(200, std::move(html));
}

DemoAnswer DemoRoutes::content() {
    nlohmann::ordered_json app;
    // An ordered_json keeps insertion order, so the members are sent as id, name, version, url.
    app["id"] = kAppId;
    app["name"] = "TesmarSongManager";
    app["version"] = appVersion_;
    app["url"] = "/app?id=" + std::string(kAppId);
    // The explicit array call makes "apps" a list even with its single entry.
    return jsonAnswer(200, {{"apps", nlohmann::ordered_json::array({app})}});
}

DemoAnswer DemoRoutes::index() {
    return htmlAnswer(
        200,
        "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>tesmar-demo-service</title></head>\n"
        "<body><h1>tesmar-demo-service</h1>\n<p>A demo music service for TesmarSongManager, with " +
            std::to_string(catalogue().size()) +
            " synthesised tracks.</p>\n<ul>\n"
            "<li><a href=\"/api/music/search?limit=10&amp;q=top\">/api/music/search?limit=N&amp;q=TEXT</a> "
            "(needs a bearer token, any will do)</li>\n"
            "<li>/files/audio/&lt;id&gt;.mp3 and /files/covers/&lt;id&gt;.svg: the file store</li>\n"
            "<li><a href=\"/app?id=tesmar-song-manager\">/app?id=tesmar-song-manager</a> and "
            "<a href=\"/api/content\">/api/content</a>: the update site</li>\n</ul></body></html>\n");
}

}  // namespace demo
