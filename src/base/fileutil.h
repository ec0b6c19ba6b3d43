// The host's file primitives: the one whole-file reader, the one write loop and the system's error text, and
// durable file replacement for the stores (write a temporary file in the same folder, flush it to disk and
// rename it over the old one, so a crash or a full disk never leaves an empty or half file behind).
// Owns no state besides the set of paths whose damaged copy was already kept (guarded by its own mutex).
//
// Leftovers: a writer holds an exclusive flock on its temporary (or partial) file from its creation until
// after its rename, so the start-up sweep of any instance can tell a file that a cut-off run left behind (no
// lock) from one that another instance is still writing.
#pragma once

#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

// Windows has no folder descriptors: there a path is always taken whole, and this only marks "none".
#ifndef AT_FDCWD
#define AT_FDCWD (-100)
#endif

// A UTF-8 path as the standard library's path, for the calls that touch the disk: on Windows a plain
// std::string would be read in the system's code page rather than as UTF-8.
inline std::filesystem::path utf8Path(std::string_view path) {
    return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(path.data()), path.size()));
}
// The path back as UTF-8 text (string() would give the system's code page on Windows).
inline std::string utf8String(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The system's words for error number `err`, as it words them ("Permission denied"). Any thread.
std::string systemErrorText(int err);

// Writes all of `bytes` to the descriptor, going on after short writes and interruptions. 0, or the system's
// reason it stopped (EIO when a write took nothing without one). Any thread.
int writeAll(int fd, std::string_view bytes);

// Keeps a socket (a listener, a connection, a transfer's) from the processes the app starts, the web view's
// among them. Files are opened that way from the start; a socket made by a library is marked here.
void keepSocketFromChildren(std::uintptr_t socket);

// Where and how much readFileBytes reads.
struct FileReadOptions {
    int dirFd = AT_FDCWD;  // a relative path is taken from the folder open as this descriptor
    std::size_t maxBytes = std::numeric_limits<std::size_t>::max();  // nothing past this many bytes is read
    bool followLinks = true;  // false: a link as the last part of the path is refused (ELOOP)
};

// What readFileBytes found.
struct FileRead {
    std::string content;  // the file's bytes; after a failure to read, those read before it
    int error = 0;        // 0, or the system's reason the file could not be opened or read (ENOENT: there is none)
    bool opened = false;  // the file was opened, so an error came from reading it
    bool ok() const { return error == 0; }
};

// Reads a file to its end (or to maxBytes), in one read of its size and one that finds the end when it did
// not change meanwhile; a file that grew is read on. Any thread.
FileRead readFileBytes(const std::string& path, const FileReadOptions& options = {});

// Creates a folder and any missing parents, each new one with `mode` (less the umask). An existing folder is
// success; a path component that is a file is an error. Any thread.
Result<void> makeDirs(const std::string& path, unsigned mode = 0755);

// The whole content of a file; nullopt when it cannot be opened. A read that fails part way ends the content
// there: a folder in the file's place reads as empty text, so a store takes it for a damaged file rather
// than a missing one.
std::optional<std::string> readWholeFile(const std::string& path);

// Replaces `path` with `content` (mode `mode`, parents created 0755). On any failure the old file is left
// whole and the temporary file removed. The error names the step and the system's reason. Any thread; two
// writers of the same path each leave one whole version (the last rename wins).
Result<void> writeFileDurably(const std::string& path, std::string_view content, unsigned mode = 0644);

// The plain file operations of a writer that holds its file open for long (a download's partial file), each
// returning 0 or the system's reason as an errno value. Any thread.
// Opens `path` for writing, created when missing (0666 less the umask) and not truncated: a descriptor, or
// minus the reason. Readers and a rename over it are never locked out by it.
int openFileForWriting(const std::string& path);
int truncateOpenFile(int fd);
int syncOpenFile(int fd);   // its bytes on disk
void closeOpenFile(int fd);
int renameFile(const std::string& from, const std::string& to);  // over an existing `to`
int removeFile(const std::string& path);

// Makes the renames and new names in `dir` survive a power loss. Some file systems cannot sync a folder; that
// is no failure.
void syncFolder(const std::string& dir);

// Takes a writer's exclusive lock on the file open as `fd`, which was opened as `path`: Claimed once held;
// InUse when another writer holds it (only when not `wait`ing); Removed when a sweep deleted the name between
// the open and the lock (open it again).
enum class FileClaim { Claimed, InUse, Removed };
FileClaim claimOpenFile(int fd, const std::string& path, bool wait);

// Removes the regular file `name` in the folder open as `dirFd` unless a writer holds its lock. Links and
// folders are left alone. Returns whether it was removed.
bool removeUnclaimedFile(int dirFd, const std::string& name);

// Removes the temporary files that writeFileDurably of `path` left behind when a run was cut short (beside
// the file a link leads to, as it writes them), leaving alone the ones a writer still holds. Any thread.
void removeStaleTemporaryFiles(const std::string& path);

// Copies a file that failed to parse to "<dir>/<name>.damaged" (once per process per path, never over an
// existing copy: when that name is taken by a different file, "<name>.damaged.2", ".3", … is used) so the
// first overwrite does not destroy what a person could still rescue. Returns whether a copy of the file is
// now kept (made by this call or an earlier one, or the file is missing or empty, so there is nothing to
// lose); a caller should not overwrite the file when it returns false.
bool keepDamagedCopy(const std::string& path);
