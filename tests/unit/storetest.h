// Shared fixtures of the store tests: a private home and app data folder, and a simulated full disk.
#pragma once

#include <sys/resource.h>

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

// While alive, no file of this process can grow past `bytes`: writes beyond fail with EFBIG as on a full disk.
// Works for every user, root included, unlike a read-only folder.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit old_{};
    void (*oldHandler_)(int) = nullptr;
};

// The mode bits of a file or folder.
unsigned modeOf(const std::filesystem::path& path);
