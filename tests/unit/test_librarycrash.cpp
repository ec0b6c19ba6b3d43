// Crash consistency of the offline library: a writer process (library_writer) downloads songs with their covers
// and removes every other one; it is killed with SIGKILL at random moments and restarted. After every kill and
// the start-up sweep, the library must list exactly what is there: every song it lists as present has its whole
// file, which the relay serves, and its cover when it lists one; every acknowledged removal is gone whole
// (file, entry, details, cover); every acknowledged download is listed; nothing is left without its song.
// TESMAR_CRASH_SEED picks the kill moments again.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crashwriter.h"
#include "details.h"
#include "fakeserver.h"
#include "httpclient.h"
#include "libraryfolder.h"
#include "lookups.h"
#include "manifest.h"
#include "streamrelay.h"
#include "testutil.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kKills = 30;

class LibraryCrash : public ::testing::Test {
protected:
    TempDir home;
    ScopedEnv appData{"LOCALAPPDATA", home.path().string()};
    ScopedEnv noProxy1{"HTTP_PROXY", std::nullopt};
    ScopedEnv noProxy2{"http_proxy", std::nullopt};
    fs::path dir = home / "TesmarSongManager" / "downloads";
    fs::path lib = home / "TesmarSongManager" / "library";
    const std::string song = randomBytes(400 * 1024 + 7, 3);
    const std::string cover = std::string("\x89PNG\r\n\x1A\n", 8) + randomBytes(2000, 4);
    FakeServer store{[this](const FakeRequest& r) {
        if (r.path == "/song.mp3") return FakeResponse::text(200, song, "audio/mpeg");
        if (r.path == "/cover.png") return FakeResponse::text(200, cover, "image/png");
        return FakeResponse::text(404, "no such file");
    }};
    std::unique_ptr<StreamRelayServer> relay;

    void SetUp() override {
        auto started = StreamRelayServer::start();
        ASSERT_TRUE(started) << started.error().message;
        relay = std::move(*started);
    }

    std::string fetch(const std::string& target, long& status) {
        HttpOptions options;
        options.timeout = std::chrono::seconds(20);
        auto r = httpGet(relay->baseURL() + target, {}, options);
        status = r ? r->status : -1;
        return r ? r->body : std::string();
    }

    // What the acknowledged steps say of song k (odd): must it be there, must it be gone, or may it be either?
    enum class Want { There, Gone, Either };
    static Want wantFor(long k, long acked) {
        if (k > acked + 1) return Want::Gone;
        if (k == acked + 1) return Want::Either;  // its download was under way
        if (k % 4 == 3) return Want::There;       // never removed
        const long removal = k + 3;
        if (removal <= acked) return Want::Gone;
        if (removal == acked + 1) return Want::Either;  // its removal was under way
        return Want::There;
    }

