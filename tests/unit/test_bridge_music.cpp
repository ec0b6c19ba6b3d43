// mSearch, mResolve and mRelated end to end: a fake music service on 127.0.0.1, the settings and log in a
// temporary home, and for offline tracks the real offline library and stream relay.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "bindings.h"
#include "debug.h"
#include "bridgetest.h"
#include "details.h"
#include "downloads.h"
#include "httpclient.h"
#include "json.h"
#include "lookups.h"
#include "manifest.h"
#include "musictest.h"
#include "streamrelay.h"

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::StartsWith;

namespace {

const char* kTwoSongs = R"({"songs":[
  {"_id":"s1","filename":"uploads/one.mp3","audioMetadata":{"title":"One","artist":"Band","duration":61.5}},
  {"_id":"s2","name":"Two","filename":"two.mp3"}]})";

class BridgeMusicTest : public MusicTest {
  protected:
    // Last, so its runner stops before the fake service and the home folder go.
    BridgeHarness bridge;
    Deliveries& deliveries = bridge.deliveries;

    // The page's calls; each answers "ok" at once and delivers later.
    void search(const std::string& reqID, const std::string& query) {
        EXPECT_EQ(bridge.call("mSearch", {reqID, query}), "\"ok\"");
    }
    void resolve(const std::string& reqID, const std::string& id, const std::string& title,
                 const std::string& artist, const std::string& audioURL) {
        EXPECT_EQ(bridge.call("mResolve", {reqID, id, title, artist, audioURL}), "\"ok\"");
    }
    void related(const std::string& reqID, const std::string& title, const std::string& artist) {
        EXPECT_EQ(bridge.call("mRelated", {reqID, title, artist}), "\"ok\"");
    }

    void answerWith(std::string body, int status = 200) {
        service.setHandler([body, status](const FakeRequest&) { return FakeResponse::json(body, status); });
    }
    FakeResponse hanging() {
        FakeResponse res;
        res.hang = true;
        return res;
    }
};

TEST_F(BridgeMusicTest, SearchDeliversTracksSetsConnectedAndLogsBeginAndOK) {
    answerWith(kTwoSongs);
    search("r1", "top \"songs\"");
    const std::string payload = deliveries.wait("r1");
    const std::string cdn = kTestCDN;
    EXPECT_EQ(payload,
              R"({"tracks":[{"id":"s1","title":"One","artist":"Band","duration_ms":61500,"audio_url":")" +
                  cdn + R"(one.mp3"},{"id":"s2","title":"Two","artist":"—","audio_url":")" + cdn +
                  R"(two.mp3"}],"total":2})");
    EXPECT_EQ(service.requests().back().query, "limit=50&q=top+%22songs%22");
    EXPECT_EQ(bridgeVpnStatus(), R"({"error":"","status":"connected"})");
    EXPECT_THAT(logLines(),
                ElementsAre(R"(search: begin reqID=r1 query="top \"songs\"")",
                            "search: OK reqID=r1 tracks=2 payloadBytes=" + std::to_string(payload.size())));
    EXPECT_EQ(deliveries.count("r1"), 1u);
}

TEST_F(BridgeMusicTest, SearchThatFindsNothingIsAnEmptyListAndConnected) {
    setSourceStatus("unreachable", "couldn't reach the music source");
    answerWith(R"({"songs":null})");
    search("r2", "");
    EXPECT_EQ(deliveries.wait("r2"), R"({"tracks":[],"total":0})");
    EXPECT_EQ(service.requests().back().query, "limit=50&q=top");
    EXPECT_EQ(sourceStatus().status, "connected");
}

