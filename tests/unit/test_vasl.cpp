// The music service client and the source monitor against a fake music service on 127.0.0.1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "bindings.h"
#include "musictest.h"
#include "track.h"

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// Counts from the moment of the call, so each search gets a budget of its own.
SteadyTime in(std::chrono::milliseconds d) {
    return std::chrono::steady_clock::now() + d;
}

using VaslTest = MusicTest;

TEST_F(VaslTest, RequestCarriesTheQueryStringInOrderWithFormEscapingAndLimitRules) {
    struct Case {
        std::string query;
        long long limit;
        std::string expected;
    };
    // A limit outside 1 to 200 becomes 50 and not the nearest bound: both -3 and 201 send 50,
    // while 1 and 200 pass unchanged. A query of blanks alone becomes "top", but one with content
    // keeps its outer blanks, so " a b " is sent as "+a+b+". Escaping is that of web forms: a
    // blank turns into "+", so a real plus has to be sent as %2B. The limit comes before q in
    // every row.
    const Case cases[] = {
        {"", 50, "limit=50&q=top"},
        {"   ", 0, "limit=50&q=top"},
        {"\t\xE3\x80\x80\n", 5, "limit=5&q=top"},  // ideographic space: blank too
        {" a b ", -3, "limit=50&q=+a+b+"},
        {"a&b=c", 201, "limit=50&q=a%26b%3Dc"},
        {"x", 1, "limit=1&q=x"},
        {"x", 200, "limit=200&q=x"},
        {"rock+roll/100%", 25, "limit=25&q=rock%2Broll%2F100%25"},
        {"\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85 x", 50, "limit=50&q=%D8%B3%D9%84%D8%A7%D9%85+x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query + " / " + std::to_string(c.limit));
        auto r = vaslSearch(in(10s), c.query, c.limit);
        ASSERT_TRUE(r) << r.error().message;
        // The search has returned by now, so the last request on record is its own.
        FakeRequest req = service.requests().back();
        EXPECT_EQ(req.method, "GET");
        EXPECT_EQ(req.path, "/api/music/search");
        EXPECT_EQ(req.query, c.expected);
        EXPECT_EQ(req.header("authorization"), std::string("Bearer ") + kTestToken);
        EXPECT_EQ(req.header("accept"), "application/json");
        EXPECT_EQ(req.header("user-agent"), "TesmarSongManager/2.2");
        EXPECT_EQ(req.body, "");
    }
}

TEST_F(VaslTest, TokenComesFromTheSettingsUnchangedElseTheDeploymentDefault) {
    EXPECT_EQ(vaslToken(), kTestToken);
    ASSERT_TRUE(vaslSearch(in(10s), "a", 5));
    EXPECT_EQ(service.requests().back().header("authorization"), std::string("Bearer ") + kTestToken);

    // Saved while running: used from the next request on, blanks and all.
    ASSERT_TRUE(updateConfig(R"({"vasl_token":" user token "})"));
    EXPECT_EQ(vaslToken(), " user token ");
    ASSERT_TRUE(vaslSearch(in(10s), "a", 5));
    probeSource();
    // In order: the search with the default token, the search after the setting was saved, and the
    // probe.
    auto requests = service.requests();
    ASSERT_GE(requests.size(), 3u);
    // HTTP itself drops the blanks at the end of a header value; the leading one shows as a double blank.
    EXPECT_EQ(requests[1].header("authorization"), "Bearer  user token");
    // The probe reads the same setting as the search, so a changed token reaches both without a
    // restart.
    EXPECT_EQ(requests[2].header("authorization"), requests[1].header("authorization"));
    EXPECT_EQ(requests[2].query, "limit=1&q=ping");
}

TEST_F(VaslTest, SongsMapToTracksInOrderWithEveryFallback) {
    // The songs differ in what they lack. The first has everything, and its audioMetadata wins
    // over name, uploader and thumbnail. The second has blank metadata, so those three step in,
    // and its oddly cased member names still match. After that come a negative duration, members
    // that are null, a duration far too large to hold, and a song that is null altogether.
    service.setHandler([](const FakeRequest&) {
        return FakeResponse::json(R"({
          "pagination": {"current": 1, "total": 1, "totalSongs": 6},
          "songs": [
            {"_id": "a1", "name": "file name", "filename": "/uploads/a/b.mp3", "thumbnail": "uploads/t.jpg",
             "playCount": 12, "uploader": {"displayName": "Uploader"},
             "audioMetadata": {"title": "Real Title", "artist": "Real Artist", "album": "LP", "year": "1999",
                               "genre": "pop", "duration": 215.9999, "artwork": "https://img.test/c.jpg",
                               "hasLyrics": true, "extra": [1, 2]}},
            {"_ID": "a2", "NAME": "Intro", "Filename": "x.mp3",
             "audioMetadata": {"title": "", "artist": "", "artwork": "   ", "duration": 0},
             "uploader": {"displayName": "Up"}, "thumbnail": "uploads/t.jpg"},
            {"_id": "a3", "audioMetadata": {"duration": -1}},
            {"_id": "a3", "audioMetadata": null, "uploader": null, "filename": null},
            {"_id": "a5", "audioMetadata": {"artist": "   ", "duration": 1e300}},
            null
          ]})");
    });
    auto r = vaslSearch(in(10s), "q", 50);
    ASSERT_TRUE(r) << r.error().message;
    // The dash stands for the artist when neither the metadata nor the uploader gives one.
    const std::string em = "\xE2\x80\x94";
    // Seconds become whole milliseconds by cutting and not by rounding: 215.9999 gives 215999, not
    // 216000. Durations of -1 and 1e300 become 0. An artist of blanks is kept as it is, while
    // artwork of blanks falls back to the thumbnail, which goes through the same store rule as the
    // file name.
    std::vector<Track> expected = {
        {"a1", "Real Title", "Real Artist", "LP", "https://img.test/c.jpg", "https://img.test/c.jpg", 215999,
         std::string(kTestCDN) + "a/b.mp3"},
        {"a2", "Intro", "Up", "", std::string(kTestCDN) + "t.jpg", std::string(kTestCDN) + "t.jpg", 0,
         std::string(kTestCDN) + "x.mp3"},
        {"a3", "", em, "", "", "", 0, ""},
        {"a3", "", em, "", "", "", 0, ""},
        {"a5", "", "   ", "", "", "", 0, ""},
        {"", "", em, "", "", "", 0, ""},
    };
    // Six songs give six tracks: the null one is not skipped and the repeated id "a3" is not
    // merged. The size has to be right before the loop may index the result.
    ASSERT_EQ(r->size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ((*r)[i], expected[i]);
    }
    // Empty title stays a member; zero duration and empty URLs do not.
    EXPECT_EQ(jsonCompact(trackToJson((*r)[2])), R"({"id":"a3","title":"","artist":"—"})");
}

