// The library's lookups on Linux over a kept look at the folder and the manifest. State: gSnapshot, guarded by
// gSnapshotMutex.
#include "lookups.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "libraryfolder.h"
#include "manifest.h"

namespace {

// The relay asks where a track's file is on every request a player makes, and a folder listing plus a manifest
// read cost several times what serving a 1 KB range does. So the last listing and manifest are kept as a
// snapshot, with the folder held open, and reused while the folder path still leads to that same folder and
// neither it nor the manifest changed; every answer is still the one a fresh look at the disk would give.
// Adding, removing or renaming an entry moves the folder's modification time, and the manifest is compared by
// identity, size and times. Timestamps have a granularity, and a change in the same tick as the look could
// leave them equal, so a snapshot of a folder or manifest changed more recently than a few ticks is used for
// its one answer and not kept. A stamp with no fraction of a second may come from a file system that counts
// whole seconds (or two), and must be older still.

constexpr std::int64_t kSettledNanos = 100'000'000;
constexpr std::int64_t kSettledWholeSecondNanos = 2'100'000'000;

std::int64_t nanos(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

struct FileStamp {
    bool present = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified = 0;
    std::int64_t changed = 0;
    bool operator==(const FileStamp&) const = default;
};

// `name` relative to the folder open as `dirFd` ("" for that folder itself), or a path with AT_FDCWD.
// nullopt when its state is unknown (any failure but "no such file").
std::optional<FileStamp> stampOf(int dirFd, const char* name) {
    struct stat st {};
    if (::fstatat(dirFd, name, &st, *name == '\0' ? AT_EMPTY_PATH : 0) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return FileStamp{};
        return std::nullopt;
    }
    return FileStamp{true, st.st_dev, st.st_ino, st.st_size, nanos(st.st_mtim), nanos(st.st_ctim)};
}

bool settled(const FileStamp& stamp, std::int64_t now) {
    if (!stamp.present) return true;
    const bool wholeSeconds = stamp.modified % 1'000'000'000 == 0 && stamp.changed % 1'000'000'000 == 0;
    const std::int64_t age = wholeSeconds ? kSettledWholeSecondNanos : kSettledNanos;
    return stamp.modified <= now - age && stamp.changed <= now - age;
}

struct LibrarySnapshot {
    std::string dir;
    int dirFd = -1;  // the folder that was listed, held open; -1 when it could not be opened (and holds nothing)
    FileStamp folder;
    FileStamp manifest;
    // Every file of the folder whose name ends with ".mp3", each name reversed and the list sorted, so the
    // names that end alike sit together and a suffix is found by binary search.
    std::vector<std::string> reversedNames;
    // Manifest ids tagged with this program's source, each with the file name its entry's title gives.
    std::unordered_map<std::string, std::string> currentIds;
    // The system's reason when the look was cut short for want of descriptors (never kept then), else 0: a
    // track missing from such a look may be there, and a server can free descriptors and ask again.
    int shortOf = 0;

    LibrarySnapshot() = default;
    LibrarySnapshot(const LibrarySnapshot&) = delete;
    LibrarySnapshot& operator=(const LibrarySnapshot&) = delete;
    ~LibrarySnapshot() {
        if (dirFd >= 0) ::close(dirFd);
    }

    // The first file name in byte order that ends with "_" + id + ".mp3"; "" when none.
    std::string fileFor(const std::string& id) const {
        std::string key = "_" + id + std::string(kAudioSuffix);
        std::reverse(key.begin(), key.end());
        std::string best;
        bool found = false;
        for (auto it = std::lower_bound(reversedNames.begin(), reversedNames.end(), key);
             it != reversedNames.end() && it->compare(0, key.size(), key) == 0; ++it) {
            std::string name(it->rbegin(), it->rend());
            // std::string compares bytes as unsigned, which is the folder's name order.
            if (!found || name < best) {
                best = std::move(name);
                found = true;
            }
        }
        return best;
    }

    // The same for a track downloaded for the current source: its file and its tagged manifest entry. Of
    // several files for the id (a download cut off after its rename, before its manifest entry), the one the
    // entry names.
    std::string currentSourceFileFor(const std::string& id) const {
        const auto entry = id.empty() ? currentIds.end() : currentIds.find(id);
        if (entry == currentIds.end()) return "";
        const std::string named(entry->second.rbegin(), entry->second.rend());
        if (std::binary_search(reversedNames.begin(), reversedNames.end(), named)) return entry->second;
        return fileFor(id);
    }
};

// Guarded by gSnapshotMutex, held only to read or replace the pointer.

// Guarded by gSnapshotMutex, held only to read or replace the pointer.
std::mutex gSnapshotMutex;
std::shared_ptr<const LibrarySnapshot> gSnapshot;

// A fresh look at the folder (created as downloadsDir does) and the manifest, kept for later questions when
// nothing about it can go stale unseen.
std::shared_ptr<const LibrarySnapshot> takeSnapshot() {
    auto snapshot = std::make_shared<LibrarySnapshot>();
    snapshot->dir = downloadsDir();
    snapshot->dirFd = ::open(snapshot->dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened cannot be listed either: no file is found in it.
    if (snapshot->dirFd < 0) {
        if (errno == EMFILE || errno == ENFILE) snapshot->shortOf = errno;
        return snapshot;
    }
    // Stamped before reading: a change made while we read moves the stamps past the ones kept.
    const auto folder = stampOf(snapshot->dirFd, "");
    const auto manifest = stampOf(snapshot->dirFd, kManifestName);
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    bool keep = folder && folder->present && manifest && settled(*folder, nanos(now)) && settled(*manifest, nanos(now));

    // A link's target can turn into a folder without the folder noticing: a look that met one is not kept.
    bool sawLinks = false;
    const bool listed = listFolderFiles(
        snapshot->dir, kAudioSuffix,
        [&](std::string_view name) { snapshot->reversedNames.emplace_back(name.rbegin(), name.rend()); },
        snapshot->dirFd, &sawLinks);
    if (sawLinks) keep = false;
    if (!listed) {
        keep = false;
        if (errno == EMFILE || errno == ENFILE) snapshot->shortOf = errno;
    }
    std::sort(snapshot->reversedNames.begin(), snapshot->reversedNames.end());

    const ManifestFile read = readManifestFile(kManifestName, snapshot->dirFd);
    if (read.state == ManifestState::Unreadable) {
        keep = false;
        if (read.error == EMFILE || read.error == ENFILE) snapshot->shortOf = read.error;
    }
    for (const auto& [id, entry] : read.entries) {
        if (entry.source == kSourceTag) snapshot->currentIds.emplace(id, audioFileName(entry.title, id));
    }
    if (keep) {
        snapshot->folder = *folder;
        snapshot->manifest = *manifest;
        std::lock_guard lock(gSnapshotMutex);
        gSnapshot = snapshot;
    }
    return snapshot;
}

// The kept snapshot when the folder path still leads to the folder it holds and neither that folder nor the
// manifest changed since; else a fresh one.
std::shared_ptr<const LibrarySnapshot> librarySnapshot() {
    std::shared_ptr<const LibrarySnapshot> kept;
    {
        std::lock_guard lock(gSnapshotMutex);
        kept = gSnapshot;
    }
    if (kept) {
        const std::string dir = downloadsPath();
        // The path's stamp equal to the held folder's means the path leads to it (the identity of an open
        // folder cannot pass to another); its manifest is then looked at through the held folder.
        if (dir == kept->dir) {
            const auto folder = stampOf(AT_FDCWD, dir.c_str());
            if (folder && *folder == kept->folder) {
                const auto manifest = stampOf(kept->dirFd, kManifestName);
                if (manifest && *manifest == kept->manifest) return kept;
            }
        }
    }
    return takeSnapshot();
}

}  // namespace

std::string downloadedFilePath(const std::string& id) {
    if (id.empty()) return "";
    const auto snapshot = librarySnapshot();
    const std::string name = snapshot->fileFor(id);
    return name.empty() ? "" : snapshot->dir + "/" + name;
}

std::string downloadedFilePathForCurrentSource(const std::string& id) {
    const auto snapshot = librarySnapshot();
    const std::string name = snapshot->currentSourceFileFor(id);
    return name.empty() ? "" : snapshot->dir + "/" + name;
}

int openDownloadedFileForCurrentSource(const std::string& id) {
    const auto snapshot = librarySnapshot();
    const std::string name = snapshot->currentSourceFileFor(id);
    if (name.empty()) return snapshot->shortOf != 0 ? -snapshot->shortOf : -ENOENT;
    const int fd = ::openat(snapshot->dirFd, name.c_str(), O_RDONLY | O_CLOEXEC);
    return fd >= 0 ? fd : -errno;
}

int openSavedCoverForCurrentSource(const std::string& id, std::string& contentType) {
    if (id.empty() || idUnsafeForFileName(id)) return -ENOENT;
    const auto snapshot = librarySnapshot();
    if (snapshot->currentSourceFileFor(id).empty()) return snapshot->shortOf != 0 ? -snapshot->shortOf : -ENOENT;
    const std::string folder = coversDir(snapshot->dir);
    for (const std::string& extension : coverExtensions()) {
        const std::string path = folder + "/" + coverFileName(id, extension);
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            contentType = coverContentType(extension);
            return fd;
        }
        if (errno != ENOENT && errno != ENOTDIR) return -errno;
    }
    return -ENOENT;
}
