// Song and playlist downloads against a fake file store on 127.0.0.1, into a real temporary downloads folder;
// their bindings called as the page calls them, over a real runner.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <stop_token>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bridgetest.h"
#include "debug.h"
#include "details.h"
#include "downloads.h"
#include "fakeserver.h"
#include "json.h"
#include "lookups.h"
#include "manifest.h"
#include "storetest.h"
#include "testutil.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A gate that handlers of the fake store wait on, so a test can hold downloads in flight.
class Gate {
public:
    // The handler counts itself in before it blocks, so a test can tell that a request has
    // arrived. Arrivals and the opening share one condition variable, so both sides use
    // notify_all: notify_one could wake another held handler instead of the test. Once the gate is
    // open, a later caller passes straight through.
    void wait() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    // Returns false after ten seconds, so a request that never arrives fails the test instead of
    // hanging it. The count may exceed n, hence the comparison with >=.
    bool waitForWaiters(int n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return waiting_ >= n; });
    }
    // A latch: no method sets the flag back, so one call frees the handlers waiting now and those
    // that come later. Opening it twice is harmless.
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    // Counts arrivals over the gate's whole life and does not go down when a handler leaves.
    int waiting_ = 0;
    bool open_ = false;
};

// Fixture that gives each test its own home folder, fake store and bridge. Member order matters:
// the environment and the two paths are built from home, and the store's handler reads the song,
// the cover and the gate, so these must exist before the store starts and outlive it on the way
// down.
class DownloadsTest : public ::testing::Test {
protected:
    TempDir home;
    ScopedEnv appData{"LOCALAPPDATA", home.path().string()};
    // Both spellings are cleared, so a proxy configured on the machine can't come between the
    // downloads and the store on 127.0.0.1.
    ScopedEnv noProxy1{"HTTP_PROXY", std::nullopt};
    ScopedEnv noProxy2{"http_proxy", std::nullopt};
    fs::path dir = home / "TesmarSongManager" / "downloads";
    fs::path lib = home / "TesmarSongManager" / "library";  // the songs' details and kept covers
    // 700 * 1024 + 13 = 716813 bytes: well past the 100 KiB at which some tests cut the transfer
    // or the disk, and not a whole number of KiB, so a lost or padded last block shows up when the
    // bytes are compared.
    const std::string song = randomBytes(700 * 1024 + 13, 7);
    // Starts with the real eight-byte PNG signature, so code that looks at the content takes it
    // for an image; 3008 bytes in all.
    const std::string coverPng = std::string("\x89PNG\r\n\x1A\n", 8) + randomBytes(3000, 9);
    Gate gate;
    FakeServer store{[this](const FakeRequest& r) { return answer(r); }};

    // Last, so its runner stops (and joins its jobs) before the store and the folder go.
    BridgeHarness bridge;

    // The body runs before any member is destroyed. A test that ended early may leave a handler
    // blocked in the gate, and tearing down the bridge and the store would then wait on it.
    ~DownloadsTest() override { gate.open(); }

    // Calls an asynchronous binding; it answers "ok" at once.
    void start(const std::string& name, const std::string& reqID, const std::string& argument) {
        // A binding returns JSON text, so the plain word ok arrives with its quotes. The real
        // result comes later as a delivery under reqID.
        EXPECT_EQ(bridge.call(name, {reqID, argument}), "\"ok\"") << name << " " << reqID;
    }
    // The text a quick binding answers with.
    std::string quickAnswer(const std::string& name, const std::vector<std::string>& args = {}) {
        // The answer is JSON wrapped in a JSON string, so one parse takes off the outer quoting
        // and leaves text such as {"ids":null} to compare exactly. Anything that isn't a string
        // becomes "not text", which matches no expected answer.
        auto text = jsonParse(bridge.call(name, args));
        return text && text->is_string() ? text->get<std::string>() : "not text";
    }
    // What reqID has delivered so far, in order.
    std::vector<std::string> payloads(const std::string& reqID) {
        std::vector<std::string> out;
        for (const auto& d : bridge.deliveries.all(reqID)) out.push_back(d.payload);
        return out;
    }
    // What reqID delivered up to its final payload, once that came: every one before it a progress report.
    std::vector<std::string> waitFinal(const std::string& reqID) {
        // Blocks until the final delivery, so the list read afterwards is complete and can be
        // compared as a whole.
        EXPECT_NE(bridge.deliveries.wait(reqID), "") << "no final delivery for " << reqID;
        const auto all = bridge.deliveries.all(reqID);
        // Written as i + 1 < size because size() - 1 would wrap around to a huge number if nothing
        // had been delivered. The last delivery is left out, being the final one.
        for (std::size_t i = 0; i + 1 < all.size(); ++i) {
            EXPECT_EQ(all[i].kind, DeliveryKind::Progress) << reqID << " delivery " << i << ": " << all[i].payload;
        }
        return payloads(reqID);
    }