TEST_F(VaslTest, AnswersWithoutSongsGiveAnEmptyList) {
    // Each of these is a readable answer, so the search succeeds with no tracks. Even a body that
    // is just null counts as one.
    for (const char* body : {R"({})", R"({"songs":null})", R"({"songs":[]})", "null", R"({"other":1})"}) {
        SCOPED_TRACE(body);
        service.setHandler([body](const FakeRequest&) { return FakeResponse::json(body); });
        auto r = vaslSearch(in(10s), "q", 50);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_TRUE(r->empty());
    }
}

TEST_F(VaslTest, FileURLsFollowTheStoreRule) {
    const std::string cdn = kTestCDN;
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"   ", ""},
        {"/uploads/a/b.mp3", cdn + "a/b.mp3"},
        {"uploads/x.mp3", cdn + "x.mp3"},
        {"///x.mp3", cdn + "x.mp3"},
        {"/uploads//x.mp3", cdn + "/x.mp3"},
        {"x.mp3", cdn + "x.mp3"},
        {"https://other.test/a.mp3", "https://other.test/a.mp3"},
        {"  http://other.test/a.mp3 \n", "http://other.test/a.mp3"},
        {"HTTPS://other.test/a.mp3", cdn + "HTTPS://other.test/a.mp3"},
        {" /uploads/a b.mp3 ", cdn + "a b.mp3"},
        {"/", cdn},
    };
    for (const auto& [path, url] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(vaslCDNURL(path), url);
    }
}

