// What writes cut short leave behind, and the start-up sweep that removes it without touching the files a
// second instance over the same folders is still writing.
#include <gtest/gtest.h>

#include <csignal>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "config.h"
#include "downloads.h"
#include "fakeserver.h"
#include "fileutil.h"
#include "libraryfolder.h"
#include "lookups.h"
#include "playlists.h"
#include "storetest.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class Leftovers : public StoreHome {
protected:
    NoProxyEnv noProxy;
    fs::path downloads = appData() / "downloads";
    fs::path outsideTarget() const { return home / "elsewhere.mp3"; }

    // The folder must exist before names() looks at it, because a directory_iterator over a
    // missing folder throws.
    void SetUp() override { fs::create_directories(downloads); }

    // The order of a directory_iterator is unspecified, so the names are sorted to be comparable
    // with a literal list.
    static std::vector<std::string> names(const fs::path& folder) {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<std::string> downloadNames() const { return names(downloads); }

    // Runs `work` in a child process (another instance) and waits for it to end.
    template <class Work>
    static void inAnotherProcess(Work work) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child leaves through _exit, so it never returns into the test. Otherwise it would go
        // on running the test on its own copy of the fixture and tear down files the parent still
        // uses.
        if (pid == 0) {
            work();
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // A crash or a non-zero exit of the child fails the test here. A fatal assertion in this
        // helper returns from the helper only, so the calling test carries on.
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
};

TEST_F(Leftovers, StartUpRemovesStaleFilesButNotOnesAnotherInstanceHolds) {
    writeFile(home / ".tesmarsongmanager_config.json", "{}");
    writeFile(home / ".tesmarsongmanager_playlists.json", "[]");
    writeFile(downloads / "downloads.json", "{}");
    writeFile(downloads / "Song_7.mp3", "audio");
    writeFile(outsideTarget(), "a file a link points to");

    // A temporary is named after its target with a dot in front and .tmp- plus six characters
    // behind. The settings file already starts with a dot, hence the two dots in the home folder.
    const std::vector<fs::path> stale = {
        home / "..tesmarsongmanager_config.json.tmp-a1B2c3",
        home / "..tesmarsongmanager_playlists.json.tmp-Zz9Yy8",
        downloads / ".downloads.json.tmp-q1w2e3",
        downloads / "Old_3.mp3.part",
        downloads / "Two words_4.mp3.part",
    };
    for (const auto& path : stale) writeFile(path, std::string(4096, 'x'));
    // Files that are not the program's leftovers.
    writeFile(home / ".tesmarsongmanager_config.json.damaged", "{broken");
    // The .part ending alone does not make a leftover: this one is in the wrong folder, and the
    // next one lacks the _id.mp3 part of a song's name.
    writeFile(home / "thesis.mp3.part", "a browser's download in the home folder");
    writeFile(downloads / "notes.part", "not a partial song");
    // The folder and the link both carry a perfect partial-song name, so only their file type can
    // save them. The link's target is read again below to show it was not touched through the
    // link.
    fs::create_directories(downloads / "Folder_5.mp3.part");
    fs::create_symlink(outsideTarget(), downloads / "Link_6.mp3.part");

    // Taken before the lock holder creates its own file in the home folder, which is why that name
    // is added by hand to the expected list.
    const std::vector<std::string> homeBefore = homeEntries();
    {
        LockHolder other({downloads / "Live_8.mp3.part", home / "..tesmarsongmanager_playlists.json.tmp-HELD01"});
        ASSERT_TRUE(other.holding());
        sweepLeftoverFiles();

        std::vector<std::string> wantHome;
        for (const auto& name : homeBefore) {
            if (name != "..tesmarsongmanager_config.json.tmp-a1B2c3" &&
                name != "..tesmarsongmanager_playlists.json.tmp-Zz9Yy8")
                wantHome.push_back(name);
        }
        wantHome.push_back("..tesmarsongmanager_playlists.json.tmp-HELD01");
        std::sort(wantHome.begin(), wantHome.end());
        EXPECT_EQ(homeEntries(), wantHome);
        EXPECT_EQ(downloadNames(), (std::vector<std::string>{"Folder_5.mp3.part", "Link_6.mp3.part",
                                                             "Live_8.mp3.part", "Song_7.mp3", "downloads.json",
                                                             "notes.part"}));
        EXPECT_EQ(readFile(outsideTarget()), "a file a link points to");
    }
    // The other instance has ended: what it held is a leftover now.
    sweepLeftoverFiles();
    EXPECT_FALSE(fs::exists(downloads / "Live_8.mp3.part"));
    EXPECT_FALSE(fs::exists(home / "..tesmarsongmanager_playlists.json.tmp-HELD01"));
}

TEST_F(Leftovers, WriterKilledMidSaveLeavesAFileTheSweepRemoves) {
    const std::string path = configPath();
    writeFile(path, "{\"theme\": \"old\"}");
    // Eight mebibytes keep each write busy long enough for the parent to see the temporary file
    // and kill the writer before the rename.
    const std::string big = "{\"theme\": \"" + std::string(8 * 1024 * 1024, 'n') + "\"}";
    auto temporaries = [&] {
        std::vector<std::string> out;
        for (const auto& name : homeEntries()) {
            if (name.rfind("..tesmarsongmanager_config.json.tmp-", 0) == 0) out.push_back(name);
        }
        return out;
    };
    // The kill has to land inside a write; a few tries make sure one does.
    for (int attempt = 0; attempt < 20 && temporaries().empty(); ++attempt) {
        const pid_t writer = ::fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            // The child saves over and over and has no way out of the loop, so it ends only by the
            // parent's SIGKILL.
            for (;;) (void)writeFileDurably(path, big);
        }
        (void)waitFor([&] { return !temporaries().empty(); }, 5000ms);
        ::kill(writer, SIGKILL);
        int status = 0;
        // Reaping the writer first means nothing can still rename or remove the temporary when the
        // loop looks again, and that no dead child is left behind.
        ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    }
    ASSERT_FALSE(temporaries().empty()) << "no write was cut off";

    sweepLeftoverFiles();
    EXPECT_TRUE(temporaries().empty());
    const std::string kept = readFile(path);
    // Both contents are right, because the writer may have finished several saves before the one
    // that was cut off. A mix or a shortened text would mean the file was written in place.
    EXPECT_TRUE(kept == "{\"theme\": \"old\"}" || kept == big) << "the settings file is whole";
}