    // Maps each path to one way a file store can behave. Several requests may be in here at once,
    // as when six songs are held together; the song and the cover are const and the gate has its
    // own lock, so no further locking is needed.
    FakeResponse answer(const FakeRequest& r) {
        if (r.path == "/song.mp3" || r.path == "/other.mp3") return FakeResponse::text(200, song, "audio/mpeg");
        if (r.path == "/held.mp3") {
            // Nothing has been sent at this point, so the client is still waiting for the headers
            // while the gate is shut.
            gate.wait();
            return FakeResponse::text(200, song, "audio/mpeg");
        }
        if (r.path == "/drop.mp3") {
            FakeResponse res = FakeResponse::text(200, song, "audio/mpeg");
            // The connection ends after 102400 of the 716813 bytes, so the failure falls in the
            // body, after a good status.
            res.dropAfter = 100 * 1024;
            return res;
        }
        if (r.path == "/trickle.mp3") {
            FakeResponse res = FakeResponse::text(200, song, "audio/mpeg");
            // 716813 bytes in pieces of 1024 make 701 pieces; at 50 ms each the body takes about
            // 35 seconds. That is far over the 500 ms limit of one test, yet inside the usual 60
            // seconds, so a stop can be told apart from a timeout.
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
        if (r.path == "/cover.png") return FakeResponse::text(200, coverPng, "image/png");
        // The type claims an image while the body is a page, so a check that trusted the header
        // alone would keep it.
        if (r.path == "/cover.html") return FakeResponse::text(200, "<html><script>x()</script></html>", "image/png");
        // Begins as a valid PNG, so its size is the one thing that can rule it out.
        if (r.path == "/huge.png") return FakeResponse::text(200, coverPng + std::string(5 * 1024 * 1024, 'x'), "image/png");
        if (r.path == "/error.mp3") return FakeResponse::text(500, "broken");
        // Paths such as /missing.mp3 and /missing.png are not listed above, and so get their 404
        // here.
        return FakeResponse::text(404, "no such file");
    }

    Track track(const std::string& id, const std::string& title, const std::string& path) {
        Track t;
        t.id = id;
        t.title = title;
        t.artist = "Artist";
        // An empty path leaves audio_url unset. Tests use that for a song without a file, or fill
        // in a URL of their own afterwards.
        if (!path.empty()) t.audio_url = store.baseUrl() + path;
        return t;
    }
    std::vector<std::string> folder() {
        std::vector<std::string> names;
        std::error_code ec;
        // With the error_code form a missing folder yields no entries instead of throwing, so
        // "nothing was created" and "the folder is empty" both read as an empty list.
        for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
        // Directory order is unspecified. The sort compares bytes, so capitals come first:
        // "A_B_7.mp3" stands before "downloads.json".
        std::sort(names.begin(), names.end());
        return names;
    }
    static Result<void> download(const Track& t, std::chrono::milliseconds limit = 60s) {
        // The limit becomes one absolute deadline, counted from this call and covering headers and
        // body together.
        return downloadSong(std::chrono::steady_clock::now() + limit, t);
    }
    static Result<void> download(const Track& t, std::stop_token stop) {
        return downloadSong(std::chrono::steady_clock::now() + 60s, t, stop);
    }
    // The log's lines without their time stamps.
    static std::vector<std::string> logLines() {
        std::vector<std::string> lines;
        std::istringstream text(readFile(debugLogPath()));
        // Cuts the first 11 characters, the width of the stamp. A shorter line is kept whole,
        // since substr would throw if asked to start past the end.
        for (std::string line; std::getline(text, line);) lines.push_back(line.size() > 11 ? line.substr(11) : line);
        return lines;
    }
};

TEST_F(DownloadsTest, SavesTheFileAndRecordsIt) {
    // The slash can't stand in a file name, so it becomes an underscore and the id is appended,
    // giving "A_B_7.mp3". The manifest keeps the title as it was.
    auto r = download(track("7", "A/B", "/song.mp3"));
    ASSERT_TRUE(r) << r.error().message;
    // The exact listing also shows that no ".part" file is left after a success.
    EXPECT_EQ(folder(), (std::vector<std::string>{"A_B_7.mp3", "downloads.json"}));
    EXPECT_EQ(readFile(dir / "A_B_7.mp3"), song);
    const auto m = loadManifest();
    ASSERT_EQ(m.count("7"), 1u);
    EXPECT_EQ(m.at("7").id, "7");
    EXPECT_EQ(m.at("7").title, "A/B");
    EXPECT_EQ(m.at("7").source, "tesmar2");

    // The track has no cover, so the song itself is the one request expected.
    ASSERT_EQ(store.requestCount(), 1u);
    const FakeRequest req = store.requests().front();
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.header("user-agent"), "TesmarSongManager/2.2");
    EXPECT_EQ(req.header("authorization"), "") << "no credentials go to the file store";

    EXPECT_EQ(downloadedFilePathForCurrentSource("7"), (dir / "A_B_7.mp3").string());
    EXPECT_EQ(quickAnswer("mIsDownloaded", {"7"}), "{\"downloaded\":true}");
    EXPECT_EQ(quickAnswer("mListDownloaded"), "{\"ids\":[\"7\"]}");
}

TEST_F(DownloadsTest, FollowsRedirects) {
    auto r = download(track("r", "Moved", "/redirect.mp3"));
    ASSERT_TRUE(r) << r.error().message;
    // The name comes from the track's title and id, not from the address the redirect led to.
    EXPECT_EQ(readFile(dir / "Moved_r.mp3"), song);
}

