// Song and playlist downloads against a fake file store on 127.0.0.1, into a real temporary downloads folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "debug.h"
#include "downloads.h"
#include "fakeserver.h"
#include "json.h"
#include "storetest.h"
#include "testutil.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
    return bytes;
}

// A gate that handlers of the fake store wait on, so a test can hold downloads in flight.
class Gate {
public:
    void wait() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    bool waitForWaiters(int n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return waiting_ >= n; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    bool open_ = false;
};

// Collects deliveries from download threads.
struct Deliveries {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> items;

    DownloadDelivery func() {
        return [this](const std::string& reqID, const std::string& payload) {
            std::lock_guard lock(mutex);
            items.emplace_back(reqID, payload);
        };
    }
    std::vector<std::string> payloads(const std::string& reqID) {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& [id, p] : items) {
            if (id == reqID) out.push_back(p);
        }
        return out;
    }
    // Waits until reqID's deliveries end with a final one (anything but a progress object).
    std::vector<std::string> waitFinal(const std::string& reqID) {
        EXPECT_TRUE(waitFor([&] {
            auto p = payloads(reqID);
            return !p.empty() && p.back().rfind("{\"done\"", 0) != 0;
        })) << "no final delivery for " << reqID;
        return payloads(reqID);
    }
};

class DownloadsTest : public ::testing::Test {
protected:
    TempDir home;
    ScopedEnv appData{"LOCALAPPDATA", home.path().string()};
    ScopedEnv noProxy1{"HTTP_PROXY", std::nullopt};
    ScopedEnv noProxy2{"http_proxy", std::nullopt};
    fs::path dir = home / "TesmarSongManager" / "downloads";
    const std::string song = randomBytes(700 * 1024 + 13, 7);
    Gate gate;
    FakeServer store{[this](const FakeRequest& r) { return answer(r); }};

    ~DownloadsTest() override { gate.open(); }

    FakeResponse answer(const FakeRequest& r) {
        if (r.path == "/song.mp3" || r.path == "/other.mp3") return FakeResponse::text(200, song, "audio/mpeg");
        if (r.path == "/held.mp3") {
            gate.wait();
            return FakeResponse::text(200, song, "audio/mpeg");
        }
        if (r.path == "/drop.mp3") {
            FakeResponse res = FakeResponse::text(200, song, "audio/mpeg");
            res.dropAfter = 100 * 1024;
            return res;
        }
        if (r.path == "/trickle.mp3") {
            FakeResponse res = FakeResponse::text(200, song, "audio/mpeg");
            res.trickleBytes = 1024;
            res.trickleEvery = 50ms;
            return res;
        }
        if (r.path == "/hang.mp3") {
            FakeResponse res;
            res.hang = true;
            return res;
        }
        if (r.path == "/redirect.mp3") return FakeResponse::redirect("/song.mp3");
        if (r.path == "/error.mp3") return FakeResponse::text(500, "broken");
        return FakeResponse::text(404, "no such file");
    }

    Track track(const std::string& id, const std::string& title, const std::string& path) {
        Track t;
        t.id = id;
        t.title = title;
        t.artist = "Artist";
        if (!path.empty()) t.audio_url = store.baseUrl() + path;
        return t;
    }
    std::vector<std::string> folder() {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    static Result<void> download(const Track& t, std::chrono::milliseconds limit = 60s) {
        return downloadSong(std::chrono::steady_clock::now() + limit, t);
    }
    // The log's lines without their time stamps.
    static std::vector<std::string> logLines() {
        std::vector<std::string> lines;
        std::istringstream text(readFile(debugLogPath()));
        for (std::string line; std::getline(text, line);) lines.push_back(line.size() > 11 ? line.substr(11) : line);
        return lines;
    }
};

TEST_F(DownloadsTest, SavesTheFileAndRecordsIt) {
    auto r = download(track("7", "A/B", "/song.mp3"));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(folder(), (std::vector<std::string>{"A_B_7.mp3", "downloads.json"}));
    EXPECT_EQ(readFile(dir / "A_B_7.mp3"), song);
    const auto m = loadManifest();
    ASSERT_EQ(m.count("7"), 1u);
    EXPECT_EQ(m.at("7").id, "7");
    EXPECT_EQ(m.at("7").title, "A/B");
    EXPECT_EQ(m.at("7").source, "tesmar2");

    ASSERT_EQ(store.requestCount(), 1u);
    const FakeRequest req = store.requests().front();
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.header("user-agent"), "TesmarSongManager/2.2");
    EXPECT_EQ(req.header("authorization"), "") << "no credentials go to the file store";