TEST_F(VaslTest, BadAnswersFailWithTheirOwnMessage) {
    // As a whole this is valid JSON with a song at its end. Only the cut at 4 MiB breaks it, so a
    // JSON error here shows that the limit works.
    std::string fiveMiB = R"({"songs":[)";
    while (fiveMiB.size() < (5u << 20)) fiveMiB += R"({"_id":"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},)";
    fiveMiB += R"({"_id":"last"}]})";
    // Four million open brackets. A parser that called itself for each level would use up the
    // stack, where an ordinary error is wanted.
    const std::string deep(4u << 20, '[');
    struct Case {
        std::string name;
        FakeResponse response;
        std::string message;  // the whole message, or its start when it ends with "*"
    };
    // An error status decides before the body is looked at: the 404 and 401 rows carry a readable
    // song and still fail. In a 200 answer one member of the wrong type fails the whole search,
    // and that includes playCount and pagination, which no Track shows.
    const Case cases[] = {
        {"404", FakeResponse::json(R"({"songs":[{"_id":"x"}]})", 404), "music source: status 404"},
        {"401", FakeResponse::json(R"({"songs":[{"_id":"x"}]})", 401), "music source: status 401"},
        {"500", FakeResponse::text(500, "oops"), "music source: status 500"},
        {"503", FakeResponse::text(503, ""), "music source: status 503"},
        {"not json", FakeResponse::text(200, "<html>hello</html>"), "json: *"},
        {"empty body", FakeResponse::text(200, ""), "json: *"},
        {"cut json", FakeResponse::json(R"({"songs":[{"_id":"x")"), "json: *"},
        {"year number", FakeResponse::json(R"({"songs":[{"audioMetadata":{"year":1999}}]})"), "json: *"},
        {"id number", FakeResponse::json(R"({"songs":[{"_id":7}]})"), "json: *"},
        {"duration text", FakeResponse::json(R"({"songs":[{"audioMetadata":{"duration":"3:00"}}]})"),
         "json: *"},
        {"play count fraction", FakeResponse::json(R"({"songs":[{"playCount":1.5}]})"), "json: *"},
        {"songs object", FakeResponse::json(R"({"songs":{"_id":"x"}})"), "json: *"},
        {"song text", FakeResponse::json(R"({"songs":["x"]})"), "json: *"},
        {"uploader text", FakeResponse::json(R"({"songs":[{"uploader":"me"}]})"), "json: *"},
        {"pagination text", FakeResponse::json(R"({"pagination":"1","songs":[]})"), "json: *"},
        {"answer array", FakeResponse::json(R"([1,2])"), "json: *"},
        {"5 MiB, cut at 4", FakeResponse::json(fiveMiB), "json: *"},
        {"4 MiB of nesting", FakeResponse::json(deep), "json: *"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The handler refers to the row instead of copying it. The rows live until the end of the
        // test, and no request is made after the loop.
        service.setHandler([&](const FakeRequest&) { return c.response; });
        auto r = vaslSearch(in(20s), "q", 50);
        ASSERT_FALSE(r);
        if (c.message.back() == '*') {
            EXPECT_THAT(r.error().message, StartsWith(c.message.substr(0, c.message.size() - 1)));
        } else {
            EXPECT_EQ(r.error().message, c.message);
        }
        // Only a missing search is "not found"; an answer the service cannot give or we cannot read is no answer.
        EXPECT_EQ(r.error().code, c.name == "404" ? kErrorNotFound : kErrorUnreachable);
    }
}

