// File reading and writing primitives on Windows, durable file replacement, rescue copies of damaged files and
// the removal of leftover temporary files. Paths are UTF-8 here and UTF-16 at every system call; descriptors
// are the C runtime's, over the system's handles. State: the set of paths whose damaged copy this process has
// kept, guarded by keptMutex.
//
// Sharing: every file is opened sharing reading, writing and deletion with others, so a reader never stops a
// writer from replacing the file it reads (the replace needs delete access to the old file). A writer's claim
// on its temporary or partial file is an exclusive byte-range lock over the whole file, the twin of the
// exclusive flock on Linux, and like it lets a sweep tell a held file from a leftover.
#include "fileutil.h"

#include <io.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "wintext.h"

namespace {

std::mutex keptMutex;
std::set<std::string> keptPaths;  // guarded by keptMutex: paths whose damaged copy exists

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr std::size_t kReadChunk = 64 * 1024;

// A replace that a reader without delete sharing holds up (another program, a virus scanner, a backup) is
// tried again this many times, this far apart, before the write gives up and leaves the old file whole.
constexpr int kReplaceAttempts = 10;
constexpr auto kReplacePause = std::chrono::milliseconds(50);

Error failure(std::string_view step, const std::string& path, int err) {
    return Error{std::string(step) + " " + path + ": " + systemErrorText(err)};
}

int lastErrno() { return errnoFromSystem(::GetLastError()); }

std::string parentOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("\\/");
    if (slash == std::string::npos) return "";
    if (slash == 0 || (slash == 2 && path[1] == ':')) return path.substr(0, slash + 1);  // a root stays one
    return path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string joinPath(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    const char last = dir.back();
    return last == '\\' || last == '/' ? dir + name : dir + "\\" + name;
}

// The folder a descriptor from openFolder names, for paths taken relative to it.
std::string folderOfDescriptor(int dirFd) {
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(dirFd));
    if (handle == INVALID_HANDLE_VALUE) return "";
    std::wstring path(MAX_PATH, L'\0');
    DWORD got = ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
    if (got >= path.size()) {
        path.resize(got + 1);
        got = ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
    }
    if (got == 0 || got >= path.size()) return "";
    path.resize(got);
    return utf8Text(path);
}

bool isAbsolute(const std::string& path) {
    return (path.size() >= 2 && path[1] == ':') || path.starts_with("\\\\") || path.starts_with("//");
}

// A hidden name in the same folder, so the rename stays on one volume; six letters or digits follow it.
std::string temporaryPrefix(const std::string& target) { return "." + nameOf(target) + ".tmp-"; }
constexpr std::size_t kTemporarySuffix = 6;

bool isTemporaryName(std::string_view name, std::string_view prefix) {
    if (name.size() != prefix.size() + kTemporarySuffix || name.substr(0, prefix.size()) != prefix) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
}

std::string randomSuffix() {
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
    std::string out(kTemporarySuffix, 'x');
    for (char& c : out) c = letters[pick(generator)];
    return out;
}

HANDLE createNew(const std::string& path) {
    return ::CreateFileW(wideText(path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, kShareAll, nullptr,
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
}

int writeHandle(HANDLE handle, std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD wrote = 0;
        if (!::WriteFile(handle, bytes.data(), want, &wrote, nullptr)) return lastErrno();
        if (wrote == 0) return EIO;
        bytes.remove_prefix(wrote);
    }
    return 0;
}

bool lockWhole(HANDLE handle, bool wait) {
    OVERLAPPED at{};
    const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
    return ::LockFileEx(handle, flags, 0, MAXDWORD, MAXDWORD, &at) != 0;
}

bool sameFile(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION ia{}, ib{};
    return ::GetFileInformationByHandle(a, &ia) && ::GetFileInformationByHandle(b, &ib) &&
           ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
           ia.nFileIndexLow == ib.nFileIndexLow;
}

// Creates `path` exclusively with `content`; EEXIST in `err` when the name is taken.
bool createExclusive(const std::string& path, std::string_view content, int& err) {
    HANDLE handle = createNew(path);
    if (handle == INVALID_HANDLE_VALUE) {
        err = lastErrno();
        return false;
    }
    err = writeHandle(handle, content);
    if (err == 0 && !::FlushFileBuffers(handle)) err = lastErrno();
    if (err != 0) {
        FILE_DISPOSITION_INFO remove{TRUE};
        ::SetFileInformationByHandle(handle, FileDispositionInfo, &remove, sizeof remove);
    }
    ::CloseHandle(handle);
    return err == 0;
}

}  // namespace

std::string systemErrorText(int err) {
    char buffer[256];
    if (::strerror_s(buffer, sizeof buffer, err) != 0) return "error " + std::to_string(err);
    return buffer;
}