TEST_F(DownloadsTest, RefusedBeforeAnyRequest) {
    struct Case {
        std::string id;
        std::string path;
        std::string message;  // all of them "invalid": input that can never be saved
    };
    // The explicit length 3 keeps the zero byte inside the id; a plain literal would end at "a".
    // The bytes C2 85 are the UTF-8 form of U+0085, a control character above ASCII, so a check of
    // single bytes below 0x20 would miss it. The last case has a usable id and lacks the URL
    // instead.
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
    // Checked once after the loop, so it covers all the cases: a refusal must come before the
    // network or the folder is touched.
    EXPECT_EQ(store.requestCount(), 0u);
    EXPECT_EQ(folder(), std::vector<std::string>{});
}

TEST_F(DownloadsTest, AlreadyDownloadedSucceedsWithoutFetching) {
    writeFile(dir / "Old title_5.mp3", "kept bytes");
    // The file name is derived from the recorded title and id, so this entry stands for "Old
    // title_5.mp3".
    saveManifest({{"5", {"5", "Old title", "tesmar2"}}});
    const std::string manifestBefore = readFile(dir / "downloads.json");
    // The id decides. A changed title neither fetches the song again nor renames the file, and the
    // entry isn't rewritten with the new title, as the byte comparison below shows.
    auto r = download(track("5", "New title", "/song.mp3"));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(store.requestCount(), 0u);
    EXPECT_EQ(readFile(dir / "Old title_5.mp3"), "kept bytes");
    EXPECT_EQ(readFile(dir / "downloads.json"), manifestBefore);
}

TEST_F(DownloadsTest, FetchesAgainWhenTheFileIsGoneOrTheTagDiffers) {
    // An entry whose file was deleted, and a file whose entry has another source tag.
    writeFile(dir / "Theirs_6.mp3", "old");
    // Song 5 has the right tag and no file; song 6 has a file and the wrong tag. Either lack is
    // enough for a new fetch.
    saveManifest({{"5", {"5", "Gone", "tesmar2"}}, {"6", {"6", "Theirs", "other"}}});
    EXPECT_EQ(quickAnswer("mIsDownloaded", {"5"}), "{\"downloaded\":false}");
    ASSERT_TRUE(download(track("5", "Gone", "/song.mp3")));
    ASSERT_TRUE(download(track("6", "Theirs", "/song.mp3")));
    EXPECT_EQ(store.requestCount(), 2u);
    // The bytes of the old file are replaced under the same name.
    EXPECT_EQ(readFile(dir / "Theirs_6.mp3"), song);
    const auto m = loadManifest();
    EXPECT_EQ(m.at("5").source, "tesmar2");
    EXPECT_EQ(m.at("6").source, "tesmar2");
}

TEST_F(DownloadsTest, FailuresLeaveNothingBehind) {
    // A port that refuses connections: bind one, note it, close it.
    std::string closedURL;
    {
        // The server is destroyed at the closing brace, which frees its port; the URL copied out
        // then points at an address where nobody listens.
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
    // The prefix tells where the transfer broke: "download failed" before the body begins,
    // "download interrupted" once it is running. The two timeouts show this: /hang.mp3 sends no
    // headers in 300 ms, while /trickle.mp3 has sent about ten pieces when its 500 ms are over.
    // The code tells the kind of failure apart from its place.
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
        // rfind with position 0 can match only at the very start, so this is a "starts with" test.
        // The rest of a message may hold system text that differs between machines.
        EXPECT_EQ(r.error().message.rfind(c.prefix, 0), 0u) << r.error().message;
        EXPECT_EQ(r.error().code, c.code) << r.error().message;
        // The cases share one id and title, so something left by one of them would show up here or
        // in a later case.
        EXPECT_EQ(folder(), std::vector<std::string>{}) << "no file, no partial file, no manifest";
    }
    // The status message is exact.
    Track t = track("9", "Song", "/missing.mp3");
    EXPECT_EQ(download(t).error().message, "download failed: status 404");
}

TEST_F(DownloadsTest, UnparsableURLGivesTheParsersMessage) {
    Track t = track("9", "Song", "");
    // The bracket that opens the IPv6 address is not closed, so the URL fails in the parser,
    // before there is a connection to speak of.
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
    // The folder that was in the way is still there: cleaning up after the failure must not remove
    // what the download didn't create.
    EXPECT_EQ(folder(), std::vector<std::string>{"Song_9.mp3.part"});
    EXPECT_TRUE(loadManifest().empty());
}

