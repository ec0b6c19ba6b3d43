// The offline library's folder on Windows: created, listed (names in UTF-8, the system's calls in UTF-16),
// and swept of what cut-off writes left. No state.
#include "libraryfolder.h"

#include <io.h>

#include <cerrno>
#include <vector>

#include "fileutil.h"
#include "paths.h"
#include "playlists.h"
#include "wintext.h"

std::string downloadsDir() {
    (void)appDataDir();
    const std::string dir = downloadsPath();
    // A failure surfaces later as one to list or write.
    (void)makeDirs(dir, 0755);
    return dir;
}

// Windows has no folder descriptors to list through: `dirFd` names the same folder as `dir`, which is listed.
bool listFolderFiles(const std::string& dir, std::string_view suffix,
                     const std::function<void(std::string_view name)>& visit, int, bool* sawLinks) {
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileExW(wideText(dir + "\\*").c_str(), FindExInfoBasic, &found,
                                       FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_FILE_NOT_FOUND) return true;  // a folder without a single entry
        errno = errnoFromSystem(code);
        return false;
    }
    do {
        const std::string name = utf8Text(found.cFileName);
        if (name == "." || name == ".." || !std::string_view(name).ends_with(suffix)) continue;
        const bool link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        if (sawLinks != nullptr && link) *sawLinks = true;
        bool folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (link) {
            // A link counts as what it leads to.
            const DWORD target = ::GetFileAttributesW(wideText(dir + "\\" + name).c_str());
            folder = target != INVALID_FILE_ATTRIBUTES && (target & FILE_ATTRIBUTE_DIRECTORY);
        }
        if (!folder) visit(name);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return true;
}

void sweepLeftoverFiles() {
    removeStaleTemporaryFiles(configPath());
    removeStaleTemporaryFiles(playlistsPath());
    const std::string dir = downloadsPath();
    removeStaleTemporaryFiles(dir + "\\" + kManifestName);
    std::vector<std::string> partial;
    const std::string partialSuffix = std::string(kAudioSuffix) + std::string(kPartialSuffix);
    if (!listFolderFiles(dir, partialSuffix, [&](std::string_view name) { partial.emplace_back(name); })) return;
    if (partial.empty()) return;
    HANDLE folder = ::CreateFileW(wideText(dir).c_str(), FILE_LIST_DIRECTORY,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return;
    const int dirFd = ::_open_osfhandle(reinterpret_cast<intptr_t>(folder), 0);
    if (dirFd < 0) {
        ::CloseHandle(folder);
        return;
    }
    for (const std::string& name : partial) (void)removeUnclaimedFile(dirFd, name);
    ::_close(dirFd);
}
