// The demo service against the app's own music service client and update check: what a default build
// sees when it talks to the demo.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "catalogue.h"
#include "demo_server.h"
#include "deployment.h"
#include "testutil.h"
#include "update.h"
#include "vasl.h"

namespace {

// Runs the app's real search client and update check over HTTP against a demo service started in
// the same process. Each test gets a new service with its own cache folder, and the app's global
// deployment settings are pointed at it in SetUp and put back in TearDown. The tests then look at
// the client's Track and UpdateInfo values, so they cover the service's answers and the client's
// reading of them together.
class DemoWithClient : public ::testing::Test {
protected:
    void SetUp() override {
        demo::DemoServiceOptions options;
        // Port 0 asks the system for a free port, so runs side by side don't collide; the real
        // address is read back through baseUrl().
        options.port = 0;
        options.cacheDir = cache_.path();
        auto started = demo::DemoService::start(options);
        ASSERT_TRUE(started) << started.error().message;
        service_ = std::move(*started);
        // Saved before anything is changed. The new values start as a copy, so settings other than
        // the three addresses keep their usual values.
        saved_ = deployment();
        Deployment values = saved_;
        values.vasl_api_base = service_->baseUrl();
        values.vasl_cdn_base = service_->baseUrl() + "/files/";
        values.update_site_base = service_->baseUrl();
        setDeployment(values);
    }
    void TearDown() override { setDeployment(saved_); }

    std::vector<Track> search(const std::string& query, long long limit = 50) {
        // The deadline is a point in time, computed afresh for each call, so every search has its
        // own 30 seconds.
        auto tracks = vaslSearch(std::chrono::steady_clock::now() + std::chrono::seconds(30), query, limit);
        EXPECT_TRUE(tracks) << tracks.error().message;
        // A failed search is recorded above and then gives an empty list, so the caller's own size
        // checks decide whether to stop.
        return tracks ? *tracks : std::vector<Track>{};
    }

    // Members are destroyed in reverse order, so the service goes before the cache folder it uses,
    // and the environment variable is restored before its folder is removed. The variable is also
    // initialised from appData_, which must therefore stay declared first.
    TempDir cache_;
    // The update check writes its log line into the app data folder.
    TempDir appData_;
    ScopedEnv localAppData_{"LOCALAPPDATA", appData_.path().string()};
    std::unique_ptr<demo::DemoService> service_;
    Deployment saved_;
};

TEST_F(DemoWithClient, BootSearchGivesFiftyTracksWithFileStoreUrls) {
    auto tracks = search("top songs");
    // The helper's default limit of 50 is below the catalogue's size, so a full page is expected.
    ASSERT_EQ(tracks.size(), 50u);
    const std::string files = service_->baseUrl() + "/files/";
    for (const auto& t : tracks) {
        SCOPED_TRACE(t.id);
        EXPECT_FALSE(t.title.empty());
        EXPECT_FALSE(t.artist.empty());
        EXPECT_GE(t.duration_ms, 30000);
        EXPECT_LE(t.duration_ms, 120000);
        // An empty address is allowed because the catalogue has a track without a file; covers are
        // treated likewise below.
        if (!t.audio_url.empty()) {
            EXPECT_EQ(t.audio_url, files + "audio/" + t.id + ".mp3");
        }
        if (!t.cover.empty()) {
            EXPECT_EQ(t.cover, files + "covers/" + t.id + ".svg");
        }
        EXPECT_EQ(t.cover, t.artwork_url);
    }
}

TEST_F(DemoWithClient, TheUnusualTracksTakeTheClientsFallbacks) {
    struct Case {
        const char* query;
        const char* title;
        const char* artist;
        bool audio;
        bool cover;
    };
    const Case cases[] = {
        {"lost tape", "Lost Tape (Demo)", "Kestrel Youth", false, true},           // no file
        {"porch session", "Porch Session (Take 3)", "Cassia Vale", true, true},     // title from the file name
        {"study loop", "Study Loop No. 4", "Ilse Marrow", true, true},             // artist from the uploader
        {"honey thunder", "Honey & Thunder", "Mira Solenne", true, true},          // cover from the thumbnail
        {"lighthouse keeper", "Lighthouse Keeper", "Harbor Lights", true, false},  // no cover
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        // Only the first result is checked, so each query must rank its track at the top.
        auto tracks = search(c.query, 5);
        ASSERT_FALSE(tracks.empty());
        EXPECT_EQ(tracks[0].title, c.title);
        EXPECT_EQ(tracks[0].artist, c.artist);
        EXPECT_EQ(!tracks[0].audio_url.empty(), c.audio);
        EXPECT_EQ(!tracks[0].cover.empty(), c.cover);
    }
}

TEST_F(DemoWithClient, UpdateCheckReadsTheDemoSitesVersion) {
    UpdateInfo info = checkForUpdate(std::chrono::steady_clock::now() + std::chrono::seconds(20));
    EXPECT_EQ(info.error, "");
    // SetUp sets no version, so this is the service's default and must be changed together with
    // it.
    EXPECT_EQ(info.latestVersion, "2.2");
    // False also means that the app under test doesn't count as older than the version the demo
    // announces.
    EXPECT_FALSE(info.updateNeeded);
    EXPECT_EQ(info.url, service_->baseUrl() + "/app?id=tesmar-song-manager");
}

}  // namespace
