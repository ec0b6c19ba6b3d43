// The lookup every platform answers alike: which downloaded tracks count, from the manifest and one listing.
// No state.
#include "lookups.h"

#include <unordered_map>
#include <unordered_set>

#include "fileutil.h"

#include "libraryfolder.h"
#include "manifest.h"

std::optional<std::vector<std::string>> listDownloadedIDs() {
    const auto manifest = loadManifest();
    std::unordered_set<std::string_view> tagged;
    tagged.reserve(manifest.size());
    for (const auto& [id, entry] : manifest) {
        if (entry.source == kSourceTag && !id.empty()) tagged.insert(id);
    }
    // One listing: a file "<anything>_<id>.mp3" serves every tagged id that follows one of its "_".
    std::unordered_set<std::string_view> found;
    if (!tagged.empty()) {
        listFolderFiles(downloadsDir(), kAudioSuffix, [&](std::string_view name) {
            const std::string_view stem = name.substr(0, name.size() - kAudioSuffix.size());
            for (std::size_t p = stem.find('_'); p != std::string_view::npos; p = stem.find('_', p + 1)) {
                auto it = tagged.find(stem.substr(p + 1));
                if (it != tagged.end()) found.insert(*it);
            }
        });
    }
    std::vector<std::string> ids;
    for (const auto& [id, entry] : manifest) {
        if (found.count(id) != 0) ids.push_back(id);
    }
    if (ids.empty()) return std::nullopt;
    return ids;
}

void removeSupersededCopies() {
    const auto manifest = loadManifest();
    std::unordered_map<std::string, std::string> named;  // tagged id -> the file its entry names
    for (const auto& [id, entry] : manifest) {
        if (entry.source == kSourceTag && !id.empty()) named.emplace(id, audioFileName(entry.title, id));
    }
    if (named.empty()) return;
    const std::string dir = downloadsPath();
    std::unordered_set<std::string> files;
    listFolderFiles(dir, kAudioSuffix, [&](std::string_view name) { files.emplace(name); });
    std::unordered_set<std::string_view> namedFiles;
    for (const auto& [id, name] : named) namedFiles.insert(name);
    for (const std::string& file : files) {
        if (namedFiles.count(file) != 0) continue;
        // Every tagged id the name could serve must keep its own named file, or this one stays.
        const std::string_view stem = std::string_view(file).substr(0, file.size() - kAudioSuffix.size());
        bool servesOne = false;
        bool needed = false;
        for (std::size_t p = stem.find('_'); p != std::string_view::npos; p = stem.find('_', p + 1)) {
            const auto it = named.find(std::string(stem.substr(p + 1)));
            if (it == named.end()) continue;
            servesOne = true;
            if (files.count(it->second) == 0) needed = true;
        }
        if (servesOne && !needed) (void)removeFile(utf8String(utf8Path(dir) / file));
    }
}
