// Crash consistency of the stores: a writer process (store_writer) changes the settings (with a token), the
// playlists and the download manifest in a loop and acknowledges each finished change; it is killed with
// SIGKILL at random moments and restarted. After every kill each file must parse with the host's own readers,
// hold every acknowledged change (and at most the one change under way besides), leave no damaged copy
// behind, and show the token nowhere in the clear. TESMAR_CRASH_SEED picks the kill moments again.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config.h"
#include "crashwriter.h"
#include "fileutil.h"
#include "json.h"
#include "libraryfolder.h"
#include "manifest.h"
#include "playlists.h"
#include "storeplan.h"
#include "storetest.h"
#include "tokenprotect.h"

namespace {

using namespace storeplan;
using Clock = std::chrono::steady_clock;

constexpr int kKills = 40;

std::string describe(const std::set<long>& items) {
    std::string out = "{";
    for (long i : items) out += (out.size() > 1 ? "," : "") + std::to_string(i);
    return out + "}";
}

class CrashConsistency : public StoreHome {
protected:
    // The states a store may be in after change `acked` was acknowledged and `acked + 1` may be under way.
    static std::vector<long> allowedChanges(Store store, long acked) {
        std::vector<long> allowed{lastChange(store, acked)};
        if (storeOf(acked + 1) == store) allowed.push_back(acked + 1);
        return allowed;
    }

    void checkSettings(long acked, const std::string& secret) {
        SCOPED_TRACE("settings");
        const auto text = readWholeFile(configPath());
        if (text) {
            auto parsed = jsonParse(*text);
            ASSERT_TRUE(parsed && parsed->is_object()) << "the settings file does not parse:\n" << *text;
            std::string stored;
            ASSERT_TRUE(jsonReadString(*parsed, "vasl_token", stored));
            EXPECT_TRUE(stored.empty() || tokenIsProtected(stored)) << *text;
        }
        loadConfig();
        const Config config = currentConfig();
        bool matched = false;
        for (long n : allowedChanges(Store::Settings, acked)) {
            const std::string query = n > 0 ? queryFor(n) : "";
            const std::string token = n > 0 ? tokenFor(secret, n) : "";
            matched = matched || (config.last_query == query && config.vasl_token == token);
        }
        EXPECT_TRUE(matched) << "after change " << acked << " the settings hold last_query \"" << config.last_query
                             << "\" and token \"" << config.vasl_token << "\"";
    }

    void checkPlaylists(long acked) {
        SCOPED_TRACE("playlists");
        if (const auto text = readWholeFile(playlistsPath())) {
            auto parsed = jsonParse(*text);
            ASSERT_TRUE(parsed && parsed->is_array()) << "the playlists file does not parse:\n" << *text;
        }
        loadPlaylists();
        const std::vector<Playlist> lists = allPlaylists();
        ASSERT_LE(lists.size(), 1u) << "the writer's one playlist was made again";
        std::set<long> items;
        bool songsWhole = true;
        if (!lists.empty()) {
            for (const Track& song : lists.front().songs) {
                const long item = std::stol(song.id.substr(song.id.find('-') + 1));
                items.insert(item);
                songsWhole = songsWhole && song == songFor(item);
            }
        }
        EXPECT_TRUE(songsWhole) << "a song's fields changed on the way through the file";
        bool matched = false;
        for (long n : allowedChanges(Store::Playlists, acked)) matched = matched || items == itemsAfter(Store::Playlists, n);
        EXPECT_TRUE(matched) << "after change " << acked << " the playlist holds " << describe(items) << ", expected "
                             << describe(itemsAfter(Store::Playlists, acked));
    }

    void checkManifest(long acked) {
        SCOPED_TRACE("manifest");
        if (const auto text = readWholeFile(manifestPath())) {
            auto parsed = jsonParse(*text);
            ASSERT_TRUE(parsed && parsed->is_object()) << "the manifest does not parse:\n" << *text;
        }
        std::set<long> items;
        bool entriesWhole = true;
        for (const auto& [id, entry] : loadManifest()) {
            const long item = std::stol(id.substr(id.find('-') + 1));
            items.insert(item);
            entriesWhole = entriesWhole && entry.id == id && entry.title == titleFor(item) && entry.source == "tesmar2";
        }
        EXPECT_TRUE(entriesWhole) << "an entry's fields changed on the way through the file";
        bool matched = false;
        for (long n : allowedChanges(Store::Manifest, acked)) matched = matched || items == itemsAfter(Store::Manifest, n);
        EXPECT_TRUE(matched) << "after change " << acked << " the manifest holds " << describe(items) << ", expected "
                             << describe(itemsAfter(Store::Manifest, acked));
    }

    // Every file under the home folder (temporary files and the app data folder included).
    void checkNoClearTokenNorDamage(const std::string& secret) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) {
            if (!entry.is_regular_file()) continue;
            const std::string name = entry.path().filename().string();
            EXPECT_EQ(name.find(".damaged"), std::string::npos) << "a store was read as damaged: " << entry.path();
            EXPECT_EQ(readFile(entry.path()).find(secret), std::string::npos) << "the token in the clear in " << entry.path();
        }
    }
};

TEST_F(CrashConsistency, KilledWriterLeavesWholeFilesWithEveryAcknowledgedChange) {
    unsigned seed = 20240917;
    if (const char* given = std::getenv("TESMAR_CRASH_SEED")) seed = static_cast<unsigned>(std::strtoul(given, nullptr, 10));
    std::cout << "[ crash seed ] TESMAR_CRASH_SEED=" << seed << std::endl;
    RecordProperty("crash_seed", std::to_string(seed));
    std::mt19937 random(seed);

    std::string secret = "tok-";
    for (int i = 0; i < 24; ++i) secret += "0123456789abcdef"[random() % 16];

    long acked = 0;
    int runsWithChanges = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill + 1) + " of " + std::to_string(kKills));
        crashwriter::Run writer(TESMAR_STORE_WRITER, {std::to_string(acked + 1), secret});
        // A quarter of the kills land anywhere from start-up on (loading, the first change); the rest land
        // within a few changes after the first one finished.
        if (random() % 4 == 0) {
            ASSERT_TRUE(writer.readUntil(Clock::now() + std::chrono::microseconds(random() % 15000)))
                << "the writer stopped by itself";
        } else {
            ASSERT_TRUE(writer.readFirst(std::chrono::seconds(20))) << "the writer made no change";
            ASSERT_TRUE(writer.readUntil(Clock::now() + std::chrono::microseconds(random() % 40000)))
                << "the writer stopped by itself";
        }
        const int status = writer.killAndDrain();
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the writer ended with status " << status;
        for (std::size_t i = 0; i < writer.acks.size(); ++i) {
            ASSERT_EQ(writer.acks[i], acked + 1 + static_cast<long>(i)) << "acknowledgements out of order";
        }
        if (!writer.acks.empty()) ++runsWithChanges;
        acked += static_cast<long>(writer.acks.size());

        checkSettings(acked, secret);
        checkPlaylists(acked);
        checkManifest(acked);
        checkNoClearTokenNorDamage(secret);
        if (HasFailure()) break;
    }
    std::cout << "[ crash seed ] " << kKills << " kills, " << acked << " acknowledged changes" << std::endl;
    // Three kills in four wait for a finished change, so most runs must have made some.
    if (!HasFailure()) {
        EXPECT_GE(runsWithChanges, kKills / 2);
    }
}

}  // namespace