// A second window starts (and sweeps) while the first is in the middle of a download.
TEST_F(Leftovers, DownloadInProgressSurvivesAnotherInstancesStartUp) {
    const std::string song(300 * 1024, 's');
    std::mutex mutex;
    std::condition_variable changed;
    bool paused = false, resume = false;
    FakeServer store([&](const FakeRequest&) {
        FakeResponse res = FakeResponse::text(200, song, "audio/mpeg");
        res.pauseAfter = 1024;
        // Runs in the middle of the response, after 1024 of the 307200 bytes. It reports the pause
        // and then blocks until resume is set. The predicate makes the wait return at once if
        // resume was set earlier, so no wake-up can be lost.
        res.pause = [&] {
            std::unique_lock lock(mutex);
            paused = true;
            changed.notify_all();
            changed.wait(lock, [&] { return resume; });
        };
        return res;
    });
    auto letGo = [&] {
        std::lock_guard lock(mutex);
        resume = true;
        changed.notify_all();
    };
    Track track;
    track.id = "7";
    track.title = "Song";
    track.audio_url = store.baseUrl() + "/song.mp3";
    // The future of std::async waits for its task when destroyed. The guard below is declared
    // later and so destroyed first, which releases the transfer before that wait; in the other
    // order a failed assertion would hang the test. A shared_ptr runs its deleter even for a null
    // pointer.
    auto running =
        std::async(std::launch::async, [&] { return downloadSong(std::chrono::steady_clock::now() + 60s, track); });
    // Lets the transfer go on however the test ends, so the download's thread can finish.
    std::shared_ptr<void> alwaysLetGo(nullptr, [&](void*) { letGo(); });

    const fs::path partial = downloads / "Song_7.mp3.part";
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return paused; }));
    }
    ASSERT_TRUE(waitFor([&] { return isHeld(partial); })) << "the partial file is held while the song arrives";
    struct stat before {};
    ASSERT_EQ(::stat(partial.c_str(), &before), 0);

    // The sweep runs in a forked child to stand for the second window. Only the forking thread
    // exists in the child, so the download goes on in the parent alone.
    inAnotherProcess([] { sweepLeftoverFiles(); });

    struct stat after {};
    EXPECT_EQ(::stat(partial.c_str(), &after), 0) << "the sweep removed a download in progress";
    // The same inode shows that the file stayed in place, not that one was removed and another
    // made under its name.
    EXPECT_EQ(after.st_ino, before.st_ino);
    letGo();
    auto done = running.get();
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(readFile(downloads / "Song_7.mp3"), song);
    EXPECT_EQ(downloadNames(), (std::vector<std::string>{"Song_7.mp3", "downloads.json"}));
    EXPECT_EQ(downloadedFilePathForCurrentSource("7"), (downloads / "Song_7.mp3").string());
}

// The same song downloaded by two instances at once: the second must not truncate the first's partial file.
TEST_F(Leftovers, PartialFileAnotherInstanceHoldsIsLeftAlone) {
    const std::string song(64 * 1024, 'a');
    FakeServer store([&](const FakeRequest&) { return FakeResponse::text(200, song, "audio/mpeg"); });
    Track track;
    track.id = "9";
    track.title = "Song";
    track.audio_url = store.baseUrl() + "/song.mp3";
    const fs::path partial = downloads / "Song_9.mp3.part";
    const std::string firstBytes(5000, 'f');
    writeFile(partial, firstBytes);
    {
        LockHolder first({partial});
        ASSERT_TRUE(first.holding());
        auto second = downloadSong(std::chrono::steady_clock::now() + 60s, track);
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().message, "download already in progress");
        EXPECT_EQ(readFile(partial), firstBytes);
        // No downloads.json appears, so a refused download leaves no trace in the manifest either.
        EXPECT_EQ(downloadNames(), std::vector<std::string>{"Song_9.mp3.part"});
    }
    // Once nobody holds it, the next download reuses it from the start.
    auto again = downloadSong(std::chrono::steady_clock::now() + 60s, track);
    ASSERT_TRUE(again) << again.error().message;
    // The earlier 5000 bytes of 'f' must be gone: the whole content is the 65536 bytes the server
    // sent, with nothing kept or appended to.
    EXPECT_EQ(readFile(downloads / "Song_9.mp3"), song);
    EXPECT_EQ(downloadNames(), (std::vector<std::string>{"Song_9.mp3", "downloads.json"}));
}

}  // namespace
