// The download manifest. The library reads it in one pass, without a document, for speed; it must give what
// the host's reading rules give. Here the reader and the loader are compared with those rules applied through
// the document parser and the shared field readers of json.h, the library's lookups with the same
// expectation, and a saved manifest must read back unchanged.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config.h"
#include "fuzzsupport.h"
#include "json.h"
#include "libraryfolder.h"
#include "lookups.h"
#include "manifest.h"
#include "manifestrules.h"

namespace {

using Manifest = DownloadManifest;

bool sameManifest(const Manifest& a, const Manifest& b) {
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        if (i->first != j->first || i->second.id != j->second.id || i->second.title != j->second.title ||
            i->second.source != j->second.source) {
            return false;
        }
    }
    return true;
}

std::string describe(const Manifest& m) {
    JsonRecord out = JsonRecord::object();
    for (const auto& [id, e] : m) {
        JsonRecord one = JsonRecord::object();
        one["id"] = e.id;
        one["title"] = e.title;
        one["source"] = e.source;
        out[id] = std::move(one);
    }
    return jsonCompact(out);
}

// The one audio file in the folder, so that the lookups have a track "a" to find when the manifest tags it.
constexpr const char* kTrackID = "a";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzUseFreshHome();
    fuzzWriteFile(downloadsDir() + "/Song_a.mp3", "ID3");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    fuzzWriteFile(manifestPath(), input);

    // The reader must follow the rules on every input, damaged ones included.
    const std::optional<Manifest> rules = manifestByTheRules(input);
    const std::optional<Manifest> read = parseManifest(input);
    FUZZ_CHECK(read.has_value() == rules.has_value() && (!read || sameManifest(*read, *rules)),
               "the reader gives " + (read ? describe(*read) : std::string("a damaged file")) + " but the rules " +
                   (rules ? describe(*rules) : std::string("a damaged file")));

    const Manifest loaded = loadManifest();
    const Manifest expected = rules.value_or(Manifest{});
    FUZZ_CHECK(sameManifest(loaded, expected),
               "loaded " + describe(loaded) + " but the rules give " + (rules ? describe(*rules) : "a damaged file"));

    // The lookups read the manifest through their own snapshot of folder and manifest.
    auto tagged = expected.find(kTrackID);
    const bool current = tagged != expected.end() && tagged->second.source == "tesmar2";
    FUZZ_CHECK(downloadedFilePathForCurrentSource(kTrackID).empty() != current,
               std::string("lookup of \"a\" disagrees; expected it ") + (current ? "found" : "not found"));
    std::optional<std::vector<std::string>> listed = listDownloadedIDs();
    FUZZ_CHECK(listed.has_value() == current && (!listed || (listed->size() == 1 && listed->front() == kTrackID)),
               "listDownloadedIDs disagrees with the manifest " + describe(expected));

    // What is saved reads back as it was.
    saveManifest(loaded);
    const Manifest reread = loadManifest();
    FUZZ_CHECK(sameManifest(reread, loaded), "saved " + describe(loaded) + " but read back " + describe(reread));
    return 0;
}
