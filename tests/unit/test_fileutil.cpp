// The file primitives (the reader, the write loop), durable replacement of files and rescue copies of damaged
// ones.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <limits>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "fileutil.h"
#include "storetest.h"

namespace fs = std::filesystem;

namespace {

// Fixture that gives each test its own temporary folder and a known umask, so that permission bits
// and folder listings can be compared exactly. The umask belongs to the whole process, which is
// why it is put back after each test.
class FileUtil : public ::testing::Test {
protected:
    // With 022 masked out, a file asked for as 0666 or 0644 ends up 0644 and a folder asked for as
    // 0777 ends up 0755, whatever the developer's own mask is. umask returns the previous value,
    // kept for TearDown.
    void SetUp() override { oldMask = ::umask(022); }
    void TearDown() override { ::umask(oldMask); }

    // Hidden names are listed too, so a temporary file left behind shows up in a comparison.
    // Sorted because the iterator gives no fixed order; subfolders are named but not entered.
    std::vector<std::string> entries(const fs::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir dir;
    mode_t oldMask = 0;
};

// The one reader: what each caller tells apart (no file, a file it cannot read, a cap, a folder-relative name,
// a link it must not follow) and files larger than one read.
TEST_F(FileUtil, ReadsFilesWholeOrToTheirCap) {
    // 204807 bytes: the odd 7 keeps the size off any block boundary, so the last read comes back
    // partly filled.
    const std::string big(200 * 1024 + 7, 'b');
    writeFile(dir / "big", big);
    writeFile(dir / "key", std::string(40, 'k'));
    writeFile(dir / "empty", "");
    fs::create_directories(dir / "folder");
    fs::create_symlink(dir / "key", dir / "link");
    const int dirFd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dirFd, 0);
    // Error and opened are separate columns because a folder opens and only then fails with
    // EISDIR, while a missing file or a refused link never opens.
    struct Case {
        const char* name;
        std::string path;
        FileReadOptions options;
        int error;
        bool opened;
        std::string content;
    };
    const auto with = [](int folder, std::size_t maxBytes, bool followLinks) {
        FileReadOptions options;
        options.dirFd = folder;
        options.maxBytes = maxBytes;
        options.followLinks = followLinks;
        return options;
    };
    // A cap no file here can reach, for the rows that vary only the folder or the link handling.
    const std::size_t all = std::numeric_limits<std::size_t>::max();
    const std::vector<Case> cases = {
        {"larger than one read", (dir / "big").string(), {}, 0, true, big},
        {"empty", (dir / "empty").string(), {}, 0, true, ""},
        {"no such file", (dir / "none").string(), {}, ENOENT, false, ""},
        {"a folder opens but cannot be read", (dir / "folder").string(), {}, EISDIR, true, ""},
        {"cut at the cap", (dir / "key").string(), with(AT_FDCWD, 33, true), 0, true, std::string(33, 'k')},
        {"a cap past the end", (dir / "key").string(), with(AT_FDCWD, 1000, true), 0, true, std::string(40, 'k')},
        {"a cap inside a large file", (dir / "big").string(), with(AT_FDCWD, 70000, true), 0, true,
         big.substr(0, 70000)},
        {"relative to a folder", "key", with(dirFd, all, true), 0, true, std::string(40, 'k')},
        {"absolute despite a folder", (dir / "big").string(), with(dirFd, all, true), 0, true, big},
        {"a link followed", (dir / "link").string(), {}, 0, true, std::string(40, 'k')},
        {"a link refused", (dir / "link").string(), with(AT_FDCWD, all, false), ELOOP, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FileRead read = readFileBytes(c.path, c.options);
        EXPECT_EQ(read.error, c.error);
        EXPECT_EQ(read.opened, c.opened);
        // ok() has to follow the error alone: the folder row has opened true and is still not ok.
        EXPECT_EQ(read.ok(), c.error == 0);
        EXPECT_EQ(read.content, c.content);
    }
    ::close(dirFd);

    // The stores' reader: only a file that cannot be opened is missing; a folder reads as damaged text.
    EXPECT_EQ(readWholeFile((dir / "big").string()), big);
    EXPECT_EQ(readWholeFile((dir / "none").string()), std::nullopt);
    // The read error is dropped here and an empty string comes back, so callers can tell this from
    // the nullopt of a file that is not there.
    EXPECT_EQ(readWholeFile((dir / "folder").string()), "");
}

// A write the system cuts short goes on from where it stopped, and the reason it stops is the system's.
TEST_F(FileUtil, WriteLoopGoesOnAfterShortWritesAndReportsWhyItStopped) {
    const std::string bytes(10000, 'w');
    // The descriptor stays open past the limited block, so the later write continues at the offset
    // where the refused one stopped.
    const int fd = ::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    int err = 0;
    {
        FileSizeLimit full(4096);  // the first write takes 4096 bytes, the next is refused
        err = writeAll(fd, bytes);
    }
    EXPECT_EQ(err, EFBIG);
    EXPECT_EQ(readFile(dir / "out"), bytes.substr(0, 4096));
    // The limit ended with the block above, so the same descriptor takes 4 more bytes at offset
    // 4096 and the file ends at 4100.
    EXPECT_EQ(writeAll(fd, "tail"), 0);
    EXPECT_EQ(readFile(dir / "out"), bytes.substr(0, 4096) + "tail");
    ::close(fd);
}

TEST_F(FileUtil, CreatesFoldersAndFileWithTheirModes) {
    fs::path target = dir / "a/b/store.json";
    // Neither a nor a/b exists yet, so the write has to create both levels before the file.
    ASSERT_TRUE(writeFileDurably(target.string(), "{\n  \"x\": 1\n}"));
    EXPECT_EQ(readFile(target), "{\n  \"x\": 1\n}");
    EXPECT_EQ(modeOf(target), 0644u);
    EXPECT_EQ(modeOf(dir / "a"), 0755u);
    EXPECT_EQ(modeOf(dir / "a/b"), 0755u);

    // An explicit mode replaces the default 0644; the umask takes nothing from 0600, so the bits
    // arrive unchanged.
    ASSERT_TRUE(writeFileDurably((dir / "key").string(), "secret", 0600));
    EXPECT_EQ(modeOf(dir / "key"), 0600u);
}

TEST_F(FileUtil, ReplacesWholeAndLeavesNoTemporaryFile) {
    fs::path target = dir / "store.json";
    // The old content is far longer than the new 3 bytes, so an overwrite in place without
    // truncation would show as leftover text.
    writeFile(target, std::string(10000, 'o'));
    ASSERT_TRUE(writeFileDurably(target.string(), "new"));
    EXPECT_EQ(readFile(target), "new");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"store.json"});
}