int writeAll(int fd, std::string_view bytes) {
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE) return EBADF;
    return writeHandle(handle, bytes);
}

FileRead readFileBytes(const std::string& path, const FileReadOptions& options) {
    FileRead result;
    std::string full = path;
    if (options.dirFd != AT_FDCWD && !isAbsolute(path)) full = joinPath(folderOfDescriptor(options.dirFd), path);
    const std::wstring wide = wideText(full);
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | (options.followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        // A folder in the file's place: opened, but nothing to read (as reading one fails on Linux).
        const DWORD attributes = ::GetFileAttributesW(wide.c_str());
        if (code == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            result.opened = true;
            result.error = EISDIR;
        } else {
            result.error = errnoFromSystem(code);
        }
        return result;
    }
    if (!options.followLinks) {
        FILE_ATTRIBUTE_TAG_INFO tag{};
        if (::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) &&
            (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            ::CloseHandle(handle);
            result.error = ELOOP;
            return result;
        }
    }
    result.opened = true;
    LARGE_INTEGER size{};
    std::size_t room = kReadChunk;
    if (::GetFileSizeEx(handle, &size) && size.QuadPart >= 0) room = static_cast<std::size_t>(size.QuadPart) + 1;
    std::string& text = result.content;
    text.resize(std::min(room, options.maxBytes));
    std::size_t used = 0;
    while (used < options.maxBytes) {
        if (used == text.size()) text.resize(used + std::min(std::max(used, kReadChunk), options.maxBytes - used));
        DWORD got = 0;
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(text.size() - used, 1u << 30));
        if (!::ReadFile(handle, text.data() + used, want, &got, nullptr)) {
            result.error = lastErrno();
            break;
        }
        if (got == 0) break;
        used += got;
    }
    text.resize(used);
    ::CloseHandle(handle);
    return result;
}

int openFileForWriting(const std::string& path) {
    HANDLE handle = ::CreateFileW(wideText(path).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, kShareAll, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return -lastErrno();
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), 0);
    if (fd < 0) {
        ::CloseHandle(handle);
        return -EMFILE;
    }
    return fd;
}

int truncateOpenFile(int fd) {
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    LARGE_INTEGER zero{};
    if (!::SetFilePointerEx(handle, zero, nullptr, FILE_BEGIN) || !::SetEndOfFile(handle)) return lastErrno();
    return 0;
}

int syncOpenFile(int fd) {
    return ::FlushFileBuffers(reinterpret_cast<HANDLE>(::_get_osfhandle(fd))) ? 0 : lastErrno();
}

void closeOpenFile(int fd) {
    if (fd >= 0) ::_close(fd);
}

