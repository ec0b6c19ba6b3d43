// The offline library's folder on Linux: created, listed, and swept of what cut-off writes left. No state.
#include "libraryfolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "fileutil.h"
#include "paths.h"
#include "playlists.h"

namespace {

// Whether a listed entry is a folder (a link to a folder counts as one).
bool entryIsFolder(const std::string& dir, const dirent* entry) {
    if (entry->d_type == DT_DIR) return true;
    if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) return false;
    struct stat st {};
    const std::string full = dir + "/" + entry->d_name;
    return ::stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string downloadsDir() {
    (void)appDataDir();
    const std::string dir = downloadsPath();
    // The common case is one mkdir that finds the folder there; a failure surfaces later as one to list or write.
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) (void)makeDirs(dir, 0755);
    return dir;
}

bool listFolderFiles(const std::string& dir, std::string_view suffix,
                     const std::function<void(std::string_view name)>& visit, int dirFd, bool* sawLinks) {
    DIR* handle = nullptr;
    if (dirFd >= 0) {
        // A descriptor of its own, which closedir closes, so the caller's stays open.
        const int own = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (own >= 0 && (handle = ::fdopendir(own)) == nullptr) ::close(own);
    } else {
        handle = ::opendir(dir.c_str());
    }
    if (handle == nullptr) return false;
    while (const dirent* entry = ::readdir(handle)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (!name.ends_with(suffix)) continue;
        if (sawLinks != nullptr && (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN)) *sawLinks = true;
        if (entryIsFolder(dir, entry)) continue;
        visit(name);
    }
    ::closedir(handle);
    return true;
}

void sweepLeftoverFiles() {
    removeStaleTemporaryFiles(configPath());
    removeStaleTemporaryFiles(playlistsPath());
    const std::string dir = downloadsPath();
    removeStaleTemporaryFiles(dir + "/" + kManifestName);
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return;
    std::vector<std::string> partial;
    const std::string partialSuffix = std::string(kAudioSuffix) + std::string(kPartialSuffix);
    listFolderFiles(dir, partialSuffix, [&](std::string_view name) { partial.emplace_back(name); }, dirFd);
    for (const std::string& name : partial) (void)removeUnclaimedFile(dirFd, name);
    ::close(dirFd);
}