// Renaming a new file onto the link's own path would replace the link, so the write has to land on
// the file it points to. The listing of dotfiles also shows that no temporary file stays beside
// that target.
TEST_F(FileUtil, LinkedFileStaysALink) {
    fs::create_directories(dir / "dotfiles");
    writeFile(dir / "dotfiles/store.json", "old");
    fs::create_symlink(dir / "dotfiles/store.json", dir / "store.json");
    ASSERT_TRUE(writeFileDurably((dir / "store.json").string(), "new"));
    EXPECT_TRUE(fs::is_symlink(dir / "store.json"));
    EXPECT_EQ(readFile(dir / "dotfiles/store.json"), "new");
    EXPECT_EQ(entries(dir / "dotfiles"), std::vector<std::string>{"store.json"});
}

TEST_F(FileUtil, FullDiskLeavesOldFileWhole) {
    fs::path target = dir / "store.json";
    writeFile(target, "old content");
    std::string big(64 * 1024, 'n');
    // Declared outside the block so that the result outlives the size limit, and the checks below
    // run with the limit lifted.
    Result<void> written = ok();
    {
        FileSizeLimit full(4096);
        written = writeFileDurably(target.string(), big);
    }
    ASSERT_FALSE(written);
    // The message must name the step that failed, here the write and not the open or the rename.
    EXPECT_NE(written.error().message.find("write"), std::string::npos) << written.error().message;
    EXPECT_EQ(readFile(target), "old content");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"store.json"});
}