int renameFile(const std::string& from, const std::string& to) {
    if (::MoveFileExW(wideText(from).c_str(), wideText(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return 0;
    }
    return lastErrno();
}

int removeFile(const std::string& path) { return ::DeleteFileW(wideText(path).c_str()) ? 0 : lastErrno(); }

// MOVEFILE_WRITE_THROUGH already returns only once the rename is on disk.
void syncFolder(const std::string&) {}

FileClaim claimOpenFile(int fd, const std::string& path, bool wait) {
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE) return FileClaim::Claimed;
    if (!lockWhole(handle, wait)) {
        if (::GetLastError() == ERROR_LOCK_VIOLATION || ::GetLastError() == ERROR_IO_PENDING) return FileClaim::InUse;
        return FileClaim::Claimed;  // a file system without these locks: written as before, only unseen by a sweep
    }
    HANDLE named = ::CreateFileW(wideText(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (named == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        // Deleted after the open: the name is pending deletion (access denied) or gone.
        return code == ERROR_FILE_NOT_FOUND || code == ERROR_ACCESS_DENIED ? FileClaim::Removed : FileClaim::Claimed;
    }
    const bool same = sameFile(handle, named);
    ::CloseHandle(named);
    return same ? FileClaim::Claimed : FileClaim::Removed;
}

bool removeUnclaimedFile(int dirFd, const std::string& name) {
    const std::string path = joinPath(folderOfDescriptor(dirFd), name);
    HANDLE handle = ::CreateFileW(wideText(path).c_str(), GENERIC_READ | DELETE, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    bool removed = false;
    FILE_ATTRIBUTE_TAG_INFO tag{};
    const bool regular = ::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) &&
                         !(tag.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
    if (regular && lockWhole(handle, false)) {
        // Deleted through the handle just locked, so it is the file a writer let go of, whatever the name
        // leads to by now.
        FILE_DISPOSITION_INFO remove{TRUE};
        removed = ::SetFileInformationByHandle(handle, FileDispositionInfo, &remove, sizeof remove) != 0;
    }
    ::CloseHandle(handle);
    return removed;
}

void removeStaleTemporaryFiles(const std::string& path) {
    const std::string prefix = temporaryPrefix(path);
    const std::string dir = parentOf(path);
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileExW(wideText(joinPath(dir, prefix + "*")).c_str(), FindExInfoBasic, &found,
                                       FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return;
    std::vector<std::string> names;
    do {
        std::string name = utf8Text(found.cFileName);
        if (isTemporaryName(name, prefix)) names.push_back(std::move(name));
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    if (names.empty()) return;
    HANDLE folder = ::CreateFileW(wideText(dir.empty() ? "." : dir).c_str(), FILE_LIST_DIRECTORY, kShareAll, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return;
    const int dirFd = ::_open_osfhandle(reinterpret_cast<intptr_t>(folder), 0);
    if (dirFd < 0) {
        ::CloseHandle(folder);
        return;
    }
    for (const std::string& name : names) (void)removeUnclaimedFile(dirFd, name);
    ::_close(dirFd);
}

Result<void> makeDirs(const std::string& path, unsigned) {
    if (path.empty()) return ok();
    const std::wstring wide = wideText(path);
    DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (attributes & FILE_ATTRIBUTE_DIRECTORY) return ok();
        return Error{"create folder " + path + ": " + systemErrorText(ENOTDIR)};
    }
    const std::string parent = parentOf(path);
    if (!parent.empty() && parent != path) {
        if (auto made = makeDirs(parent); !made) return made;
    }
    if (!::CreateDirectoryW(wide.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        return failure("create folder", path, lastErrno());
    }
    // Another process may have made a file of that name between the checks.
    attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return Error{"create folder " + path + ": " + systemErrorText(ENOTDIR)};
    }
    return ok();
}

Result<void> writeFileDurably(const std::string& path, std::string_view content, unsigned) {
    const std::string dir = parentOf(path);
    if (!dir.empty()) {
        if (auto made = makeDirs(dir); !made) return made;
    }
    const std::string prefix = joinPath(dir, temporaryPrefix(path));
    std::string temp;
    HANDLE handle = INVALID_HANDLE_VALUE;
    // A taken name (or one another instance's sweep deleted before we held it) gets another.
    for (int attempt = 0; attempt < 20 && handle == INVALID_HANDLE_VALUE; ++attempt) {
        temp = prefix + randomSuffix();
        handle = createNew(temp);
        if (handle == INVALID_HANDLE_VALUE) {
            if (::GetLastError() == ERROR_FILE_EXISTS) continue;
            return failure("create temporary file for", path, lastErrno());
        }
        if (!lockWhole(handle, true)) {
            ::CloseHandle(handle);
            handle = INVALID_HANDLE_VALUE;
        }
    }
    if (handle == INVALID_HANDLE_VALUE) return failure("create temporary file for", path, EEXIST);

    std::string_view step;
    int err = writeHandle(handle, content);
    if (err != 0) step = "write";
    if (err == 0 && !::FlushFileBuffers(handle)) {
        err = lastErrno();
        step = "flush";
    }
    // Renamed while still held, so a sweep never takes the file for a leftover. A reader that opened the old
    // file without delete sharing makes the replace fail for as long as it holds it; that is waited out a
    // little, then reported, and the old file stays whole.
    if (err == 0) {
        const std::wstring from = wideText(temp), to = wideText(path);
        for (int attempt = 1;; ++attempt) {
            if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) break;
            const DWORD code = ::GetLastError();
            const bool held = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION;
            if (!held || attempt == kReplaceAttempts) {
                err = errnoFromSystem(code);
                step = "replace";
                break;
            }
            std::this_thread::sleep_for(kReplacePause);
        }
    }
    if (err != 0) {
        FILE_DISPOSITION_INFO remove{TRUE};
        ::SetFileInformationByHandle(handle, FileDispositionInfo, &remove, sizeof remove);
    }
    ::CloseHandle(handle);
    if (err != 0) return failure(step, path, err);
    return ok();
}

bool keepDamagedCopy(const std::string& path) {
    {
        std::lock_guard<std::mutex> lock(keptMutex);
        if (keptPaths.count(path) != 0) return true;
    }
    const FileRead file = readFileBytes(path);
    if (!file.ok()) return file.error == ENOENT;  // nothing on disk to lose
    const std::string& content = file.content;
    if (content.empty()) return true;

    bool kept = false;
    int err = 0;
    for (int n = 1; n <= 100 && !kept; ++n) {
        const std::string copy = path + ".damaged" + (n == 1 ? std::string() : "." + std::to_string(n));
        if (createExclusive(copy, content, err)) {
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

// A socket is inheritable unless told otherwise (files opened here are not).
void keepSocketFromChildren(std::uintptr_t socket) {
    (void)::SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
}
