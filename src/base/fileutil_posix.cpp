// File reading and writing primitives, durable file replacement, rescue copies of damaged files and the removal
// of leftover temporary files. State: the set of paths whose damaged copy this process has kept, guarded by
// keptMutex.
#include "fileutil.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::mutex keptMutex;
std::set<std::string> keptPaths;  // guarded by keptMutex: paths whose damaged copy exists

// What readFileBytes reads at a time when the file's size is not known or was passed.
constexpr std::size_t kReadChunk = 64 * 1024;

Error failure(std::string_view step, const std::string& path, int err) {
    return Error{std::string(step) + " " + path + ": " + systemErrorText(err)};
}

// The file that writing `path` replaces: a store file that the user linked elsewhere (a dotfiles folder, a
// synced folder) stays a link, and the file it points to is the one replaced.
std::filesystem::path replacedFile(const std::string& path) {
    std::filesystem::path target(path);
    std::error_code ec;
    if (std::filesystem::is_symlink(target, ec)) {
        std::filesystem::path resolved = std::filesystem::canonical(target, ec);
        if (!ec) target = resolved;
    }
    return target;
}

// A hidden name in the same folder, so the rename stays on one file system and never crosses folders;
// mkstemp fills in six letters or digits after it.
// Built by appending: g++ 12 at -O3 takes `"." + name` for an overlapping copy (-Wrestrict), wrongly.
std::string temporaryPrefix(const std::filesystem::path& target) {
    std::string prefix = ".";
    prefix += target.filename().string();
    prefix += ".tmp-";
    return prefix;
}
constexpr std::size_t kTemporarySuffix = 6;

bool isTemporaryName(std::string_view name, std::string_view prefix) {
    if (name.size() != prefix.size() + kTemporarySuffix || name.substr(0, prefix.size()) != prefix) return false;
    for (char c : name.substr(prefix.size())) {
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum) return false;
    }
    return true;
}

// Creates `path` exclusively with `content`; EEXIST in `err` when the name is taken.
bool createExclusive(const std::string& path, std::string_view content, unsigned mode, int& err) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) {
        err = errno;
        return false;
    }
    err = writeAll(fd, content);
    bool written = err == 0;
    if (written && ::fsync(fd) != 0) {
        err = errno;
        written = false;
    }
    if (::close(fd) != 0 && written) {
        err = errno;
        written = false;
    }
    if (!written) ::unlink(path.c_str());
    return written;
}

}  // namespace

std::string systemErrorText(int err) {
    char buffer[256];
    // The GNU form: the text is the system's own or one written into the buffer.
    return ::strerror_r(err, buffer, sizeof buffer);
}

int writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

FileRead readFileBytes(const std::string& path, const FileReadOptions& options) {
    FileRead result;
    const int flags = O_RDONLY | O_CLOEXEC | (options.followLinks ? 0 : O_NOFOLLOW);
    const int fd = ::openat(options.dirFd, path.c_str(), flags);
    if (fd < 0) {
        result.error = errno;
        return result;
    }
    result.opened = true;
    // Room for one byte more than the file holds: the read that finds the end then needs no more memory.
    struct stat st {};
    std::size_t room = kReadChunk;
    if (::fstat(fd, &st) == 0 && st.st_size >= 0) room = static_cast<std::size_t>(st.st_size) + 1;
    std::string& text = result.content;
    text.resize(std::min(room, options.maxBytes));
    std::size_t used = 0;
    while (used < options.maxBytes) {
        if (used == text.size()) text.resize(used + std::min(std::max(used, kReadChunk), options.maxBytes - used));
        const ssize_t n = ::read(fd, text.data() + used, text.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            result.error = errno;
            break;
        }
        if (n == 0) break;
        used += static_cast<std::size_t>(n);
    }
    text.resize(used);
    ::close(fd);
    return result;
}

int openFileForWriting(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    return fd >= 0 ? fd : -errno;
}

int truncateOpenFile(int fd) { return ::ftruncate(fd, 0) == 0 ? 0 : errno; }