// Metadata is shown on one line and published to the desktop: control characters are left out, a title or
// name past its length is cut at a character with "…", and an address too long to be real is left out.
TEST_F(VaslTest, OversizedMetadataIsCutAndControlCharactersLeftOut) {
    // Large, but under the 4 MiB limit for an answer, so the title itself is what gets cut and not
    // the JSON around it.
    const std::string hugeTitle = std::string(2 * 1024 * 1024, 'T');
    std::string persian;  // two bytes a character, so a cut could fall inside one
    while (persian.size() < 1000) persian += "\xD8\xB3";
    // Well formed apart from its length, so nothing but the length can be the reason for leaving
    // it out.
    const std::string longAddress = "https://img.test/" + std::string(5000, 'p') + ".jpg";
    JsonRecord songs = JsonRecord::array();
    auto song = [&](const std::string& id, const std::string& title, const std::string& artist,
                    const std::string& album, const std::string& artwork, const std::string& filename) {
        JsonRecord rec = {{"_id", id}, {"filename", filename},
                          {"audioMetadata", {{"title", title}, {"artist", artist}, {"album", album}, {"artwork", artwork}}}};
        songs.push_back(rec);
    };
    song("big", hugeTitle, std::string(100000, 'A'), std::string(100000, 'L'), longAddress, "/uploads/ok.mp3");
    // The zero byte is added as a string of its own because a literal would end there. The literal
    // is split after \x85 because the "e" of "end" is a hex digit and would be read as part of the
    // escape. The bytes C2 85 are one control character, U+0085, written in UTF-8.
    song("ctl", std::string("Esc\x1B[31mRed\rCR\nLF") + std::string(1, '\0') + "NUL\x7F\xC2\x85" "end", "Tab\there",
         "\x1B", "https://img.test/a\nb.jpg", "x\ty.mp3");
    song("fa", persian, persian, "", "", "");
    song("only", "ok", "\x01\x02", "", "", "");
    const std::string body = jsonCompact(JsonRecord{{"songs", songs}});
    // Past 4 MiB the answer would be cut and the search would fail on broken JSON, before any of
    // the checks below could say something.
    ASSERT_LT(body.size(), 4u * 1024 * 1024);
    service.setHandler([body](const FakeRequest&) { return FakeResponse::json(body); });

    auto r = vaslSearch(in(20s), "q", 50);
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(r->size(), 4u);
    const std::string ellipsis = "\xE2\x80\xA6";
    const Track& big = (*r)[0];
    // The mark comes on top of the limit: 512 bytes of title and 3 for the "…" make 515. Artist
    // and album are cut at 256.
    EXPECT_EQ(big.title, std::string(512, 'T') + ellipsis);
    EXPECT_EQ(big.artist, std::string(256, 'A') + ellipsis);
    EXPECT_EQ(big.album, std::string(256, 'L') + ellipsis);
    EXPECT_EQ(big.cover, "") << "an address cut short would lead elsewhere";
    EXPECT_EQ(big.audio_url, std::string(kTestCDN) + "ok.mp3");

    const Track& ctl = (*r)[1];
    // Only the control characters themselves go. The "[31m" that followed the escape character is
    // ordinary text and stays.
    EXPECT_EQ(ctl.title, "Esc[31mRedCRLFNULend");
    EXPECT_EQ(ctl.artist, "Tabhere");
    EXPECT_EQ(ctl.album, "");
    // A text loses the bad character and keeps the rest, but an address that holds one is dropped
    // whole: without its line break it would read "ab.jpg", which is another address.
    EXPECT_EQ(ctl.cover, "");
    EXPECT_EQ(ctl.audio_url, "");

    const Track& fa = (*r)[2];
    // The limits count bytes, not characters: 512 bytes are 256 of these letters. Counted in
    // characters, the title's 500 letters would not have been cut at all.
    EXPECT_EQ(fa.title, persian.substr(0, 512) + ellipsis);
    EXPECT_EQ(fa.artist, persian.substr(0, 256) + ellipsis);
    // Cleaning has to come before the fallback. In the other order the two control characters
    // would pass for a name and leave the artist empty.
    EXPECT_EQ((*r)[3].artist, "\xE2\x80\x94") << "a name of control characters alone shows as none";
}

