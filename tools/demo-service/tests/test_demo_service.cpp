// The demo service over real HTTP on 127.0.0.1: search answers, the file store's audio (ranges,
// conditionals, HEAD) and covers, and the update site as the app's update check reads it.

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include "catalogue.h"
#include "demo_server.h"
#include "testutil.h"

using namespace demo;

namespace {

// One HTTP answer. The libcurl callbacks fill the headers and body while the transfer runs, and
// fetch() sets the status once it is over, so a transfer that got no response leaves 0.
struct Reply {
    long status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    // The name must be given in lower case, as onHeader stores it. A missing header gives an empty
    // string, so callers can't tell it from one sent without a value.
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? "" : it->second;
    }
};

// libcurl may deliver one body in several pieces, so each is appended. Returning anything but the
// byte count would make it abort the transfer.
size_t onBody(char* data, size_t size, size_t count, void* user) {
    static_cast<Reply*>(user)->body.append(data, size * count);
    return size * count;
}

// Gets one header line per call, line ending included. "Content-Type: audio/mpeg\r\n" is stored as
// "content-type" with the value "audio/mpeg". The status line and the closing blank line have no
// colon and are skipped; a repeated header keeps its last value.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
    std::string line(data, size * count);
    auto colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        // std::tolower is undefined for negative values, which a plain char can hold, hence the
        // cast to unsigned char first.
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        // If nothing but the line ending is left, find_last_not_of gives npos, and npos + 1 wraps
        // to 0, so the whole value is erased.
        value.erase(value.find_last_not_of(" \t\r\n") + 1);
        static_cast<Reply*>(user)->headers[name] = value;
    }
    return size * count;
}

// Blocks until the transfer ends. A transport failure is recorded as a non-fatal test failure and
// the reply is still returned, perhaps incomplete, so callers check the status before relying on
// the body.
Reply fetch(const std::string& url, std::vector<std::string> headers = {}, bool head = false) {
    Reply reply;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    curl_slist* list = nullptr;
    for (auto& h : headers) list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    // libcurl keeps only the pointer to this list, so it may be freed only after
    // curl_easy_perform. A null list simply adds no headers.
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, list);
    // CURLOPT_NOBODY turns the request into a HEAD. The option is read as a long through varargs,
    // hence the L suffixes.
    curl_easy_setopt(curl.get(), CURLOPT_NOBODY, head ? 1L : 0L);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &reply);
    // Turns proxies off for every host, so a proxy set in the environment can't divert the
    // loopback requests.
    curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 60L);
    CURLcode rc = curl_easy_perform(curl.get());
    curl_slist_free_all(list);
    EXPECT_EQ(rc, CURLE_OK) << url << ": " << curl_easy_strerror(rc);
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &reply.status);
    return reply;
}

const std::string kBearer = "Authorization: Bearer any.demo.token";

// googletest builds a new fixture object for each test, so every test gets its own service, port
// and cache directory.
class DemoServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        DemoServiceOptions options;
        // Port 0 lets the system pick a free port, so the address is known only after the start,
        // from baseUrl().
        options.port = 0;
        options.cacheDir = cache_.path();
        auto started = DemoService::start(options);
        // A fatal failure here makes googletest skip the test body, which would otherwise use a
        // null service_.
        ASSERT_TRUE(started) << started.error().message;
        service_ = std::move(*started);
        base_ = service_->baseUrl();
    }

    // The first track the service answers for a search, as JSON.
    nlohmann::json firstSong(const std::string& query) {
        // The query goes into the URL as it is, so callers pass it already encoded, such as
        // "night+drive".
        Reply r = fetch(base_ + "/api/music/search?limit=1&q=" + query, {kBearer});
        // These checks are EXPECTs because the ASSERT macros can't be used in a function that
        // returns a value.
        EXPECT_EQ(r.status, 200);
        auto json = nlohmann::json::parse(r.body);
        EXPECT_FALSE(json["songs"].empty()) << query;
        return json["songs"][0];
    }

    // The file store's URL for a path the service gives, by the client's rule ("/uploads/" stripped).
    std::string fileUrl(const std::string& path) {
        EXPECT_TRUE(path.starts_with("/uploads/")) << path;
        // "/uploads/" is nine characters long, so "/uploads/covers/a.svg" becomes
        // "/files/covers/a.svg" under the base address.
        return base_ + "/files/" + path.substr(9);
    }

    // Declared before service_ because members are destroyed in reverse order: the service goes
    // first, while its cache directory still exists.
    TempDir cache_;
    std::unique_ptr<DemoService> service_;
    std::string base_;
};