    EXPECT_EQ(downloadedFilePathForCurrentSource("7"), (dir / "A_B_7.mp3").string());
    EXPECT_EQ(bridgeIsDownloaded("7"), "{\"downloaded\":true}");
    EXPECT_EQ(bridgeListDownloaded(), "{\"ids\":[\"7\"]}");
}

TEST_F(DownloadsTest, FollowsRedirects) {
    auto r = download(track("r", "Moved", "/redirect.mp3"));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(readFile(dir / "Moved_r.mp3"), song);
}

TEST_F(DownloadsTest, RefusedBeforeAnyRequest) {
    struct Case {
        std::string id;
        std::string path;
        std::string message;  // all of them "invalid": input that can never be saved
    };
    const std::vector<Case> cases = {
        {"", "/song.mp3", "no track id"},
        {"../x", "/song.mp3", "this track can't be saved for offline play"},
        {"a\\b", "/song.mp3", "this track can't be saved for offline play"},
        {std::string("a\0b", 3), "/song.mp3", "this track can't be saved for offline play"},
        {"a\nb", "/song.mp3", "this track can't be saved for offline play"},
        {"tab\t", "/song.mp3", "this track can't be saved for offline play"},
        {"del\x7F", "/song.mp3", "this track can't be saved for offline play"},
        {"c1\xC2\x85", "/song.mp3", "this track can't be saved for offline play"},
        {"42", "", "this track can't be saved for offline play"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("id \"" + c.id + "\"");
        auto r = download(track(c.id, "Title", c.path));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message, c.message);
        EXPECT_EQ(r.error().code, kErrorInvalid);
    }
    EXPECT_EQ(store.requestCount(), 0u);
    EXPECT_EQ(folder(), std::vector<std::string>{});
}

TEST_F(DownloadsTest, AlreadyDownloadedSucceedsWithoutFetching) {
    writeFile(dir / "Old title_5.mp3", "kept bytes");
    saveManifest({{"5", {"5", "Old title", "tesmar2"}}});
    const std::string manifestBefore = readFile(dir / "downloads.json");
    auto r = download(track("5", "New title", "/song.mp3"));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(store.requestCount(), 0u);
    EXPECT_EQ(readFile(dir / "Old title_5.mp3"), "kept bytes");
    EXPECT_EQ(readFile(dir / "downloads.json"), manifestBefore);
}

TEST_F(DownloadsTest, FetchesAgainWhenTheFileIsGoneOrTheTagDiffers) {
    // An entry whose file was deleted, and a file whose entry has another source tag.
    writeFile(dir / "Theirs_6.mp3", "old");
    saveManifest({{"5", {"5", "Gone", "tesmar2"}}, {"6", {"6", "Theirs", "other"}}});
    EXPECT_EQ(bridgeIsDownloaded("5"), "{\"downloaded\":false}");
    ASSERT_TRUE(download(track("5", "Gone", "/song.mp3")));
    ASSERT_TRUE(download(track("6", "Theirs", "/song.mp3")));
    EXPECT_EQ(store.requestCount(), 2u);
    EXPECT_EQ(readFile(dir / "Theirs_6.mp3"), song);
    const auto m = loadManifest();
    EXPECT_EQ(m.at("5").source, "tesmar2");
    EXPECT_EQ(m.at("6").source, "tesmar2");
}

TEST_F(DownloadsTest, FailuresLeaveNothingBehind) {
    // A port that refuses connections: bind one, note it, close it.
    std::string closedURL;
    {
        FakeServer gone{[](const FakeRequest&) { return FakeResponse{}; }};
        closedURL = gone.baseUrl() + "/song.mp3";
    }
    struct Case {
        std::string name;
        std::string url;
        std::string prefix;
        std::chrono::milliseconds limit;
        std::string code;
    };
    const std::vector<Case> cases = {
        {"404", store.baseUrl() + "/missing.mp3", "download failed: status 404", 60s, "not_found"},
        {"500", store.baseUrl() + "/error.mp3", "download failed: status 500", 60s, "unreachable"},
        {"connection refused", closedURL, "download failed: ", 60s, "unreachable"},
        {"dropped mid-body", store.baseUrl() + "/drop.mp3", "download interrupted: ", 60s, "unreachable"},
        {"no headers within the limit", store.baseUrl() + "/hang.mp3", "download failed: ", 300ms, "timeout"},
        {"body slower than the limit", store.baseUrl() + "/trickle.mp3", "download interrupted: ", 500ms, "timeout"},
        {"not http", "ftp://127.0.0.1/x.mp3", "download failed: unsupported protocol scheme \"ftp\"", 60s,
         "invalid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Track t = track("9", "Song", "");
        t.audio_url = c.url;
        auto r = download(t, c.limit);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message.rfind(c.prefix, 0), 0u) << r.error().message;
        EXPECT_EQ(r.error().code, c.code) << r.error().message;
        EXPECT_EQ(folder(), std::vector<std::string>{}) << "no file, no partial file, no manifest";
    }
    // The status message is exact.
    Track t = track("9", "Song", "/missing.mp3");
    EXPECT_EQ(download(t).error().message, "download failed: status 404");
}

