// Where the app keeps its files on Linux, from the environment alone: the app data folder and the settings file.
#include "paths.h"

#include <cstdlib>
#include <filesystem>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#include "fileutil.h"

namespace {

constexpr const char* appFolderName = "TesmarSongManager";
constexpr const char* configFileName = ".tesmarsongmanager_config.json";

std::string envValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// filepath-style join: an empty folder leaves the bare name, relative to the working directory.
std::string joinPath(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    return (std::filesystem::path(dir) / name).string();
}

// The home folder for the desktop's data folder when HOME is unset: the account's entry, never the working
// directory.
std::string homeFolder() {
    std::string home = envValue("HOME");
    if (!home.empty()) return home;
    // The reentrant form, since the log calls this from any task.
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    return "/";
}

}  // namespace

std::string appDataPath() {
    std::string base = envValue("LOCALAPPDATA");
    if (base.empty()) base = envValue("USERPROFILE");
    if (base.empty()) {
        // A desktop without those variables keeps per-user data where its own convention puts it.
        base = envValue("XDG_DATA_HOME");
        if (base.empty() || base.front() != '/') base = joinPath(homeFolder(), ".local/share");
    }
    return joinPath(base, appFolderName);
}

std::string appDataDir() {
    std::string dir = appDataPath();
    (void)makeDirs(dir, 0755);
    return dir;
}

std::string homeFilePath(const std::string& name) {
    std::string home = envValue("USERPROFILE");
    if (home.empty()) home = envValue("HOME");
    return joinPath(home, name);
}

std::string configPath() { return homeFilePath(configFileName); }

std::string executableDir() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return ".";
    return exe.parent_path().string();
}