TEST_F(DemoServiceTest, SearchAnswersSongRecordsWithPagination) {
    Reply r = fetch(base_ + "/api/music/search?limit=5&q=top+songs", {kBearer, "Accept: application/json"});
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), "application/json; charset=utf-8");
    auto json = nlohmann::json::parse(r.body);
    ASSERT_EQ(json["songs"].size(), 5u);
    EXPECT_EQ(json["pagination"]["current"], 1);
    EXPECT_EQ(json["pagination"]["totalSongs"], catalogue().size());
    // Page count rounded up: 51 tracks at 5 a page give (51 + 4) / 5 = 11.
    EXPECT_EQ(json["pagination"]["total"], (catalogue().size() + 4) / 5);
    // Starts at the largest value so the first song always passes. After that play counts may stay
    // equal or fall, never rise.
    std::int64_t previous = INT64_MAX;
    for (auto& song : json["songs"]) {
        SCOPED_TRACE(song.dump());
        EXPECT_TRUE(song["_id"].is_string());
        EXPECT_TRUE(song["audioMetadata"]["title"].is_string());
        EXPECT_TRUE(song["audioMetadata"]["year"].is_string());
        EXPECT_TRUE(song["audioMetadata"]["duration"].is_number());
        EXPECT_LE(song["playCount"].get<std::int64_t>(), previous);
        previous = song["playCount"].get<std::int64_t>();
    }

    // Words are decoded form-style, "+" and "%20" alike.
    for (const char* q : {"night+drive", "Night%20Drive", "NIGHT+drive"}) {
        SCOPED_TRACE(q);
        EXPECT_EQ(firstSong(q)["audioMetadata"]["title"], "Night Drive");
    }
    // Pages after the first, and a limit outside 1..200 taken as 50.
    auto page2 = nlohmann::json::parse(fetch(base_ + "/api/music/search?limit=10&q=top&page=2", {kBearer}).body);
    EXPECT_EQ(page2["pagination"]["current"], 2);
    auto wide = nlohmann::json::parse(fetch(base_ + "/api/music/search?limit=500&q=top", {kBearer}).body);
    // Needs a catalogue with at least 50 tracks matching "top".
    EXPECT_EQ(wide["songs"].size(), 50u);
    auto none = fetch(base_ + "/api/music/search?limit=5&q=zzzqqq", {kBearer});
    // Compared as exact text, so key order and spacing count too. With no match the current page
    // is still 1 while the page total is 0.
    EXPECT_EQ(none.body, R"({"songs":[],"pagination":{"current":1,"total":0,"totalSongs":0}})");
}

TEST_F(DemoServiceTest, SearchWantsABearerTokenAndOnlyReads) {
    Reply r = fetch(base_ + "/api/music/search?limit=1&q=ping");
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.header("www-authenticate"), "Bearer");
    EXPECT_EQ(fetch(base_ + "/api/music/search?limit=1&q=ping", {"Authorization: Bearer x"}).status, 200);
    EXPECT_EQ(fetch(base_ + "/api/music/search?limit=1&q=ping", {"Authorization: Basic eDp5"}).status, 401);
    // Sent without a token, yet the answer is 404 and not 401: an unknown path is reported as
    // such.
    EXPECT_EQ(fetch(base_ + "/nothing/here").status, 404);
}