TEST_F(DownloadsTest, FailedRenameRemovesThePartialFile) {
    // A file can't be renamed over a folder with something in it, so the transfer succeeds and the
    // last step fails.
    fs::create_directories(dir / "Song_9.mp3" / "inside");  // a non-empty folder under the final name
    auto r = download(track("9", "Song", "/song.mp3"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message.rfind("rename \"Song_9.mp3.part\": ", 0), 0u) << r.error().message;
    EXPECT_EQ(r.error().code, kErrorWriteFailed);
    // The fully written partial file is gone, while the obstacle is left alone.
    EXPECT_EQ(folder(), std::vector<std::string>{"Song_9.mp3"});
    EXPECT_TRUE(loadManifest().empty());
}

TEST_F(DownloadsTest, FullDiskEndsTheDownloadAsAWriteFailure) {
    Result<void> r;
    {
        // The limit of 102400 bytes makes a write fail partway through the 716813. The inner block
        // lifts it before the checks, so it can't affect what they read or print.
        FileSizeLimit full(100 * 1024);  // well under the song
        r = download(track("9", "Song", "/song.mp3"));
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message.rfind("download interrupted: write: ", 0), 0u) << r.error().message;
    EXPECT_EQ(r.error().code, kErrorWriteFailed);
    EXPECT_EQ(folder(), std::vector<std::string>{});
}

TEST_F(DownloadsTest, LeftoverPartialFileIsReused) {
    // 5 MiB is longer than the song, so writing over it without cutting it first would leave a
    // tail of x bytes. The comparison below would catch that.
    writeFile(dir / "Song_9.mp3.part", std::string(5 * 1024 * 1024, 'x'));  // longer than the song
    ASSERT_TRUE(download(track("9", "Song", "/song.mp3")));
    EXPECT_EQ(folder(), (std::vector<std::string>{"Song_9.mp3", "downloads.json"}));
    EXPECT_EQ(readFile(dir / "Song_9.mp3"), song);
}

TEST_F(DownloadsTest, SameSongTwiceAtOnce) {
    auto first = std::async(std::launch::async, [&] { return download(track("h", "Held", "/held.mp3")); });
    // Without this wait the second call could come first and be the one that is held. A handler in
    // the gate proves that the first call has claimed the song and reached the store.
    ASSERT_TRUE(gate.waitForWaiters(1));
    // The first is in flight: the second is answered at once, without waiting for it.
    auto second = download(track("h", "Held", "/held.mp3"));
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message, "download already in progress");
    EXPECT_EQ(second.error().code, kErrorInProgress);
    gate.open();
    auto r = first.get();
    ASSERT_TRUE(r) << r.error().message;
    // The refused call must not have asked the store for anything.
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
            // Each song has its own id, so none of the six is refused as already in progress, and
            // each gets its own file.
            return download(track("s" + std::to_string(i), "Song " + std::to_string(i), "/held.mp3"));
        }));
    }
    // With all six held before the gate opens, their endings fall close together. Each one reads
    // the manifest, adds its entry and writes it back; if two did so at the same time, one entry
    // would be lost and the count would fall below six.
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
    // Cut off in the middle of the second entry, so the text as a whole is not valid JSON.
    const std::string damaged = "{\"1\":{\"id\":\"1\",\"title\":\"Old\",\"source\":\"tesmar2\"},\"2\":";
    writeFile(dir / "downloads.json", damaged);
    ASSERT_TRUE(download(track("3", "New", "/song.mp3")));
    EXPECT_EQ(readFile(dir / "downloads.json.damaged"), damaged);
    const auto m = loadManifest();
    // The first entry is whole in the damaged text, yet it isn't carried over; it survives in the
    // copy kept beside the manifest.
    EXPECT_EQ(m.size(), 1u);
    EXPECT_EQ(m.count("3"), 1u);
}