TEST_F(DownloadsTest, UnparsableURLGivesTheParsersMessage) {
    Track t = track("9", "Song", "");
    t.audio_url = "http://[::1";
    auto r = download(t);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message.rfind("parse \"http://[::1\": ", 0), 0u) << r.error().message;
    EXPECT_EQ(r.error().message.find("download failed"), std::string::npos);
    EXPECT_EQ(r.error().code, kErrorInvalid);
    EXPECT_EQ(store.requestCount(), 0u);
}

TEST_F(DownloadsTest, PartialFileThatCannotBeCreated) {
    fs::create_directories(dir / "Song_9.mp3.part");  // a folder where the partial file must go
    auto r = download(track("9", "Song", "/song.mp3"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message.rfind("create \"Song_9.mp3.part\": ", 0), 0u) << r.error().message;
    EXPECT_EQ(r.error().code, kErrorWriteFailed);
    EXPECT_EQ(folder(), std::vector<std::string>{"Song_9.mp3.part"});
    EXPECT_TRUE(loadManifest().empty());
}

TEST_F(DownloadsTest, FailedRenameRemovesThePartialFile) {
    fs::create_directories(dir / "Song_9.mp3" / "inside");  // a non-empty folder under the final name
    auto r = download(track("9", "Song", "/song.mp3"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message.rfind("rename \"Song_9.mp3.part\": ", 0), 0u) << r.error().message;
    EXPECT_EQ(r.error().code, kErrorWriteFailed);
    EXPECT_EQ(folder(), std::vector<std::string>{"Song_9.mp3"});
    EXPECT_TRUE(loadManifest().empty());
}

TEST_F(DownloadsTest, FullDiskEndsTheDownloadAsAWriteFailure) {
    Result<void> r;
    {
        FileSizeLimit full(100 * 1024);  // well under the song
        r = download(track("9", "Song", "/song.mp3"));
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message.rfind("download interrupted: write: ", 0), 0u) << r.error().message;
    EXPECT_EQ(r.error().code, kErrorWriteFailed);
    EXPECT_EQ(folder(), std::vector<std::string>{});
}

TEST_F(DownloadsTest, LeftoverPartialFileIsReused) {
    writeFile(dir / "Song_9.mp3.part", std::string(5 * 1024 * 1024, 'x'));  // longer than the song
    ASSERT_TRUE(download(track("9", "Song", "/song.mp3")));
    EXPECT_EQ(folder(), (std::vector<std::string>{"Song_9.mp3", "downloads.json"}));
    EXPECT_EQ(readFile(dir / "Song_9.mp3"), song);
}

TEST_F(DownloadsTest, SameSongTwiceAtOnce) {
    auto first = std::async(std::launch::async, [&] { return download(track("h", "Held", "/held.mp3")); });
    ASSERT_TRUE(gate.waitForWaiters(1));
    // The first is in flight: the second is answered at once, without waiting for it.
    auto second = download(track("h", "Held", "/held.mp3"));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message, "download already in progress");
    EXPECT_EQ(second.error().code, kErrorInProgress);
    gate.open();
    auto r = first.get();
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(store.requestCount(), 1u);
    EXPECT_EQ(readFile(dir / "Held_h.mp3"), song);
    // Once finished, the id has left the in-progress set and the song counts as downloaded.
    EXPECT_TRUE(download(track("h", "Held", "/held.mp3")));
    EXPECT_EQ(store.requestCount(), 1u);
}

TEST_F(DownloadsTest, TwoSongsFinishingTogetherAreBothRecorded) {
    constexpr int kSongs = 6;
    std::vector<std::future<Result<void>>> running;
    for (int i = 0; i < kSongs; ++i) {
        running.push_back(std::async(std::launch::async, [this, i] {
            return download(track("s" + std::to_string(i), "Song " + std::to_string(i), "/held.mp3"));
        }));
    }
    ASSERT_TRUE(gate.waitForWaiters(kSongs));
    gate.open();
    for (auto& f : running) {
        auto r = f.get();
        EXPECT_TRUE(r) << r.error().message;
    }
    const auto m = loadManifest();
    EXPECT_EQ(m.size(), static_cast<std::size_t>(kSongs));
    auto ids = listDownloadedIDs();
    ASSERT_TRUE(ids);
    EXPECT_EQ(ids->size(), static_cast<std::size_t>(kSongs));
}

TEST_F(DownloadsTest, DamagedManifestIsKeptBesideTheNewOne) {
    fs::create_directories(dir);
    const std::string damaged = "{\"1\":{\"id\":\"1\",\"title\":\"Old\",\"source\":\"tesmar2\"},\"2\":";
    writeFile(dir / "downloads.json", damaged);
    ASSERT_TRUE(download(track("3", "New", "/song.mp3")));
    EXPECT_EQ(readFile(dir / "downloads.json.damaged"), damaged);
    const auto m = loadManifest();
    EXPECT_EQ(m.size(), 1u);
    EXPECT_EQ(m.count("3"), 1u);
}

TEST_F(DownloadsTest, BridgeSongAnswers) {
    Deliveries d;
    bridgeDownloadSong("r1", "", d.func());
    bridgeDownloadSong("r2", "{not json", d.func());
    bridgeDownloadSong("r3", "{\"id\":\"42\",\"title\":\"No URL\"}", d.func());
    bridgeDownloadSong("r4", jsonCompact(trackToJson(track("7", "A/B", "/song.mp3"))), d.func());
    bridgeDownloadSong("r5", jsonCompact(trackToJson(track("8", "Gone", "/missing.mp3"))), d.func());
    EXPECT_EQ(d.waitFinal("r1"), std::vector<std::string>{R"({"error":"no track id","code":"invalid"})"});
    const auto bad = d.waitFinal("r2");
    ASSERT_EQ(bad.size(), 1u);
    EXPECT_EQ(bad[0].rfind("{\"error\":\"", 0), 0u) << bad[0];
    EXPECT_EQ(bad[0].substr(bad[0].rfind(',')), R"(,"code":"invalid"})") << bad[0];
    EXPECT_EQ(d.waitFinal("r3"),
              std::vector<std::string>{R"({"error":"this track can't be saved for offline play","code":"invalid"})"});
    EXPECT_EQ(d.waitFinal("r4"), std::vector<std::string>{"{\"ok\":\"1\"}"});
    EXPECT_EQ(d.waitFinal("r5"), std::vector<std::string>{R"({"error":"download failed: status 404","code":"not_found"})"});
    EXPECT_EQ(readFile(dir / "A_B_7.mp3"), song);

    // Each failure is logged once with its own message, which the page may not show.
    auto lines = logLines();
    std::sort(lines.begin(), lines.end());
    ASSERT_EQ(lines.size(), 4u) << readFile(debugLogPath());
    EXPECT_EQ(lines[0], R"(download: FAILED reqID=r1: "no track id")");
    EXPECT_EQ(lines[1].rfind(R"(download: FAILED reqID=r2: "json: )", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], R"(download: FAILED reqID=r3 id="42": "this track can't be saved for offline play")");
    EXPECT_EQ(lines[3], R"(download: FAILED reqID=r5 id="8": "download failed: status 404")");
}

TEST_F(DownloadsTest, BridgePlaylistWalk) {
    // Written before: the third track is already downloaded.
    writeFile(dir / "Three_3.mp3", "done before");
    saveManifest({{"3", {"3", "Three", "tesmar2"}}});
    std::vector<Track> list = {track("1", "One", "/song.mp3"), track("2", "Two", ""), track("3", "Three", "/song.mp3")};
    Deliveries d;
    bridgeDownloadPlaylist("p1", jsonCompact(tracksToJson(list)), d.func());
    EXPECT_EQ(d.waitFinal("p1"),
              (std::vector<std::string>{R"({"done":1,"total":3,"failed":0})", R"({"ok":"1","failed":0})"}));

    // A failing song is counted in its progress delivery and the walk goes on; a repeated song is fetched once.
    list = {track("4", "Four", "/missing.mp3"), track("5", "Five", "/other.mp3"), track("5", "Five", "/other.mp3"),
            track("6", "Six", "/drop.mp3")};
    bridgeDownloadPlaylist("p2", jsonCompact(tracksToJson(list)), d.func());
    EXPECT_EQ(d.waitFinal("p2"),
              (std::vector<std::string>{R"({"done":1,"total":4,"failed":1})", R"({"done":2,"total":4,"failed":1})",
                                        R"({"done":4,"total":4,"failed":2})", R"({"ok":"1","failed":2})"}));
    EXPECT_EQ(readFile(dir / "Five_5.mp3"), song);
    EXPECT_EQ(folder(), (std::vector<std::string>{"Five_5.mp3", "One_1.mp3", "Three_3.mp3", "downloads.json"}));
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 2u) << readFile(debugLogPath());
    EXPECT_EQ(lines[0], R"(download: FAILED reqID=p2 id="4": "download failed: status 404")");
    EXPECT_EQ(lines[1].rfind(R"(download: FAILED reqID=p2 id="6": "download interrupted: )", 0), 0u) << lines[1];

    bridgeDownloadPlaylist("p3", "", d.func());
    bridgeDownloadPlaylist("p4", "[]", d.func());
    bridgeDownloadPlaylist("p5", "{\"id\":\"1\"}", d.func());
    EXPECT_EQ(d.waitFinal("p3"), std::vector<std::string>{R"({"ok":"1","failed":0})"});
    EXPECT_EQ(d.waitFinal("p4"), std::vector<std::string>{R"({"ok":"1","failed":0})"});
    const auto notList = d.waitFinal("p5");
    ASSERT_EQ(notList.size(), 1u);
    EXPECT_EQ(notList[0].rfind("{\"error\":", 0), 0u) << notList[0];
    EXPECT_EQ(notList[0].substr(notList[0].rfind(',')), R"(,"code":"invalid"})") << notList[0];
}

TEST_F(DownloadsTest, SamePlaylistTwiceAtOnceIsRefusedUntilTheFirstEnds) {
    const std::vector<Track> list = {track("1", "One", "/song.mp3"), track("h", "Held", "/held.mp3")};
    const std::string text = jsonCompact(tracksToJson(list));
    Deliveries d;
    bridgeDownloadPlaylist("first", text, d.func());
    ASSERT_TRUE(gate.waitForWaiters(1));

    // The same ids in the same order: one answer at once, while the first still waits on its second song.
    bridgeDownloadPlaylist("again", text, d.func());
    EXPECT_EQ(d.waitFinal("again"),
              std::vector<std::string>{R"({"error":"download already in progress","code":"in_progress"})"});
    EXPECT_EQ(d.payloads("first"), std::vector<std::string>{R"({"done":1,"total":2,"failed":0})"});

    // Another order is another list: it walks, and finds its songs done or under way.
    bridgeDownloadPlaylist("reordered", jsonCompact(tracksToJson({list[1], list[0]})), d.func());
    EXPECT_EQ(d.waitFinal("reordered"),
              (std::vector<std::string>{R"({"done":1,"total":2,"failed":1})", R"({"ok":"1","failed":1})"}));

    gate.open();
    EXPECT_EQ(d.waitFinal("first"),
              (std::vector<std::string>{R"({"done":1,"total":2,"failed":0})", R"({"done":2,"total":2,"failed":0})",
                                        R"({"ok":"1","failed":0})"}));
    // Once the first has ended, the same list is welcome again (and has nothing left to fetch).
    bridgeDownloadPlaylist("later", text, d.func());
    EXPECT_EQ(d.waitFinal("later"), std::vector<std::string>{R"({"ok":"1","failed":0})"});
    EXPECT_EQ(store.requestCount(), 2u);
}

TEST_F(DownloadsTest, PlaylistSongAlreadyInProgressStillReportsProgress) {
    Deliveries d;
    auto held = std::async(std::launch::async, [&] { return download(track("h", "Held", "/held.mp3")); });
    ASSERT_TRUE(gate.waitForWaiters(1));
    bridgeDownloadPlaylist("p", jsonCompact(tracksToJson({track("h", "Held", "/held.mp3")})), d.func());
    // This walk did not get the song: it counts as failed here, whatever becomes of the other download.
    EXPECT_EQ(d.waitFinal("p"),
              (std::vector<std::string>{R"({"done":1,"total":1,"failed":1})", R"({"ok":"1","failed":1})"}));
    gate.open();
    EXPECT_TRUE(held.get());
}

TEST_F(DownloadsTest, ListAndIsDownloadedWithNothingDownloaded) {
    EXPECT_EQ(bridgeListDownloaded(), "{\"ids\":null}");
    EXPECT_EQ(bridgeIsDownloaded(""), "{\"downloaded\":false}");
    EXPECT_EQ(bridgeIsDownloaded("7"), "{\"downloaded\":false}");
}

}  // namespace