TEST_F(DemoServiceTest, AudioAnswersRangesConditionalsAndHead) {
    auto song = firstSong("night+drive");
    const std::string url = fileUrl(song["filename"]);

    // The full download is the yardstick for the HEAD, range and conditional checks below.
    Reply whole = fetch(url);
    ASSERT_EQ(whole.status, 200);
    EXPECT_EQ(whole.header("content-type"), "audio/mpeg");
    EXPECT_EQ(whole.header("accept-ranges"), "bytes");
    EXPECT_EQ(whole.header("content-length"), std::to_string(whole.body.size()));
    EXPECT_FALSE(whole.header("last-modified").empty());
    EXPECT_EQ(whole.body.substr(0, 3), "ID3");
    const std::size_t size = whole.body.size();
    // 64 kbit/s: about 8000 bytes for every second the catalogue says the track lasts.
    double seconds = song["audioMetadata"]["duration"].get<double>();
    // 64,000 bits are 8,000 bytes, so a 200-second track should be 1,600,000 bytes, give or take 6
    // percent, or 96,000.
    EXPECT_NEAR(static_cast<double>(size), seconds * 8000, seconds * 8000 * 0.06);

    Reply head = fetch(url, {}, true);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("content-length"), std::to_string(size));
    EXPECT_TRUE(head.body.empty());

    struct Case {
        const char* range;
        long status;
        std::size_t from;
        std::size_t length;
    };
    // Both ends of a byte range are inclusive, so 0-1023 is 1024 bytes and 5000-5000 is one.
    // "-500" means the last 500 bytes. The file must be longer than 5000 bytes for these cases to
    // hold.
    const Case cases[] = {
        {"bytes=0-1023", 206, 0, 1024},
        {"bytes=1000-", 206, 1000, size - 1000},
        {"bytes=-500", 206, size - 500, 500},
        {"bytes=5000-5000", 206, 5000, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        Reply part = fetch(url, {std::string("Range: ") + c.range});
        ASSERT_EQ(part.status, c.status);
        EXPECT_EQ(part.body, whole.body.substr(c.from, c.length));
        // The header names the last byte, not the one after it, hence the - 1: the first case
        // expects "bytes 0-1023/" and the full size.
        EXPECT_EQ(part.header("content-range"),
                  "bytes " + std::to_string(c.from) + "-" + std::to_string(c.from + c.length - 1) + "/" +
                      std::to_string(size));
    }
    Reply beyond = fetch(url, {"Range: bytes=" + std::to_string(size + 10) + "-"});
    EXPECT_EQ(beyond.status, 416);
    EXPECT_EQ(beyond.header("content-range"), "bytes */" + std::to_string(size));
    Reply multi = fetch(url, {"Range: bytes=0-9,100-109"});
    EXPECT_EQ(multi.status, 206);
    EXPECT_TRUE(multi.header("content-type").starts_with("multipart/byteranges; boundary="));

    const std::string etag = whole.header("etag");
    ASSERT_FALSE(etag.empty());
    // The validators are the ones the service itself just sent, so the file counts as unchanged
    // and no body is due.
    EXPECT_EQ(fetch(url, {"If-None-Match: " + etag}).status, 304);
    EXPECT_EQ(fetch(url, {"If-Modified-Since: " + whole.header("last-modified")}).status, 304);
    EXPECT_EQ(fetch(url, {"If-Match: \"other\""}).status, 412);
    // An If-Range that no longer matches gets the whole file.
    Reply stale = fetch(url, {"Range: bytes=0-9", "If-Range: \"other\""});
    EXPECT_EQ(stale.status, 200);
    EXPECT_EQ(stale.body.size(), size);
}

