// The offline library's folder, its file names and listings, and the start-up sweep. No state.
#include "libraryfolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <vector>

#include "fileutil.h"
#include "paths.h"
#include "playlists.h"
#include "text.h"

namespace {

constexpr std::size_t kSafeTitleBytes = 80;

// Whether a listed entry is a folder (a link to a folder counts as one).
bool entryIsFolder(const std::string& dir, const dirent* entry) {
    if (entry->d_type == DT_DIR) return true;
    if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) return false;
    struct stat st {};
    const std::string full = dir + "/" + entry->d_name;
    return ::stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string downloadsPath() { return (std::filesystem::path(appDataPath()) / "downloads").string(); }

std::string downloadsDir() {
    (void)appDataDir();
    const std::string dir = downloadsPath();
    // The common case is one mkdir that finds the folder there; a failure surfaces later as one to list or write.
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) (void)makeDirs(dir, 0755);
    return dir;
}

std::string manifestPath() { return downloadsDir() + "/" + kManifestName; }

std::string sanitizeFilename(const std::string& title) {
    const std::string trimmed = trimSpace(title);
    if (trimmed.empty()) return "track";

    const std::string_view text = trimmed;
    std::string out;
    out.reserve(std::min(text.size(), kSafeTitleBytes + 4));
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Char c = utf8Decode(text, i);
        const char32_t cp = c.cp;
        i += c.length;
        char32_t safe = cp;
        switch (cp) {
            case '<': case '>': case ':': case '"': case '/': case '\\': case '|': case '?': case '*':
                safe = '_';
                break;
            default:
                if (cp < 32) safe = '_';
        }
        const std::size_t before = out.size();
        utf8Append(out, safe);
        if (out.size() > kSafeTitleBytes) {
            // Cut before a character that would cross the limit, so the name stays well-formed UTF-8.
            out.resize(before);
            break;
        }
    }
    return out;
}

// Control characters are C0, DEL and the C1 range, which UTF-8 writes as C2 80..C2 9F.
bool idUnsafeForFileName(std::string_view id) {
    for (std::size_t i = 0; i < id.size(); ++i) {
        const auto b = static_cast<unsigned char>(id[i]);
        if (b == '/' || b == '\\' || b < 0x20 || b == 0x7F) return true;
        if (b == 0xC2 && i + 1 < id.size()) {
            const auto next = static_cast<unsigned char>(id[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

std::string audioFileName(const std::string& title, const std::string& id) {
    return sanitizeFilename(title) + "_" + id + std::string(kAudioSuffix);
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
