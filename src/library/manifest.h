// The download manifest, "downloads.json" in the library's folder: which downloaded files count, and for which
// source. Its one reader, its writer, and the change of one entry that every finished download makes.
// State: the manifest lock, which serialises the load, change and save of downloads that finish together.
// Any thread; the manifest lives on disk only.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "fileutil.h"

struct downloadEntry {
    std::string id;
    std::string title;
    std::string source;
};
using DownloadManifest = std::map<std::string, downloadEntry>;

// The tag of the entries downloaded for this program's music source; a file whose entry carries another tag
// is not counted as downloaded.
inline constexpr const char* kSourceTag = "tesmar2";

// Reads manifest text by the host's reading rules: an object (or null) of entries keyed by track id, each an
// object (or null) whose "id", "title" and "source" are text; member names match without regard to letter
// case (an exact name first, else the first in byte order); null reads as absent; of repeated names the last
// one counts; unknown members are skipped; invalid UTF-8 reads as U+FFFD; nesting deeper than kJsonMaxDepth
// is refused. nullopt when the text is not a manifest, which the library reads as an empty one. Reads in one
// pass without building a document: a library of thousands of songs is read on every question.
std::optional<DownloadManifest> parseManifest(std::string_view text);
// The text saveManifest writes: the entries in id order, two-space indented, as the host writes files.
std::string encodeManifest(const DownloadManifest& manifest);

// The manifest of the library's folder: empty when missing, unreadable or malformed.
DownloadManifest loadManifest();
// Replaces the manifest whole; a damaged one is copied aside first ("downloads.json.damaged") and left alone
// when it cannot be. Failures are silent, as for every store: the files it would list then do not count.
void saveManifest(const DownloadManifest& manifest);
// Adds or replaces `entry` (under its id) in the manifest of the folder `dir`, under the manifest lock. A
// manifest that exists but cannot be read may still hold every entry: it is left alone rather than replaced
// by one that holds only this one (the new file then does not count).
void recordDownload(const std::string& dir, const downloadEntry& entry);

// Removes the entry of `id` from the manifest of the folder `dir`, under the manifest lock. False when the
// manifest could not be read or rewritten (the entry may still be there); true when no entry was there.
bool forgetDownload(const std::string& dir, const std::string& id);

// What reading a manifest file found (for the library's lookups, which must tell these apart).
enum class ManifestState {
    Missing,     // no file: an empty library
    Ok,          // read and well-formed (JSON null included)
    Damaged,     // read, but not a manifest: treated as empty, copied aside before the first overwrite
    Unreadable,  // exists but could not be read: treated as empty and never overwritten blindly
};
struct ManifestFile {
    ManifestState state = ManifestState::Missing;
    DownloadManifest entries;  // empty unless Ok
    int error = 0;             // the system's reason when Unreadable
};
// Reads the manifest file at `path`, taken relative to the folder open as `dirFd` when it is not absolute.
ManifestFile readManifestFile(const std::string& path, int dirFd = AT_FDCWD);