TEST_F(DemoServiceTest, FileStoreServesCoversAndRefusesMissingFiles) {
    auto song = firstSong("signals");
    std::string artwork = song["audioMetadata"]["artwork"];
    Reply cover = fetch(fileUrl(artwork));
    ASSERT_EQ(cover.status, 200);
    EXPECT_EQ(cover.header("content-type"), "image/svg+xml");
    // The title's "<" has to arrive escaped, or the SVG would not be well-formed XML.
    EXPECT_NE(cover.body.find("Signals &lt;3"), std::string::npos);

    auto fileless = std::find_if(catalogue().begin(), catalogue().end(), [](auto& t) { return !t.hasFile; });
    ASSERT_EQ(fileless->title, "Lost Tape (Demo)");
    auto record = firstSong("lost+tape");
    // The key is left out altogether, not sent as null or an empty string.
    EXPECT_FALSE(record.contains("filename"));
    EXPECT_EQ(fetch(base_ + "/files/audio/" + fileless->id + ".mp3").status, 404);
    auto bare = std::find_if(catalogue().begin(), catalogue().end(), [](auto& t) { return t.cover == CoverKind::none; });
    EXPECT_EQ(fetch(base_ + "/files/covers/" + bare->id + ".svg").status, 404);
    EXPECT_EQ(fetch(base_ + "/files/audio/000000000000000000000000.mp3").status, 404);
}

TEST_F(DemoServiceTest, UpdateSiteListsTheVersionWhereTheUpdateCheckLooks) {
    Reply page = fetch(base_ + "/app?id=tesmar-song-manager");
    ASSERT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<span class=\"app-version\">v2.2</span>"), std::string::npos);
    // The update check's own pattern finds it.
    RE2 pattern(R"re((?is)<span[^>]*\bclass\s*=\s*["'][^"']*\bversion\b[^"']*["'][^>]*>\s*v?\s*([0-9]+(?:\.[0-9]+)*))re");
    ASSERT_TRUE(pattern.ok());
    std::string version;
    // "version" matches inside "app-version" because the hyphen is a word boundary. The "v" lies
    // outside the capture group, so "v2.2" yields "2.2".
    EXPECT_TRUE(RE2::PartialMatch(page.body, pattern, &version));
    EXPECT_EQ(version, "2.2");

    Reply content = fetch(base_ + "/api/content");
    ASSERT_EQ(content.status, 200);
    auto json = nlohmann::json::parse(content.body);
    ASSERT_TRUE(json["apps"].is_array());
    EXPECT_EQ(json["apps"][0]["id"], "tesmar-song-manager");
    EXPECT_EQ(json["apps"][0]["version"], "2.2");

    EXPECT_EQ(fetch(base_ + "/app?id=another-app").status, 404);
}

TEST(DemoServiceStart, ReportsAPortThatIsTaken) {
    TempDir cache;
    DemoServiceOptions options;
    options.port = 0;
    options.cacheDir = cache.path();
    auto first = DemoService::start(options);
    ASSERT_TRUE(first) << first.error().message;
    // The first service stays alive to the end of the test and holds this port, so the second
    // start must fail with an error value.
    options.port = (*first)->port();
    auto second = DemoService::start(options);
    ASSERT_FALSE(second);
    EXPECT_NE(second.error().message.find("cannot listen"), std::string::npos) << second.error().message;
}

TEST(DemoServiceStart, ListsAnotherVersionWhenAskedTo) {
    TempDir cache;
    DemoServiceOptions options;
    options.port = 0;
    options.cacheDir = cache.path();
    // Set before the start, which is why this test builds its own options and doesn't use the
    // fixture.
    options.appVersion = "2.3";
    auto service = DemoService::start(options);
    ASSERT_TRUE(service);
    EXPECT_NE(fetch((*service)->baseUrl() + "/app?id=tesmar-song-manager").body.find("v2.3</span>"),
              std::string::npos);
}

}  // namespace