TEST_F(FileUtil, FolderThatIsAFileFails) {
    writeFile(dir / "blocked", "a file where a folder should be");
    Result<void> written = writeFileDurably((dir / "blocked/store.json").string(), "x");
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().message.find("blocked"), std::string::npos) << written.error().message;
    EXPECT_FALSE(makeDirs((dir / "blocked/sub").string()));
    EXPECT_EQ(readFile(dir / "blocked"), "a file where a folder should be");
}

// The folder is not empty, and a file cannot be renamed over a folder. The failed save must also
// clear away its own temporary file, hence the single entry.
TEST_F(FileUtil, TargetThatIsAFolderFailsAndKeepsIt) {
    fs::create_directories(dir / "store.json/inside");
    EXPECT_FALSE(writeFileDurably((dir / "store.json").string(), "x"));
    EXPECT_TRUE(fs::is_directory(dir / "store.json/inside"));
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"store.json"});
}

TEST_F(FileUtil, KeepsDamagedCopyOnceBesideTheFile) {
    fs::path target = dir / "list.json";
    writeFile(target, "[{\"id\": broken");
    EXPECT_TRUE(keepDamagedCopy(target.string()));
    EXPECT_EQ(readFile(dir / "list.json.damaged"), "[{\"id\": broken");
    EXPECT_EQ(modeOf(dir / "list.json.damaged"), modeOf(target));

    // Once kept, later calls in this process leave the (by then repaired) file alone.
    writeFile(target, "[]");
    // Without the memory of the first call, "[]" would differ from the kept copy and be saved as a
    // second one.
    EXPECT_TRUE(keepDamagedCopy(target.string()));
    EXPECT_EQ(readFile(dir / "list.json.damaged"), "[{\"id\": broken");
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"list.json", "list.json.damaged"}));
}

// A taken name with different content moves the copy on to the next free one, with numbering that
// starts at .2.
TEST_F(FileUtil, NeverOverwritesAnOlderDamagedCopy) {
    fs::path target = dir / "other.json";
    writeFile(dir / "other.json.damaged", "older damage");
    writeFile(target, "newer damage");
    EXPECT_TRUE(keepDamagedCopy(target.string()));
    EXPECT_EQ(readFile(dir / "other.json.damaged"), "older damage");
    EXPECT_EQ(readFile(dir / "other.json.damaged.2"), "newer damage");
}

// This path has not been kept before in this process, so it is the equal content of the existing
// copy that prevents a .damaged.2.
TEST_F(FileUtil, SameDamageKeptByAnEarlierRunIsNotCopiedAgain) {
    fs::path target = dir / "same.json";
    writeFile(dir / "same.json.damaged", "{oops");
    writeFile(target, "{oops");
    EXPECT_TRUE(keepDamagedCopy(target.string()));
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"same.json", "same.json.damaged"}));
}

// True here means that nothing was lost, not that a copy was made: neither case adds a file.
TEST_F(FileUtil, NothingToKeepForMissingOrEmptyFile) {
    EXPECT_TRUE(keepDamagedCopy((dir / "missing.json").string()));
    writeFile(dir / "empty.json", "");
    EXPECT_TRUE(keepDamagedCopy((dir / "empty.json").string()));
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"empty.json"});
}

TEST_F(FileUtil, CopyThatCannotBeWrittenIsReported) {
    fs::path target = dir / "big.json";
    writeFile(target, std::string(64 * 1024, '{'));
    // Starts as true so that the false expected below can only come from the call.
    bool kept = true;
    {
        FileSizeLimit full(4096);
        kept = keepDamagedCopy(target.string());
    }
    EXPECT_FALSE(kept);
    // The copy cut off at 4096 bytes must be removed, or it would later pass for a complete rescue
    // copy.
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"big.json"});
}