TEST_F(VaslTest, InvalidUtf8InAnAnswerIsReadNotRefused) {
    service.setHandler([](const FakeRequest&) {
        return FakeResponse::json("{\"songs\":[{\"_id\":\"a\",\"name\":\"bad \xFF\xFE byte\"}]}");
    });
    auto r = vaslSearch(in(10s), "q", 50);
    ASSERT_TRUE(r) << r.error().message;
    ASSERT_EQ(r->size(), 1u);
    // Each bad byte is replaced by a U+FFFD of its own, so FF and FE give two of them, and the
    // text around them is kept.
    EXPECT_EQ(r->front().title, "bad \xEF\xBF\xBD\xEF\xBF\xBD byte");
}

TEST_F(VaslTest, NoAnswerEndsTheSearchAtItsLimitOrTheCallersDeadline) {
    service.setHandler([](const FakeRequest& r) {
        // Three MiB of blanks and an empty object: under the size limit and valid once complete,
        // so only time can make the search fail.
        FakeResponse res = FakeResponse::json(std::string(3u << 20, ' ') + "{}");
        if (r.query.find("hang") != std::string::npos) res.hang = true;
        if (r.query.find("trickle") != std::string::npos) {
            // Eight bytes every 20 ms would need more than two hours for the body. Since data
            // keeps coming, a limit on silence alone would not end this; the limit has to cover
            // the whole request.
            res.trickleBytes = 8;
            res.trickleEvery = 20ms;
        }
        return res;
    });
    // The first limit is the search's own, the second the probe's. The callers below allow 60 s,
    // so it is the 400 ms that end the search.
    setVaslLimits(400ms, 8s);
    for (const char* q : {"hang", "trickle"}) {
        SCOPED_TRACE(q);
        auto start = std::chrono::steady_clock::now();
        auto r = vaslSearch(in(60s), q, 50);
        ASSERT_FALSE(r);
        EXPECT_THAT(r.error().message, StartsWith("GET " + service.baseUrl() + "/api/music/search?"));
        EXPECT_EQ(r.error().code, kErrorTimeout);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    }
    // Now the other way round: the search's own limit is far off and the caller's 400 ms have to
    // end it.
    setVaslLimits(60s, 8s);
    auto start = std::chrono::steady_clock::now();
    auto r = vaslSearch(in(400ms), "hang", 50);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, kErrorTimeout);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

    // Borrows a port number from a server that is gone after the block, so nothing answers there.
    int closedPort;
    {
        FakeServer gone([](const FakeRequest&) { return FakeResponse::json("{}"); });
        closedPort = gone.port();
    }
    setDeployment({"http://127.0.0.1:" + std::to_string(closedPort), kTestCDN, kTestToken, ""});
    r = vaslSearch(in(10s), "q", 50);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().message, StartsWith("GET http://127.0.0.1:"));
    // A refused connection has another code than a search that ran out of time, so callers can
    // tell the two apart.
    EXPECT_EQ(r.error().code, kErrorUnreachable);
}

// ---- Source monitor ----------------------------------------------------------------------------------

TEST_F(VaslTest, StatusBindingAnswersTheCachedStatus) {
    // No probe has run yet, so this is the state the monitor starts from.
    EXPECT_EQ(bridgeVpnStatus(), R"({"error":"","status":"connecting"})");
    setSourceStatus("unreachable", "a <b> & \"c\"");
    EXPECT_EQ(bridgeVpnStatus(), R"({"error":"a \u003cb\u003e \u0026 \"c\"","status":"unreachable"})");
}