TEST_F(DownloadsTest, BridgeSongAnswers) {
    // The jobs run on the runner and may finish in any order, so each answer is awaited by its own
    // reqID. An empty argument is answered like a song without an id, not as a JSON error.
    start("mDownloadSong", "r1", "");
    start("mDownloadSong", "r2", "{not json");
    start("mDownloadSong", "r3", "{\"id\":\"42\",\"title\":\"No URL\"}");
    start("mDownloadSong", "r4", jsonCompact(trackToJson(track("7", "A/B", "/song.mp3"))));
    start("mDownloadSong", "r5", jsonCompact(trackToJson(track("8", "Gone", "/missing.mp3"))));
    EXPECT_EQ(waitFinal("r1"), std::vector<std::string>{R"({"error":"no track id","code":"invalid"})"});
    const auto bad = waitFinal("r2");
    ASSERT_EQ(bad.size(), 1u);
    EXPECT_EQ(bad[0].rfind("{\"error\":\"", 0), 0u) << bad[0];
    // The parser's wording isn't fixed here, so only the two ends are checked. The last comma is
    // the one before the code field, whatever commas the message holds.
    EXPECT_EQ(bad[0].substr(bad[0].rfind(',')), R"(,"code":"invalid"})") << bad[0];
    EXPECT_EQ(waitFinal("r3"),
              std::vector<std::string>{R"({"error":"this track can't be saved for offline play","code":"invalid"})"});
    EXPECT_EQ(waitFinal("r4"), std::vector<std::string>{"{\"ok\":\"1\"}"});
    EXPECT_EQ(waitFinal("r5"), std::vector<std::string>{R"({"error":"download failed: status 404","code":"not_found"})"});
    EXPECT_EQ(readFile(dir / "A_B_7.mp3"), song);

    // Each failure is logged once with its own message, which the page may not show.
    auto lines = logLines();
    // Lines may be written in any order. They share the same beginning up to the request number,
    // so sorting puts them in the order r1, r2, r3, r5; the successful r4 logs nothing.
    std::sort(lines.begin(), lines.end());
    ASSERT_EQ(lines.size(), 4u) << readFile(debugLogPath());
    EXPECT_EQ(lines[0], R"(download: FAILED reqID=r1: "no track id")");
    // No id appears in the lines for r1 and r2, because no id could be read from their arguments.
    EXPECT_EQ(lines[1].rfind(R"(download: FAILED reqID=r2: "json: )", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], R"(download: FAILED reqID=r3 id="42": "this track can't be saved for offline play")");
    EXPECT_EQ(lines[3], R"(download: FAILED reqID=r5 id="8": "download failed: status 404")");
}

TEST_F(DownloadsTest, BridgePlaylistWalk) {
    // Written before: the third track is already downloaded.
    writeFile(dir / "Three_3.mp3", "done before");
    saveManifest({{"3", {"3", "Three", "tesmar2"}}});
    // Track 2 has no URL and track 3 is already saved. Both count towards the total of 3, but
    // neither gives a progress report or counts as failed, so the walk delivers one report and
    // then its final answer.
    std::vector<Track> list = {track("1", "One", "/song.mp3"), track("2", "Two", ""), track("3", "Three", "/song.mp3")};
    start("mDownloadPlaylist", "p1", jsonCompact(tracksToJson(list)));
    EXPECT_EQ(waitFinal("p1"),
              (std::vector<std::string>{R"({"done":1,"total":3,"failed":0})", R"({"ok":"1","failed":0})"}));

    // A failing song is counted in its progress delivery and the walk goes on; a repeated song is fetched once.
    list = {track("4", "Four", "/missing.mp3"), track("5", "Five", "/other.mp3"), track("5", "Five", "/other.mp3"),
            track("6", "Six", "/drop.mp3")};
    start("mDownloadPlaylist", "p2", jsonCompact(tracksToJson(list)));
    // "done" is the position in the list, not the number saved. Four fails (1, failed 1), Five is
    // fetched (2), the repeated Five passes silently as position 3, and Six breaks off (4, failed
    // 2). Failed songs don't make the walk an error, so the final answer is still ok.
    EXPECT_EQ(waitFinal("p2"),
              (std::vector<std::string>{R"({"done":1,"total":4,"failed":1})", R"({"done":2,"total":4,"failed":1})",
                                        R"({"done":4,"total":4,"failed":2})", R"({"ok":"1","failed":2})"}));
    EXPECT_EQ(readFile(dir / "Five_5.mp3"), song);
    EXPECT_EQ(folder(), (std::vector<std::string>{"Five_5.mp3", "One_1.mp3", "Three_3.mp3", "downloads.json"}));
    const auto lines = logLines();
    // One line per failed song. Two, which had no URL, was passed over in the first walk without a
    // line.
    ASSERT_EQ(lines.size(), 2u) << readFile(debugLogPath());
    EXPECT_EQ(lines[0], R"(download: FAILED reqID=p2 id="4": "download failed: status 404")");
    EXPECT_EQ(lines[1].rfind(R"(download: FAILED reqID=p2 id="6": "download interrupted: )", 0), 0u) << lines[1];

    // An empty argument and an empty list are both a finished walk with nothing to do. A single
    // object is refused, since it isn't a list.
    start("mDownloadPlaylist", "p3", "");
    start("mDownloadPlaylist", "p4", "[]");
    start("mDownloadPlaylist", "p5", "{\"id\":\"1\"}");
    EXPECT_EQ(waitFinal("p3"), std::vector<std::string>{R"({"ok":"1","failed":0})"});
    EXPECT_EQ(waitFinal("p4"), std::vector<std::string>{R"({"ok":"1","failed":0})"});
    const auto notList = waitFinal("p5");
    ASSERT_EQ(notList.size(), 1u);
    EXPECT_EQ(notList[0].rfind("{\"error\":", 0), 0u) << notList[0];
    EXPECT_EQ(notList[0].substr(notList[0].rfind(',')), R"(,"code":"invalid"})") << notList[0];
}

TEST_F(DownloadsTest, SamePlaylistTwiceAtOnceIsRefusedUntilTheFirstEnds) {
    const std::vector<Track> list = {track("1", "One", "/song.mp3"), track("h", "Held", "/held.mp3")};
    const std::string text = jsonCompact(tracksToJson(list));
    start("mDownloadPlaylist", "first", text);
    // The walk goes song by song, so a request in the gate means that song 1 is finished and
    // reported, and song h is under way.
    ASSERT_TRUE(gate.waitForWaiters(1));

    // The same ids in the same order: one answer at once, while the first still waits on its second song.
    start("mDownloadPlaylist", "again", text);
    EXPECT_EQ(waitFinal("again"),
              std::vector<std::string>{R"({"error":"download already in progress","code":"in_progress"})"});
    EXPECT_EQ(payloads("first"), std::vector<std::string>{R"({"done":1,"total":2,"failed":0})"});

    // Another order is another list: it walks, and finds its songs done or under way.
    start("mDownloadPlaylist", "reordered", jsonCompact(tracksToJson({list[1], list[0]})));
    EXPECT_EQ(waitFinal("reordered"),
              (std::vector<std::string>{R"({"done":1,"total":2,"failed":1})", R"({"ok":"1","failed":1})"}));

    gate.open();
    EXPECT_EQ(waitFinal("first"),
              (std::vector<std::string>{R"({"done":1,"total":2,"failed":0})", R"({"done":2,"total":2,"failed":0})",
                                        R"({"ok":"1","failed":0})"}));
    // Once the first has ended, the same list is welcome again (and has nothing left to fetch).
    start("mDownloadPlaylist", "later", text);
    EXPECT_EQ(waitFinal("later"), std::vector<std::string>{R"({"ok":"1","failed":0})"});
    // Four calls with the same two songs came to two requests: one for /song.mp3 and one for
    // /held.mp3.
    EXPECT_EQ(store.requestCount(), 2u);
}

TEST_F(DownloadsTest, PlaylistSongAlreadyInProgressStillReportsProgress) {
    // This download is started directly and not through the binding, so the test also shows that
    // both ways share one record of the songs in progress.
    auto held = std::async(std::launch::async, [&] { return download(track("h", "Held", "/held.mp3")); });
    ASSERT_TRUE(gate.waitForWaiters(1));
    start("mDownloadPlaylist", "p", jsonCompact(tracksToJson({track("h", "Held", "/held.mp3")})));
    // This walk did not get the song: it counts as failed here, whatever becomes of the other download.
    EXPECT_EQ(waitFinal("p"),
              (std::vector<std::string>{R"({"done":1,"total":1,"failed":1})", R"({"ok":"1","failed":1})"}));
    gate.open();
    EXPECT_TRUE(held.get());
}

// A stop reaches the transfer wherever it stands, and nothing of the song stays behind.
TEST_F(DownloadsTest, AStopEndsTheTransferAndLeavesNothing) {
    struct Case {
        const char* name;
        const char* path;
        const char* partial;  // the partial file to wait for, or "" when the answer never begins
    };
    const std::vector<Case> cases = {
        {"before the answer", "/hang.mp3", ""},
        {"in the middle of the body", "/trickle.mp3", "Slow_t.mp3.part"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::stop_source stop;
        // The store keeps counting across the cases, so each round compares with its own starting
        // value.
        const auto requests = store.requestCount();
        auto running = std::async(std::launch::async, [&] {
            return downloadSong(std::chrono::steady_clock::now() + 60s, track("t", "Slow", c.path), stop.get_token());
        });
        // The request alone isn't enough for the second case, as the stop could still land before
        // the body. Waiting for the partial file makes sure that writing has begun; an empty name
        // skips that condition.
        ASSERT_TRUE(waitFor([&] {
            return store.requestCount() > requests && (*c.partial == '\0' || fs::exists(dir / c.partial));
        }));
        stop.request_stop();
        // Ten seconds is well under both the 60 second deadline and the 35 seconds the slow body
        // needs, so an ending within it comes from the stop.
        ASSERT_EQ(running.wait_for(10s), std::future_status::ready) << "the stop did not reach the transfer";
        const auto r = running.get();
        ASSERT_FALSE(r);
        // The message is the same in both cases, even where no answer had begun. The code is
        // "cancelled" and not "timeout", so callers can tell a stop from a slow store.
        EXPECT_EQ(r.error().message, "download interrupted: stopped");
        EXPECT_EQ(r.error().code, kErrorCancelled);
        EXPECT_EQ(folder(), std::vector<std::string>{});
    }
    // A stop asked for before the song begins sends nothing.
    std::stop_source early;
    early.request_stop();
    const auto requests = store.requestCount();
    EXPECT_EQ(download(track("9", "Song", "/song.mp3"), early.get_token()).error().code, kErrorCancelled);
    EXPECT_EQ(store.requestCount(), requests);
}

// A walk ends at the stop: the song under way ends, the songs after it are never asked for.
TEST_F(DownloadsTest, AStoppedWalkEndsWithoutTheRestOfTheList) {
    std::stop_source stop;
    // Filled on the walking thread and read here after get(), which orders the two, so no lock is
    // needed.
    std::vector<PlaylistStep> steps;
    auto walking = std::async(std::launch::async, [&] {
        return downloadPlaylist({track("t", "Slow", "/hang.mp3"), track("2", "Two", "/song.mp3")},
                                [&](const PlaylistStep& step) { steps.push_back(step); }, stop.get_token());
    });
    // One request means the walk is inside its first song, which hangs and can't end by itself
    // before the deadline.
    ASSERT_TRUE(waitFor([&] { return store.requestCount() == 1; }));
    stop.request_stop();
    ASSERT_EQ(walking.wait_for(10s), std::future_status::ready) << "the stop did not reach the walk";
    const auto walked = walking.get();
    ASSERT_FALSE(walked);
    EXPECT_EQ(walked.error().message, "download stopped");
    EXPECT_EQ(walked.error().code, kErrorCancelled);
    // The song that was cut short is still reported, as failed; the second song gets no step at
    // all.
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].failed, 1);
    EXPECT_EQ(store.requestCount(), 1u);
    EXPECT_EQ(folder(), std::vector<std::string>{});

    // The stopped walk let go of its list.
    auto again = downloadPlaylist({track("t", "Slow", "/song.mp3"), track("2", "Two", "/song.mp3")},
                                  [](const PlaylistStep&) {});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->failed, 0);
}

// Closing the app stops the runner: a playlist download in flight ends within the grace and delivers nothing.
TEST_F(DownloadsTest, StoppingTheRunnerEndsADownloadInFlight) {
    start("mDownloadPlaylist", "p", jsonCompact(tracksToJson({track("t", "Slow", "/hang.mp3")})));
    ASSERT_TRUE(waitFor([&] { return store.requestCount() == 1; }));
    // True means that the job ended in time. The hanging request has a much longer limit, so the
    // runner's stop must have reached the transfer itself.
    EXPECT_TRUE(bridge.runner.stop(std::chrono::seconds(10))) << "the job outlived the grace";
    // Counts deliveries of either kind, so not even the report for the interrupted song may reach
    // the page.
    EXPECT_EQ(bridge.deliveries.count("p"), 0u);
    EXPECT_EQ(folder(), std::vector<std::string>{});
    EXPECT_EQ(readFile(debugLogPath()), "") << "a stop is no failure to log";
}

TEST_F(DownloadsTest, ListAndIsDownloadedWithNothingDownloaded) {
    // An empty library is null here, not an empty list, so the page must accept both forms.
    EXPECT_EQ(quickAnswer("mListDownloaded"), "{\"ids\":null}");
    // An empty id is answered with a plain false and not with an error.
    EXPECT_EQ(quickAnswer("mIsDownloaded", {""}), "{\"downloaded\":false}");
    EXPECT_EQ(quickAnswer("mIsDownloaded", {"7"}), "{\"downloaded\":false}");
}

// ---- The library: details and covers kept with each song, and removal.

TEST_F(DownloadsTest, KeepsTheSongsDetailsAndCover) {
    Track t = track("7", "Seven", "/song.mp3");
    t.cover = store.baseUrl() + "/cover.png";
    t.duration_ms = 181500;
    const auto before = std::chrono::system_clock::now();
    ASSERT_TRUE(download(t));
    // The cover is named by the song's id, and its bytes are kept unchanged.
    EXPECT_EQ(readFile(lib / "covers" / "7.png"), coverPng);
    const DetailsTable details = loadDetails(dir.string());
    ASSERT_EQ(details.count("7"), 1u);
    const TrackDetails& d = details.at("7");
    EXPECT_EQ(d.title, "Seven");
    EXPECT_EQ(d.artist, "Artist");
    EXPECT_EQ(d.cover, t.cover);
    EXPECT_EQ(d.duration_ms, 181500);
    EXPECT_EQ(d.size, static_cast<std::int64_t>(song.size()));
    // saved_at is in whole seconds, so the starting time is cut to seconds too. Otherwise a start
    // at 100.9 and a save in the same second, recorded as 100, would fail the comparison.
    EXPECT_GE(d.saved_at, std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count());

    // Listed through the binding as the page asks for it.
    EXPECT_EQ(bridge.call("mListLibrary", {"l1"}), "\"ok\"");
    auto listed = jsonParse(bridge.deliveries.wait("l1"));
    ASSERT_TRUE(listed && listed->is_object()) << bridge.deliveries.wait("l1");
    ASSERT_EQ((*listed)["songs"].size(), 1u);
    const JsonValue& entry = (*listed)["songs"][0];
    EXPECT_EQ(entry["id"], "7");
    EXPECT_EQ(entry["title"], "Seven");
    EXPECT_EQ(entry["artist"], "Artist");
    EXPECT_EQ(entry["duration_ms"], 181500);
    EXPECT_EQ(entry["size"], song.size());
    EXPECT_EQ(entry["present"], true);
    EXPECT_EQ((*listed)["total_size"], song.size());
}

TEST_F(DownloadsTest, ACoverThatFailsLeavesTheSongDownloaded) {
    const std::vector<std::string> covers = {
        "/missing.png",             // 404
        "/cover.html",              // not an image, whatever its type says
        "/huge.png",                // past the size a cover may have
        "/drop.mp3",                // cut off
        "http://127.0.0.1:1/c.png", // nobody listens
        "not a url",
    };
    // A fresh id for each cover, c1 to c6, makes every round a real download; a repeated id would
    // be answered as already saved and its cover not tried.
    int n = 0;
    for (const std::string& cover : covers) {
        SCOPED_TRACE(cover);
        const std::string id = "c" + std::to_string(++n);
        Track t = track(id, "Song", "/song.mp3");
        // The condition groups as (starts with http, or doesn't start with a slash). Complete
        // addresses and "not a url" are used as they stand, while "/missing.png" gets the store's
        // address in front.
        t.cover = cover.rfind("http", 0) == 0 || cover.front() != '/' ? cover : store.baseUrl() + cover;
        auto r = download(t);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(readFile(dir / ("Song_" + id + ".mp3")), song);
        EXPECT_FALSE(downloadedFilePathForCurrentSource(id).empty());
        EXPECT_EQ(loadDetails(dir.string()).count(id), 1u) << "the details are kept without the cover";
        std::error_code ec;
        // The covers folder may not have been created at all; the first test then settles it, and
        // is_empty isn't asked about a missing path.
        EXPECT_TRUE(!fs::exists(lib / "covers", ec) || fs::is_empty(lib / "covers")) << "no cover file";
    }
}

TEST_F(DownloadsTest, RemoveTakesTheFileEntryDetailsAndCover) {
    Track keep = track("k", "Keep", "/song.mp3");
    Track gone = track("g", "Gone", "/other.mp3");
    keep.cover = gone.cover = store.baseUrl() + "/cover.png";
    ASSERT_TRUE(download(keep));
    ASSERT_TRUE(download(gone));
    // Makes sure there is a cover to lose, as otherwise the check after the removal would pass
    // without showing anything.
    ASSERT_TRUE(fs::exists(lib / "covers" / "g.png"));

    // The argument is the bare id, not JSON.
    start("mRemoveDownload", "x1", "g");
    EXPECT_EQ(bridge.deliveries.wait("x1"), "{\"ok\":\"1\"}");
    EXPECT_FALSE(fs::exists(dir / "Gone_g.mp3"));
    EXPECT_EQ(loadManifest().count("g"), 0u);
    EXPECT_EQ(loadDetails(dir.string()).count("g"), 0u);
    EXPECT_FALSE(fs::exists(lib / "covers" / "g.png"));
    // The manifest, the details, the cover and the file are kept apart, so each is checked by
    // itself; the binding then confirms what the page would see.
    EXPECT_EQ(quickAnswer("mIsDownloaded", {"g"}), "{\"downloaded\":false}");
    // The other song is untouched.
    EXPECT_EQ(readFile(dir / "Keep_k.mp3"), song);
    EXPECT_EQ(loadDetails(dir.string()).count("k"), 1u);
    EXPECT_TRUE(fs::exists(lib / "covers" / "k.png"));
    EXPECT_EQ(quickAnswer("mListDownloaded"), "{\"ids\":[\"k\"]}");

    // Twice: the second finds nothing to remove.
    start("mRemoveDownload", "x2", "g");
    auto again = jsonParse(bridge.deliveries.wait("x2"));
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)["code"], "not_found");
    // And it can be downloaded again.
    ASSERT_TRUE(download(gone));
    EXPECT_EQ(readFile(dir / "Gone_g.mp3"), song);
}