int syncOpenFile(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

void closeOpenFile(int fd) {
    if (fd >= 0) ::close(fd);
}

int renameFile(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int removeFile(const std::string& path) { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

void syncFolder(const std::string& dir) {
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

FileClaim claimOpenFile(int fd, const std::string& path, bool wait) {
    while (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return FileClaim::InUse;
        // A file system without these locks: the file is written as before, only a sweep cannot see it held.
        return FileClaim::Claimed;
    }
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) != 0) return FileClaim::Claimed;
    if (held.st_nlink == 0) return FileClaim::Removed;
    if (::stat(path.c_str(), &named) != 0) return errno == ENOENT ? FileClaim::Removed : FileClaim::Claimed;
    if (named.st_dev != held.st_dev || named.st_ino != held.st_ino) return FileClaim::Removed;
    return FileClaim::Claimed;
}

bool removeUnclaimedFile(int dirFd, const std::string& name) {
    const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    bool removed = false;
    struct stat held {};
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // The name must still lead to the file just locked: its writer may have renamed it into place and let
        // go of it between our open and our lock.
        struct stat named {};
        if (::fstatat(dirFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev &&
            named.st_ino == held.st_ino) {
            removed = ::unlinkat(dirFd, name.c_str(), 0) == 0;
        }
    }
    ::close(fd);
    return removed;
}

void removeStaleTemporaryFiles(const std::string& path) {
    const std::filesystem::path target = replacedFile(path);
    const std::string prefix = temporaryPrefix(target);
    const std::string dir = target.parent_path().string();
    DIR* handle = ::opendir(dir.empty() ? "." : dir.c_str());
    if (handle == nullptr) return;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(handle)) {
        if (isTemporaryName(entry->d_name, prefix)) names.emplace_back(entry->d_name);
    }
    for (const std::string& name : names) (void)removeUnclaimedFile(::dirfd(handle), name);
    ::closedir(handle);
}

Result<void> makeDirs(const std::string& path, unsigned mode) {
    if (path.empty()) return ok();
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return ok();
        return Error{"create folder " + path + ": " + systemErrorText(ENOTDIR)};
    }
    std::filesystem::path p(path);
    std::filesystem::path parent = p.parent_path();
    if (!parent.empty() && parent != p) {
        if (auto made = makeDirs(parent.string(), mode); !made) return made;
    }
    if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
        return failure("create folder", path, errno);
    }
    // Another process may have made a file of that name between the checks.
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return Error{"create folder " + path + ": " + systemErrorText(ENOTDIR)};
    }
    return ok();
}

Result<void> writeFileDurably(const std::string& path, std::string_view content, unsigned mode) {
    const std::filesystem::path target = replacedFile(path);
    std::string dir = target.parent_path().string();
    if (!dir.empty()) {
        if (auto made = makeDirs(dir); !made) return made;
    }

    const std::string pattern = (target.parent_path() / (temporaryPrefix(target) + "XXXXXX")).string();
    std::string temp;
    int fd = -1;
    // Another instance's start-up sweep can delete the new file before we hold it; then we make another.
    for (int attempt = 0; attempt < 5 && fd < 0; ++attempt) {
        temp = pattern;
        fd = ::mkostemp(temp.data(), O_CLOEXEC);
        if (fd < 0) return failure("create temporary file for", path, errno);
        if (claimOpenFile(fd, temp, true) != FileClaim::Claimed) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0) return failure("create temporary file for", path, ENOENT);

    int err = 0;
    bool written = true;
    std::string_view step;
    if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) {
        err = errno;
        step = "set mode of";
        written = false;
    }
    if (written && (err = writeAll(fd, content)) != 0) {
        step = "write";
        written = false;
    }
    if (written && ::fsync(fd) != 0) {
        err = errno;
        step = "flush";
        written = false;
    }
    // Renamed while still held, so a sweep never takes the file for a leftover.
    if (written && ::rename(temp.c_str(), target.c_str()) != 0) {
        err = errno;
        step = "replace";
        written = false;
    }
    if (!written) ::unlink(temp.c_str());
    // The bytes are on disk already: a failure to close can lose nothing.
    ::close(fd);
    if (!written) return failure(step, path, err);
    syncFolder(dir);
    return ok();
}

bool keepDamagedCopy(const std::string& path) {
    {
        std::lock_guard<std::mutex> lock(keptMutex);
        if (keptPaths.count(path) != 0) return true;
    }

    const FileRead file = readFileBytes(path);
    if (!file.ok()) {
        // Nothing on disk to lose; any other reason to fail to read leaves the overwrite to the caller's care.
        return file.error == ENOENT;
    }
    const std::string& content = file.content;
    if (content.empty()) return true;
    int err = 0;

    struct stat st {};
    unsigned mode = 0644;
    if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 0777;

    bool kept = false;
    for (int n = 1; n <= 100 && !kept; ++n) {
        std::string copy = path + ".damaged";
        if (n > 1) {
            copy += '.';
            copy += std::to_string(n);
        }
        if (createExclusive(copy, content, mode, err)) {
            syncFolder(std::filesystem::path(path).parent_path().string());
            kept = true;
            break;
        }
        if (err != EEXIST) break;
        // The name is taken: by this very content (kept by an earlier run), or by an older damage to keep too.
        const FileRead existing = readFileBytes(copy);
        if (existing.ok() && existing.content == content) kept = true;
    }
    if (kept) {
        std::lock_guard<std::mutex> lock(keptMutex);
        keptPaths.insert(path);
    }
    return kept;
}

std::optional<std::string> readWholeFile(const std::string& path) {
    FileRead file = readFileBytes(path);
    if (!file.opened) return std::nullopt;
    return std::move(file.content);
}

void keepSocketFromChildren(std::uintptr_t socket) {
    const int fd = static_cast<int>(socket);
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) (void)::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}
