// The library's lookups on Windows: every question takes a fresh look at the folder and the manifest (the
// Linux twin keeps a look while the folder's and the manifest's stamps say nothing changed). No state.
#include "lookups.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <unordered_set>

#include "libraryfolder.h"
#include "manifest.h"
#include "wintext.h"

namespace {

struct Look {
    std::string dir;
    std::string name;  // the file found; "" when none
    int shortOf = 0;   // EMFILE when the look ran short of handles, so the track may well be there
};

// The first file name in byte order that is "<anything>_<id>.mp3"; with `currentSource`, only for an id the
// manifest tags with this program's source, and the file its entry names when that is there.
Look look(const std::string& id, bool currentSource) {
    Look found;
    found.dir = downloadsDir();
    if (id.empty()) return found;
    std::string named;  // the file the manifest's entry names
    if (currentSource) {
        const ManifestFile read = readManifestFile(found.dir + "\\" + kManifestName);
        if (read.state == ManifestState::Unreadable && read.error == EMFILE) found.shortOf = EMFILE;
        auto entry = read.entries.find(id);
        if (entry == read.entries.end() || entry->second.source != kSourceTag) return found;
        named = audioFileName(entry->second.title, id);
    }
    const std::string ending = "_" + id + std::string(kAudioSuffix);
    bool sawNamed = false;
    const bool listed = listFolderFiles(found.dir, kAudioSuffix, [&](std::string_view name) {
        if (sawNamed || !name.ends_with(ending)) return;
        if (!named.empty() && name == named) {
            sawNamed = true;
            found.name = name;
            return;
        }
        // std::string compares bytes as unsigned, which is the folder's name order.
        if (found.name.empty() || name < found.name) found.name = name;
    });
    if (!listed && errno == EMFILE) found.shortOf = EMFILE;
    return found;
}

}  // namespace

std::string downloadedFilePath(const std::string& id) {
    const Look found = look(id, false);
    return found.name.empty() ? "" : found.dir + "\\" + found.name;
}

std::string downloadedFilePathForCurrentSource(const std::string& id) {
    const Look found = look(id, true);
    return found.name.empty() ? "" : found.dir + "\\" + found.name;
}

int openDownloadedFileForCurrentSource(const std::string& id) {
    const Look found = look(id, true);
    if (found.name.empty()) return found.shortOf != 0 ? -found.shortOf : -ENOENT;
    // Shared for deletion too, so serving a file never stops a download from replacing it.
    HANDLE handle = ::CreateFileW(wideText(found.dir + "\\" + found.name).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return -errnoFromSystem(::GetLastError());
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY);
    if (fd < 0) {
        ::CloseHandle(handle);
        return -EMFILE;
    }
    return fd;
}

int openSavedCoverForCurrentSource(const std::string& id, std::string& contentType) {
    if (id.empty() || idUnsafeForFileName(id)) return -ENOENT;
    const Look found = look(id, true);
    if (found.name.empty()) return found.shortOf != 0 ? -found.shortOf : -ENOENT;
    const std::string folder = coversDir(found.dir);
    for (const std::string& extension : coverExtensions()) {
        const std::string path = folder + "/" + coverFileName(id, extension);
        HANDLE handle = ::CreateFileW(wideText(path).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            const int err = errnoFromSystem(::GetLastError());
            if (err != ENOENT) return -err;
            continue;
        }
        const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY);
        if (fd < 0) {
            ::CloseHandle(handle);
            return -EMFILE;
        }
        contentType = coverContentType(extension);
        return fd;
    }
    return -ENOENT;
}