TEST_F(DownloadsTest, RemoveRefusesIdsThatNameOtherFiles) {
    ASSERT_TRUE(download(track("x", "X", "/song.mp3")));
    // Lies one level above the downloads folder, where an id with "../" would lead.
    writeFile(home / "TesmarSongManager" / "outside_x.mp3", "not the library's");
    const auto before = folder();
    // Several of these are near the real id "x", so trimming or cutting them instead of refusing
    // would hit the saved song. The explicit length 2 keeps the zero byte in the last one.
    const std::vector<std::string> hostile = {"", "../x", "../outside_x", "a/x", "a\\x", "x\n", std::string("x\0", 2)};
    for (const std::string& id : hostile) {
        SCOPED_TRACE(id);
        auto r = removeDownload(id);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().code, kErrorInvalid) << r.error().message;
    }
    EXPECT_EQ(folder(), before);
    EXPECT_TRUE(fs::exists(home / "TesmarSongManager" / "outside_x.mp3"));
    EXPECT_EQ(loadManifest().count("x"), 1u);
}

TEST_F(DownloadsTest, RemoveDuringADownloadOfTheSameSongIsRefused) {
    auto held = std::async(std::launch::async, [&] { return download(track("h", "Held", "/held.mp3")); });
    ASSERT_TRUE(gate.waitForWaiters(1));
    // The refusal comes back while the transfer is still held in the gate, so the removal doesn't
    // wait for the download to end.
    auto r = removeDownload("h");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, kErrorInProgress);
    gate.open();
    ASSERT_TRUE(held.get());
    EXPECT_EQ(readFile(dir / "Held_h.mp3"), song) << "the download went on to the end";
    // The finished download has released the id, so the same removal now goes through.
    ASSERT_TRUE(removeDownload("h"));
    EXPECT_FALSE(fs::exists(dir / "Held_h.mp3"));
}

