// Shared fixtures of the store tests: a private home and app data folder, and a simulated full disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testutil.h"

// Points USERPROFILE and HOME at a fresh temporary folder and LOCALAPPDATA at "appdata" inside it.
class StoreHome : public ::testing::Test {
protected:
    TempDir home;
    ScopedEnv userProfile{"USERPROFILE", home.path().string()};
    ScopedEnv homeEnv{"HOME", home.path().string()};
    ScopedEnv localAppData{"LOCALAPPDATA", (home.path() / "appdata").string()};

    std::filesystem::path appData() const { return home.path() / "appdata" / "TesmarSongManager"; }
    // The names in the home folder, other than the app data folder.
    std::vector<std::string> homeEntries() const;
};

// The cause inside a failed save's answer ({"error":"couldn't save: <cause>","code":"write_failed"}), or ""
// when the answer is not one.
std::string saveFailureCause(const std::string& answer);

// While alive, no file of this process can grow past `bytes`: writes beyond fail with EFBIG as on a full disk.
// Works for every user, root included, unlike a read-only folder. Linux only (a resource limit): Windows has
// no such limit, and the tests that need one do not run there.
class FileSizeLimit {
public:
    explicit FileSizeLimit(std::uint64_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    std::uint64_t old_ = 0;
    void (*oldHandler_)(int) = nullptr;
};

// Another running instance, as far as files go: a child process (on Windows, handles of its own, whose
// byte-range locks bind every other handle alike) that creates (when missing) and holds a writer's lock
// on each of `files` until this object ends. `holding()` says whether it took every lock.
class LockHolder {
public:
    explicit LockHolder(const std::vector<std::filesystem::path>& files);
    ~LockHolder();
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    bool holding() const { return holding_; }
    void release();  // ends the child and waits for it

private:
    struct Child;
    std::unique_ptr<Child> child_;
    bool holding_ = false;
};

// Whether some open file holds a writer's lock on `path` (a missing file is not held).
bool isHeld(const std::filesystem::path& path);

// The mode bits of a file or folder (Linux only).
unsigned modeOf(const std::filesystem::path& path);
