// Durable file replacement for the stores: write a temporary file in the same folder, flush it to disk and
// rename it over the old one, so a crash or a full disk never leaves an empty or half file behind.
// Owns no state besides the set of paths whose damaged copy was already kept (guarded by its own mutex).
//
// Leftovers: a writer holds an exclusive flock on its temporary (or partial) file from its creation until
// after its rename, so the start-up sweep of any instance can tell a file that a cut-off run left behind (no
// lock) from one that another instance is still writing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "result.h"

// Creates a folder and any missing parents, each new one with `mode` (less the umask). An existing folder is
// success; a path component that is a file is an error. Any thread.
Result<void> makeDirs(const std::string& path, unsigned mode = 0755);

// The whole content of a file; nullopt when it cannot be opened or read.
std::optional<std::string> readWholeFile(const std::string& path);

// Replaces `path` with `content` (mode `mode`, parents created 0755). On any failure the old file is left
// whole and the temporary file removed. The error names the step and the system's reason. Any thread; two
// writers of the same path each leave one whole version (the last rename wins).
Result<void> writeFileDurably(const std::string& path, std::string_view content, unsigned mode = 0644);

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