TEST_F(DownloadsTest, ARemovalThatCannotDeleteTheFileChangesNothing) {
    Track t = track("9", "Song", "/song.mp3");
    t.cover = store.baseUrl() + "/cover.png";
    ASSERT_TRUE(download(t));
    // A folder in the place of the file the download wrote: the system refuses to delete it as a file.
    fs::rename(dir / "Song_9.mp3", dir / "Other_9.mp3");
    // Something inside the folder matters: an empty one could be deleted by the same call that
    // deletes a file.
    fs::create_directories(dir / "Song_9.mp3" / "inside");
    const std::string manifestBefore = readFile(dir / "downloads.json");
    const std::string detailsBefore = readFile(lib / "details.json");

    start("mRemoveDownload", "x1", "9");
    auto answer = jsonParse(bridge.deliveries.wait("x1"));
    ASSERT_TRUE(answer && answer->is_object());
    EXPECT_EQ((*answer)["code"], "write_failed");
    EXPECT_EQ((*answer)["error"].get<std::string>().rfind("couldn't remove the file: ", 0), 0u) << *answer;
    // Compared byte for byte. If the entry or the details were dropped although the file couldn't
    // be deleted, the song would stay on disk with nothing left to list it.
    EXPECT_EQ(readFile(dir / "downloads.json"), manifestBefore);
    EXPECT_EQ(readFile(lib / "details.json"), detailsBefore);
    EXPECT_TRUE(fs::exists(lib / "covers" / "9.png"));
    EXPECT_EQ(readFile(dir / "Other_9.mp3"), song);
    // The entry is intact and something still exists under the recorded name, which is enough for
    // the song to count as downloaded, even though a folder stands there now.
    EXPECT_EQ(quickAnswer("mIsDownloaded", {"9"}), "{\"downloaded\":true}");
}

}  // namespace