TEST_F(FileUtil, SweepRemovesOnlyUnheldTemporaryFilesOfThatFile) {
    writeFile(dir / "store.json", "current");
    // The names the sweep accepts: a dot, the file's name, .tmp- and exactly six letters or
    // digits.
    const std::vector<std::string> stale = {".store.json.tmp-a1B2c3", ".store.json.tmp-ZZZZZZ"};
    const std::vector<std::string> others = {
        ".store.json.tmp-abc",       // not a name mkstemp makes
        ".store.json.tmp-abc12!",    //
        ".store.json.tmp-abcdefg",   //
        ".other.json.tmp-a1B2c3",    // another file's
        "store.json.tmp-a1B2c3",     // not hidden
        "store.json.damaged",        // a rescue copy
    };
    for (const auto& name : stale) writeFile(dir / name, "cut off");
    for (const auto& name : others) writeFile(dir / name, "not ours");
    // "folder" and "linked" are six letters each, so both names fit the pattern; only their being
    // a folder and a link spares them.
    fs::create_directories(dir / ".store.json.tmp-folder");
    fs::create_symlink(dir / "store.json", dir / ".store.json.tmp-linked");

    {
        // A held lock marks a temporary file whose writer is still at work. Its name fits the
        // pattern as well, so the lock alone keeps it from being swept.
        LockHolder other({dir / ".store.json.tmp-HELD01"});
        ASSERT_TRUE(other.holding());
        removeStaleTemporaryFiles((dir / "store.json").string());
        std::vector<std::string> want = others;
        want.insert(want.end(), {"store.json", ".store.json.tmp-folder", ".store.json.tmp-linked",
                                 ".store.json.tmp-HELD01"});
        // entries() returns sorted names, so the expected list must be in the same order.
        std::sort(want.begin(), want.end());
        EXPECT_EQ(entries(dir.path()), want);
        EXPECT_EQ(readFile(dir / "store.json"), "current");
    }
    // Once its writer is gone, the held one is a leftover as well.
    removeStaleTemporaryFiles((dir / "store.json").string());
    EXPECT_FALSE(fs::exists(dir / ".store.json.tmp-HELD01"));
}

// Saves through a link put their temporary file beside the real one, so the sweep must resolve the
// link and look there instead of in the link's folder.
TEST_F(FileUtil, SweepLooksBesideTheFileALinkLeadsTo) {
    fs::create_directories(dir / "dotfiles");
    writeFile(dir / "dotfiles/store.json", "old");
    fs::create_symlink(dir / "dotfiles/store.json", dir / "store.json");
    writeFile(dir / "dotfiles/.store.json.tmp-q1w2e3", "cut off");
    removeStaleTemporaryFiles((dir / "store.json").string());
    EXPECT_EQ(entries(dir / "dotfiles"), std::vector<std::string>{"store.json"});
}

// A second instance starting up sweeps while this one saves: every save must still land whole.
TEST_F(FileUtil, SavesGoOnWhileAnotherInstanceSweeps) {
    const fs::path target = dir / "store.json";
    std::atomic<bool> saving{true};
    // The thread uses target and saving by reference, so it must be joined before they go out of
    // scope. That is why the loop below records failures with ADD_FAILURE: an ASSERT would return
    // early and destroy a thread still joinable, which ends the process.
    std::thread sweeper([&] {
        while (saving) removeStaleTemporaryFiles(target.string());
    });
    int failures = 0;
    std::string last;
    for (int i = 0; i < 100; ++i) {
        // The leading number makes each save's content different, so the final check can tell the
        // last save from an earlier one.
        last = std::to_string(i) + std::string(64 * 1024, 'x');
        auto written = writeFileDurably(target.string(), last);
        if (!written) {
            ++failures;
            ADD_FAILURE() << "save " << i << ": " << written.error().message;
            if (failures > 3) break;
        }
    }
    // Cleared before the join, since the sweeper loops until it sees this.
    saving = false;
    sweeper.join();
    EXPECT_EQ(readFile(target), last);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"store.json"});
}

}  // namespace
