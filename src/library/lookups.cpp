// The lookup every platform answers alike: which downloaded tracks count, from the manifest and one listing.
// No state.
#include "lookups.h"

#include <unordered_set>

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