TEST_F(BridgeMusicTest, FailedSearchDeliversItsOwnMessageAndMarksTheSourceUnreachable) {
    struct Case {
        std::string name;
        FakeResponse response;
        std::string error;
        std::string code;
    };
    const Case cases[] = {
        {"500", FakeResponse::text(500, "{}"), "music source: status 500", "unreachable"},
        {"503", FakeResponse::text(503, "busy"), "music source: status 503", "unreachable"},
        {"404", FakeResponse::text(404, "no such api"), "music source: status 404", "not_found"},
        {"bad json", FakeResponse::json("{\"songs\":[{\"_id\":1}]}"),
         "json: cannot read number 1 into text member \"_id\"", "unreachable"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string reqID = "f" + std::to_string(++n);
        setSourceStatus("connected", "");
        service.setHandler([&](const FakeRequest&) { return c.response; });
        search(reqID, "q");
        EXPECT_EQ(deliveries.wait(reqID), R"({"error":)" + jsonStringLiteral(c.error) + R"(,"code":")" + c.code + R"("})");
        EXPECT_EQ(bridgeVpnStatus(), R"({"error":"couldn't reach the music source","status":"unreachable"})");
        EXPECT_EQ(logLines().back(), "search: FAILED reqID=" + reqID + ": " + c.error);
    }
}

TEST_F(BridgeMusicTest, SearchOfAServiceThatNeverAnswersReturnsAtOnceAndFailsAtItsLimit) {
    service.setHandler([this](const FakeRequest&) { return hanging(); });
    setVaslLimits(500ms, 8s);
    search("r9", "q");
    // The caller (the window thread) got control back while the service still sits on the request.
    EXPECT_EQ(deliveries.count("r9"), 0u);
    const std::string payload = deliveries.wait("r9");
    EXPECT_THAT(payload, StartsWith(R"({"error":"GET )"));
    EXPECT_THAT(payload, ::testing::EndsWith(R"(,"code":"timeout"})"));
    EXPECT_EQ(sourceStatus().status, "unreachable");
    EXPECT_THAT(logLines().back(), StartsWith("search: FAILED reqID=r9: GET "));
    EXPECT_EQ(deliveries.count("r9"), 1u);
}

TEST_F(BridgeMusicTest, StopGivesUpASearchTheServiceSitsOnAndDeliversNothing) {
    service.setHandler([this](const FakeRequest&) { return hanging(); });
    setSourceStatus("connected", "");
    search("h1", "q");
    ASSERT_TRUE(waitFor([&] { return service.requestCount() == 1; }));
    // Joined well inside the service's own 20 s limit: the request itself saw the stop.
    EXPECT_TRUE(bridge.runner.stop(10s));
    EXPECT_EQ(deliveries.count("h1"), 0u);
    EXPECT_THAT(logLines().back(), ::testing::EndsWith(": cancelled"));
    // A search given up at the close says nothing about the source.
    EXPECT_EQ(sourceStatus().status, "connected");
}

TEST_F(BridgeMusicTest, ManySearchesAtOnceEachDeliverOnceUnderTheirOwnID) {
    service.setHandler([](const FakeRequest& r) {
        return FakeResponse::json(R"({"songs":[{"_id":")" + r.query.substr(r.query.find("q=") + 2) +
                                  R"("}]})");
    });
    for (int i = 0; i < 16; ++i)
        search("m" + std::to_string(i), "id" + std::to_string(i));
    for (int i = 0; i < 16; ++i) {
        const std::string reqID = "m" + std::to_string(i);
        SCOPED_TRACE(reqID);
        EXPECT_EQ(deliveries.wait(reqID), R"({"tracks":[{"id":"id)" + std::to_string(i) +
                                              R"(","title":"","artist":"—"}],"total":1})");
        EXPECT_EQ(deliveries.count(reqID), 1u);
    }
}