TEST_F(VaslTest, ProbeSetsTheStatusAndLogsAsItGoes) {
    int closedPort;
    {
        FakeServer gone([](const FakeRequest&) { return FakeResponse::json("{}"); });
        closedPort = gone.port();
    }
    struct Case {
        std::string name;
        std::string apiBase;  // "" for the fake service
        FakeResponse response;
        std::string vpnStatus;
        std::string logStart;  // "" when no line is expected
    };
    const std::string unreachable = R"({"error":"couldn't reach the music source","status":"unreachable"})";
    // Only the status counts for a probe, so a 200 with a body that is not JSON still means
    // connected. Each failure shows the same general sentence to the user, while the cause, a
    // status or a failed request, goes to the log. A good probe writes no line.
    const Case cases[] = {
        {"200", "", FakeResponse::json(R"({"songs":[]})"), R"({"error":"","status":"connected"})", ""},
        {"200 not json", "", FakeResponse::text(200, "<html>"), R"({"error":"","status":"connected"})", ""},
        {"503", "", FakeResponse::text(503, ""), unreachable, "source probe: status 503"},
        {"401", "", FakeResponse::json("{}", 401), unreachable, "source probe: status 401"},
        {"refused", "http://127.0.0.1:" + std::to_string(closedPort), FakeResponse{}, unreachable,
         "source probe: FAILED GET http://127.0.0.1:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Put back each time, or the "unreachable" of one row could pass for the result of the
        // next.
        setSourceStatus("connecting", "");
        setDeployment({c.apiBase.empty() ? service.baseUrl() : c.apiBase, kTestCDN, kTestToken, ""});
        service.setHandler([&](const FakeRequest&) { return c.response; });
        // The log is kept across the rows, so each row looks only at what was added since.
        std::size_t linesBefore = logLines().size();
        probeSource();
        EXPECT_EQ(bridgeVpnStatus(), c.vpnStatus);
        std::vector<std::string> lines = logLines();
        if (c.logStart.empty()) {
            EXPECT_EQ(lines.size(), linesBefore);
        } else {
            // Checks for exactly one new line, and stops here if there is none, because the next
            // check reads the last line as this probe's.
            ASSERT_EQ(lines.size(), linesBefore + 1);
            EXPECT_THAT(lines.back(), StartsWith(c.logStart));
        }
    }
    // The first request on record belongs to the first row. The row with the refused connection
    // leaves nothing here, as it never reached this service.
    FakeRequest probe = service.requests().front();
    EXPECT_EQ(probe.target, "/api/music/search?limit=1&q=ping");
    EXPECT_EQ(probe.header("authorization"), std::string("Bearer ") + kTestToken);
    EXPECT_EQ(probe.header("user-agent"), "TesmarSongManager/2.2");
    EXPECT_EQ(probe.header("accept"), "application/json");

    // A base that makes no URL: the builder's message, no log line.
    setDeployment({"http://bad host", kTestCDN, kTestToken, ""});
    std::size_t linesBefore = logLines().size();
    probeSource();
    // No request could be built, so the failure is told through the status alone, with a more
    // exact text than the general sentence.
    SourceStatus s = sourceStatus();
    EXPECT_EQ(s.status, "unreachable");
    EXPECT_NE(s.error, "couldn't reach the music source");
    EXPECT_FALSE(s.error.empty());
    EXPECT_EQ(logLines().size(), linesBefore);
}

TEST_F(VaslTest, ProbeEndsAtItsLimitAndReadsLittleOfAnEndlessAnswer) {
    // Only the probe's limit is short; the search's 20 s play no part here.
    setVaslLimits(20s, 400ms);
    service.setHandler([](const FakeRequest&) {
        FakeResponse res;
        res.hang = true;
        return res;
    });
    auto start = std::chrono::steady_clock::now();
    probeSource();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(sourceStatus().status, "unreachable");
    EXPECT_THAT(logLines(), Contains(StartsWith("source probe: FAILED ")));

    setVaslLimits(20s, 8s);
    service.setHandler([](const FakeRequest&) {
        // 4 MiB that would take most of a minute to trickle; the probe stops after its first KiB.
        FakeResponse res = FakeResponse::text(200, std::string(4u << 20, 'x'));
        // At 512 bytes every 5 ms the 4 MiB need about 41 s, far more than the 8 s limit. A probe
        // that read to the end would time out and report "unreachable", so "connected" shows that
        // it stopped early.
        res.trickleBytes = 512;
        res.trickleEvery = 5ms;
        return res;
    });
    probeSource();
    EXPECT_EQ(sourceStatus().status, "connected");
}

TEST_F(VaslTest, MonitorProbesAtOnceThenOnAFixedTickFromTheEndOfTheFirst) {
    // The handler records arrivals while the test is running, so both sides take this lock. The
    // status is atomic because the test changes it between probes.
    std::mutex mutex;
    std::vector<std::chrono::steady_clock::time_point> arrivals;
    std::atomic<int> status{200};
    service.setHandler([&](const FakeRequest&) {
        std::lock_guard<std::mutex> lock(mutex);
        arrivals.push_back(std::chrono::steady_clock::now());
        FakeResponse res = FakeResponse::json("{}", status.load());
        // The arrival has just been added, so a size of 1 means the first probe. Its 300 ms are
        // two periods long, which separates a schedule counted from its end from one counted from
        // its start.
        if (arrivals.size() == 1) res.delay = 300ms;  // a slow first probe
        return res;
    });
    const auto period = 150ms;
    auto started = std::chrono::steady_clock::now();
    startSourceMonitor(period);
    // Holds because the first answer is held back for 300 ms.
    EXPECT_EQ(sourceStatus().status, "connecting");  // start returns before the first answer
    ASSERT_TRUE(waitFor([&] { return sourceStatus().status == "connected"; }));
    auto firstDone = std::chrono::steady_clock::now();

    // A failed search turns the pill at once; the next good probe turns it back.
    setSourceStatus("unreachable", "couldn't reach the music source");
    // Nothing in the test sets the status back, so "connected" can only come from a new probe.
    ASSERT_TRUE(waitFor([&] { return sourceStatus().status == "connected"; }));
    // Waits until there are enough arrivals for the schedule checks below, while the service still
    // answers 200.
    ASSERT_TRUE(waitFor([&] { return service.requestCount() >= 4; }));
    status = 503;
    ASSERT_TRUE(waitFor([&] { return sourceStatus().status == "unreachable"; }));
    // The monitor has to end before the test does: the handler refers to the lock, the list and
    // the status, which are locals of this function.
    stopSourceMonitor();

    std::vector<std::chrono::steady_clock::time_point> seen;
    {
        std::lock_guard<std::mutex> lock(mutex);
        seen = arrivals;
    }
    ASSERT_GE(seen.size(), 4u);
    EXPECT_LT(seen[0] - started, 2s);
    // The second probe comes a period after the first one ended, not after it began.
    EXPECT_GE(seen[1] - seen[0], 300ms + period);
    // The two seconds are slack for a busy machine. The lower bounds need none, since a late timer
    // only moves a probe further back.
    EXPECT_LE(seen[1], firstDone + period + 2s);
    // Later ticks keep that schedule: probe i comes no sooner than i periods after the first one ended.
    for (std::size_t i = 2; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        // For i = 2 this is 300 + 2 * 150 = 600 ms after the first arrival. Neighbouring probes
        // are not compared, because after a late one the next may follow in less than a period
        // without leaving the schedule.
        EXPECT_GE(seen[i] - seen[0], 300ms + static_cast<int>(i) * period);
    }
    // Stopped means stopped.
    std::size_t count = service.requestCount();
    // Here the wait is meant to run out: a monitor still at work would have probed again within
    // the 450 ms.
    EXPECT_FALSE(waitFor([&] { return service.requestCount() > count; }, 3 * period));
}

}  // namespace