    void checkLibrary(long acked) {
        // As the next start does.
        sweepLeftoverFiles();
        sweepLibraryDetails();
        const LibraryListing listing = listLibrary();
        std::set<std::string> present;
        for (const LibraryEntry& e : listing.entries) {
            SCOPED_TRACE(e.id);
            long status = 0;
            if (e.present) {
                present.insert(e.id);
                const fs::path file = dir / ("Song " + e.id.substr(1) + "_" + e.id + ".mp3");
                EXPECT_TRUE(readFile(file) == song) << "a listed song's file is not whole";
                EXPECT_EQ(e.size, static_cast<std::int64_t>(song.size()));
                EXPECT_TRUE(fetch("/local?id=" + e.id, status) == song) << "the relay does not play it whole";
                EXPECT_EQ(status, 200);
            }
            if (e.coverSaved) {
                EXPECT_TRUE(e.present) << "a cover is listed for a song that is not there";
                EXPECT_TRUE(fetch("/cover?id=" + e.id, status) == cover) << "the kept cover is not whole";
                EXPECT_EQ(status, 200);
            }
        }
        const auto ids = listDownloadedIDs();
        EXPECT_EQ(ids ? std::set<std::string>(ids->begin(), ids->end()) : std::set<std::string>{}, present)
            << "the list and the other lookups disagree";

        const DownloadManifest manifest = loadManifest();
        for (long k = 1; k <= acked + 1; k += 2) {
            const std::string id = "s" + std::to_string(k);
            SCOPED_TRACE(id + " after step " + std::to_string(acked));
            const Want want = wantFor(k, acked);
            if (want == Want::There) {
                EXPECT_EQ(present.count(id), 1u) << "an acknowledged download is not listed";
            } else if (want == Want::Gone) {
                EXPECT_EQ(manifest.count(id), 0u) << "an acknowledged removal left its entry";
                EXPECT_FALSE(fs::exists(dir / ("Song " + std::to_string(k) + "_" + id + ".mp3")));
                EXPECT_FALSE(fs::exists(lib / "covers" / (id + ".png")));
            }
        }
        // Nothing without its song, and nothing half-written, once the sweep has run.
        for (const auto& [id, details] : loadDetails(dir.string())) {
            EXPECT_EQ(manifest.count(id), 1u) << "details left without their song: " << id;
        }
        std::vector<fs::path> files;
        for (const fs::path& folder : {dir, lib}) {
            std::error_code ec;
            for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) files.push_back(entry.path());
        }
        for (const fs::path& path : files) {
            const std::string name = path.filename().string();
            EXPECT_EQ(name.find(".tmp-"), std::string::npos) << "a cut-off write left " << path;
            EXPECT_EQ(name.find(".part"), std::string::npos) << "a cut-off download left " << path;
            EXPECT_EQ(name.find(".damaged"), std::string::npos) << "a file was read as damaged: " << path;
            if (path.parent_path().filename() == "covers") {
                EXPECT_EQ(manifest.count(path.stem().string()), 1u) << "a cover left without its song: " << name;
            }
        }
    }
};

TEST_F(LibraryCrash, KilledWriterLeavesALibraryThatListsAndPlaysWhatItSays) {
    unsigned seed = 20261218;
    if (const char* given = std::getenv("TESMAR_CRASH_SEED")) seed = static_cast<unsigned>(std::strtoul(given, nullptr, 10));
    std::cout << "[ crash seed ] TESMAR_CRASH_SEED=" << seed << std::endl;
    RecordProperty("crash_seed", std::to_string(seed));
    std::mt19937 random(seed);

    long acked = 0;
    int runsWithSteps = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill + 1) + " of " + std::to_string(kKills));
        crashwriter::Run writer(TESMAR_LIBRARY_WRITER, {std::to_string(acked + 1), store.baseUrl()});
        // A quarter of the kills land anywhere from start-up on; the rest within a few steps after the first.
        if (random() % 4 == 0) {
            ASSERT_TRUE(writer.readUntil(Clock::now() + std::chrono::microseconds(random() % 20000)))
                << "the writer stopped by itself";
        } else {
            ASSERT_TRUE(writer.readFirst(std::chrono::seconds(30))) << "the writer made no step";
            ASSERT_TRUE(writer.readUntil(Clock::now() + std::chrono::microseconds(random() % 60000)))
                << "the writer stopped by itself";
        }
        const int status = writer.killAndDrain();
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer ended with status " << status;
        for (std::size_t i = 0; i < writer.acks.size(); ++i) {
            ASSERT_EQ(writer.acks[i], acked + 1 + static_cast<long>(i)) << "acknowledgements out of order";
        }
        if (!writer.acks.empty()) ++runsWithSteps;
        acked += static_cast<long>(writer.acks.size());
        checkLibrary(acked);
        if (HasFailure()) break;
    }
    std::cout << "[ crash seed ] " << kKills << " kills, " << acked << " acknowledged steps" << std::endl;
    if (!HasFailure()) {
        EXPECT_GE(runsWithSteps, kKills / 2);
    }
}

}  // namespace