TEST_F(BridgeMusicTest, ResolveUsesThePagesURLOrTheFirstTrackOfASmallSearch) {
    answerWith(kTwoSongs);
    // Known URL: delivered twice, nothing asked.
    resolve("a1", "s9", "T", "A", "https://cdn.test/known.mp3");
    EXPECT_EQ(deliveries.wait("a1"),
              R"({"audio_url":"https://cdn.test/known.mp3","stream_url":"https://cdn.test/known.mp3"})");
    EXPECT_EQ(service.requestCount(), 0u);

    // No URL: title + " " + artist, unchanged, limit 5.
    resolve("a2", "s1", " One ", "Band", "");
    const std::string url = std::string(kTestCDN) + "one.mp3";
    EXPECT_EQ(deliveries.wait("a2"), R"({"audio_url":")" + url + R"(","stream_url":")" + url + R"("})");
    EXPECT_EQ(service.requests().back().query, "limit=5&q=+One++Band");

    // Nothing at all: " " is blank, so the service's "top".
    resolve("a3", "", "", "", "");
    EXPECT_EQ(deliveries.wait("a3"), R"({"audio_url":")" + url + R"(","stream_url":")" + url + R"("})");
    EXPECT_EQ(service.requests().back().query, "limit=5&q=top");

    // A first track without a file is not a failure: the page gets empty URLs.
    answerWith(R"({"songs":[{"_id":"x"},{"_id":"y","filename":"y.mp3"}]})");
    resolve("a4", "x", "T", "A", "");
    EXPECT_EQ(deliveries.wait("a4"), R"({"audio_url":"","stream_url":""})");
    EXPECT_EQ(logLines().size(), 0u);
    EXPECT_EQ(sourceStatus().status, "connecting");
}

TEST_F(BridgeMusicTest, ResolveThatCannotFindTheTrackSaysSoWhateverTheCause) {
    setVaslLimits(400ms, 8s);
    struct Case {
        std::string name;
        FakeResponse response;
        std::string code;
        std::string logged;  // what the log line says after "resolve: FAILED reqID=…: "
    };
    FakeResponse hang;
    hang.hang = true;
    const Case cases[] = {
        {"no tracks", FakeResponse::json(R"({"songs":[]})"), "not_found", R"(no track for "T A")"},
        {"status 500", FakeResponse::text(500, ""), "unreachable", "music source: status 500"},
        {"bad json", FakeResponse::text(200, "nope"), "unreachable", "json: "},
        {"time-out", hang, "timeout", "GET " + service.baseUrl() + "/api/music/search?"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string reqID = "n" + std::to_string(++n);
        service.setHandler([&](const FakeRequest&) { return c.response; });
        resolve(reqID, "id", "T", "A", "");
        // The cause stays out of the answer; only its kind and the log tell it.
        EXPECT_EQ(deliveries.wait(reqID), R"({"error":"couldn't find this track","code":")" + c.code + R"("})");
        ASSERT_EQ(logLines().size(), static_cast<std::size_t>(n));
        EXPECT_THAT(logLines().back(), StartsWith("resolve: FAILED reqID=" + reqID + ": " + c.logged));
    }
    EXPECT_EQ(sourceStatus().status, "connecting");
}

// A 20 MB query and a 4 MB artist name each leave short lines: the value cut where it is written, the
// address named once and cut, no line past the cap, and the log under its total cap.
TEST_F(BridgeMusicTest, HugeInputsLeaveShortLinesAndTheLogUnderItsCap) {
    answerWith(R"({"songs":[]})");
    const std::string query(20 * 1024 * 1024, 'q');
    search("h1", query);
    deliveries.wait("h1", 60s);
    const std::string artist(4 * 1024 * 1024, 'a');
    resolve("h2", "id", "T", artist, "");
    deliveries.wait("h2", 60s);

    const std::string text = readFile(debugLogPath());
    EXPECT_LT(text.size(), kDebugLogLimit);
    const std::vector<std::string> lines = logLines();
    ASSERT_GE(lines.size(), 3u) << text.substr(0, 2000);
    for (const std::string& line : lines) {
        SCOPED_TRACE(line.substr(0, 200));
        EXPECT_LT(line.size() + 12, kDebugLineLimit);  // with its stamp and line feed
        // Neither value, nor the address that carries the query, shows more than once or at length.
        EXPECT_EQ(line.find(std::string(kDebugArgLimit + 1, 'q')), std::string::npos);
        EXPECT_EQ(line.find(std::string(kDebugArgLimit + 1, 'a')), std::string::npos);
        const std::size_t address = line.find("/api/music/search?");
        if (address != std::string::npos) {
            EXPECT_EQ(line.find("/api/music/search?", address + 1), std::string::npos);
        }
    }
    EXPECT_THAT(lines[0], StartsWith("search: begin reqID=h1 query=\"" + std::string(kDebugArgLimit, 'q') + "\""));
    EXPECT_NE(lines[0].find("(20971520 bytes)"), std::string::npos) << lines[0].substr(0, 2000);
    bool resolveLogged = false;
    for (const std::string& line : lines) {
        // The name travels in the address, which the line names once, cut.
        if (line.rfind("resolve: FAILED reqID=h2: ", 0) == 0) resolveLogged = true;
    }
    EXPECT_TRUE(resolveLogged) << text.substr(0, 4000);
}

TEST_F(BridgeMusicTest, DownloadedTrackWithoutARelayPlaysOnlineLikeAnyOther) {
    ASSERT_EQ(relayBaseURL(), "");
    FakeServer store([](const FakeRequest&) { return FakeResponse::text(200, "ID3 audio", "audio/mpeg"); });
    ASSERT_TRUE(downloadSong(std::chrono::steady_clock::now() + 10s,
                             {"d1", "Song", "A", "", "", "", 0, store.baseUrl() + "/d1.mp3"}));
    ASSERT_NE(downloadedFilePathForCurrentSource("d1"), "");

    // The page's own address, with nothing asked.
    resolve("o1", "d1", "Song", "A", "https://cdn.test/d1.mp3");
    EXPECT_EQ(deliveries.wait("o1"),
              R"({"audio_url":"https://cdn.test/d1.mp3","stream_url":"https://cdn.test/d1.mp3"})");
    EXPECT_EQ(service.requestCount(), 0u);

    // Without one, the small search finds the online address, as for a track never downloaded.
    answerWith(kTwoSongs);
    resolve("o2", "d1", "Song", "A", "");
    const std::string url = std::string(kTestCDN) + "one.mp3";
    EXPECT_EQ(deliveries.wait("o2"), R"({"audio_url":")" + url + R"(","stream_url":")" + url + R"("})");
    EXPECT_EQ(service.requests().back().query, "limit=5&q=Song+A");
}

TEST_F(BridgeMusicTest, DownloadedTrackResolvesToTheRelayWithItsIdIntactAndAsksNobody) {
    auto server = startStreamRelay();
    ASSERT_TRUE(server);
    const std::string relay = relayBaseURL();
    ASSERT_THAT(relay, StartsWith("http://127.0.0.1:"));
    FakeServer store(
        [](const FakeRequest& r) { return FakeResponse::text(200, "audio of " + r.path, "audio/mpeg"); });
    struct Case {
        std::string id;
        std::string query;  // what follows "/local?id="
    };
    const Case cases[] = {
        {"plain1", "plain1"},
        {"a&b=c", "a%26b%3Dc"},
        {"x#y", "x%23y"},
        {"p+q r%z", "p%2Bq%20r%25z"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Track track{c.id, "Title " + std::to_string(n),
                    "A",  "",
                    "",   "",
                    0,    store.baseUrl() + "/f" + std::to_string(n)};
        ASSERT_TRUE(downloadSong(std::chrono::steady_clock::now() + 10s, track));
        const std::string reqID = "o" + std::to_string(++n);
        std::size_t asked = service.requestCount();
        resolve(reqID, c.id, track.title, "A", "https://cdn.test/remote.mp3");
        const std::string local = relay + "/local?id=" + c.query;
        EXPECT_EQ(deliveries.wait(reqID),
                  R"({"audio_url":")" + local + R"(","stream_url":")" + local + R"(","offline":true})");
        EXPECT_EQ(service.requestCount(), asked);
        // The relay finds the very file by that URL.
        auto got = httpGet(local, {}, HttpOptions{});
        ASSERT_TRUE(got) << got.error().message;
        EXPECT_EQ(got->status, 200);
        EXPECT_EQ(got->body, "audio of " + track.audio_url.substr(store.baseUrl().size()));
    }
    // Not downloaded: the page's URL, even with the relay running.
    resolve("o9", "other", "T", "A", "https://cdn.test/o.mp3");
    EXPECT_EQ(deliveries.wait("o9"),
              R"({"audio_url":"https://cdn.test/o.mp3","stream_url":"https://cdn.test/o.mp3"})");
}

TEST_F(BridgeMusicTest, RelatedSearchesTheTrimmedArtistElseTitleAndKeepsTheServiceOrder) {
    answerWith(kTwoSongs);
    struct Case {
        std::string title, artist, query;
    };
    const Case cases[] = {
        {"Song", "  Some Band ", "limit=25&q=Some+Band"},
        {"Intro ", "", "limit=25&q=Intro"},
        {"Intro", " \t", "limit=25&q=Intro"},
        {"Song", "\xE2\x80\x94", "limit=25&q=%E2%80%94"},
        {"", "", "limit=25&q=top"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title + "/" + c.artist);
        const std::string reqID = "rel" + std::to_string(++n);
        related(reqID, c.title, c.artist);
        std::string payload = deliveries.wait(reqID);
        EXPECT_THAT(payload, StartsWith(R"({"tracks":[{"id":"s1")"));
        EXPECT_THAT(payload, ::testing::EndsWith(R"(],"total":2})"));
        EXPECT_EQ(service.requests().back().query, c.query);
    }
    // Success leaves the log alone; a failure is logged with its message, which the page may not show.
    EXPECT_EQ(logLines().size(), 0u);
    answerWith("{}", 503);
    related("rel9", "T", "A");
    EXPECT_EQ(deliveries.wait("rel9"), R"({"error":"music source: status 503","code":"unreachable"})");
    EXPECT_THAT(logLines(), ElementsAre("related: FAILED reqID=rel9: music source: status 503"));
    // Related leaves the status alone.
    EXPECT_EQ(sourceStatus().status, "connecting");
}

// Songs saved before the library kept details (or whose details were lost) gain them from what a search or a
// resolve shows of them; what is kept is never replaced, and songs that are not downloaded gain nothing.
TEST_F(BridgeMusicTest, DownloadedSongsWithoutDetailsGainThemFromSearchesAndResolves) {
    auto server = startStreamRelay();
    ASSERT_TRUE(server);
    const auto dir = home / "appdata" / "TesmarSongManager" / "downloads";
    std::filesystem::create_directories(dir);
    writeFile(dir / "One_s1.mp3", "audio one");
    writeFile(dir / "Old_d2.mp3", "audio two");
    saveManifest({{"s1", {"s1", "One", kSourceTag}}, {"d2", {"d2", "Old", kSourceTag}}});

    answerWith(kTwoSongs);
    search("r1", "one");
    ASSERT_NE(deliveries.wait("r1"), "");
    DetailsTable details = loadDetails(dir.string());
    ASSERT_EQ(details.count("s1"), 1u);
    EXPECT_EQ(details.at("s1").artist, "Band");
    EXPECT_EQ(details.at("s1").duration_ms, 61500);
    EXPECT_EQ(details.at("s1").audio_url, std::string(kTestCDN) + "one.mp3");
    EXPECT_EQ(details.count("s2"), 0u) << "a song that is not downloaded gains nothing";

    resolve("o1", "d2", "Old", "Someone", "");
    ASSERT_NE(deliveries.wait("o1"), "");
    details = loadDetails(dir.string());
    ASSERT_EQ(details.count("d2"), 1u);
    EXPECT_EQ(details.at("d2").artist, "Someone");
    // A later look with other words changes nothing that is kept.
    resolve("o2", "d2", "Old", "Someone Else", "");
    ASSERT_NE(deliveries.wait("o2"), "");
    EXPECT_EQ(loadDetails(dir.string()).at("d2").artist, "Someone");
}

}  // namespace
