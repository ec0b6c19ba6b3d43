// The library's details file and covers, and the listing the library view shows. State: gDetailsMutex.
#include "details.h"

#include <cerrno>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "fileutil.h"
#include "json.h"
#include "libraryfolder.h"
#include "lookups.h"
#include "manifest.h"
#include "text.h"

namespace {

// Serialises the load, change and save of the details file within the process.
std::mutex gDetailsMutex;

// Everything but Ok comes with an empty table. Missing and Damaged let the next save write a new
// file, while Unreadable blocks it in writeDetailsFile, so the state has to travel with the table
// from read to write.
enum class DetailsState { Missing, Ok, Damaged, Unreadable };
struct DetailsFile {
    DetailsState state = DetailsState::Missing;
    DetailsTable table;
};

std::string detailsPathIn(const std::string& dir) { return libraryDataDir(dir) + "/" + kDetailsName; }

// Takes no lock: the functions that change the file hold gDetailsMutex around this read and their
// write, and the mutex is not recursive.
DetailsFile readDetailsFile(const std::string& dir) {
    FileRead file = readFileBytes(detailsPathIn(dir));
    if (!file.ok()) {
        // Only a failed open with ENOENT proves that there is no file. Any other failure, such as
        // denied access or an error midway through reading, counts as Unreadable.
        const bool missing = !file.opened && file.error == ENOENT;
        return DetailsFile{missing ? DetailsState::Missing : DetailsState::Unreadable, {}};
    }
    auto table = parseDetails(file.content);
    if (!table) return DetailsFile{DetailsState::Damaged, {}};
    return DetailsFile{DetailsState::Ok, std::move(*table)};
}

// A file that exists but could not be read may hold every song's details: it is never replaced blindly.
bool writeDetailsFile(const std::string& dir, DetailsState previous, const DetailsTable& table) {
    if (previous == DetailsState::Unreadable) return false;
    return static_cast<bool>(writeFileDurably(detailsPathIn(dir), encodeDetails(table), 0644));
}

// The ids of the manifest's entries for this program's source.
std::unordered_set<std::string> taggedIds(const DownloadManifest& manifest) {
    std::unordered_set<std::string> ids;
    ids.reserve(manifest.size());
    for (const auto& [id, entry] : manifest) {
        // Entries of another source share the manifest but are left out here, so the listing skips
        // them and the sweep treats covers and details under their ids as belonging to no song.
        if (entry.source == kSourceTag && !id.empty()) ids.insert(id);
    }
    return ids;
}

// A cover file's name split into its id and extension; false for a name that is no cover's.
bool splitCoverName(std::string_view name, std::string_view& id, std::string_view& extension) {
    // The last dot splits the name, so an id may hold dots itself: "a.b.jpg" gives "a.b" and
    // "jpg". A dot in first place would leave an empty id and is refused. Both results are views
    // into the name and live no longer than it does.
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    extension = name.substr(dot + 1);
    id = name.substr(0, dot);
    return !coverContentType(extension).empty();
}

}  // namespace

// Leaves saved_at and size at their defaults, since a track does not tell them; the cover falls
// back to artwork_url when the track has none of its own.
TrackDetails detailsOfTrack(const Track& track) {
    TrackDetails details;
    details.title = track.title;
    details.artist = track.artist;
    details.cover = !track.cover.empty() ? track.cover : track.artwork_url;
    details.duration_ms = track.duration_ms;
    details.audio_url = track.audio_url;
    return details;
}

namespace {

// The details file's reader, fed by the JSON parser's events, so that no document is built: the library view
// reads every song's details each time it opens. Member names match without regard to letter case (of
// repeated names the last counts); null reads as absent; a value of the wrong type fails the whole read.
class DetailsReader : public nlohmann::json_sax<JsonValue> {
public:
    DetailsTable table;

    bool null() override { return depth_ <= 2; }
    // No known field is a boolean, so one passes only as the value of an unknown member or deeper
    // inside one. As the root or in place of a song's record it ends the parse.
    bool boolean(bool) override { return depth_ == 2 ? field_ == Field::None : depth_ > 2; }
    bool number_integer(number_integer_t v) override { return integer(static_cast<std::int64_t>(v)); }
    // The parser reports integers without a minus sign here and negative ones through
    // number_integer, so ordinary lengths and sizes arrive by this way.
    bool number_unsigned(number_unsigned_t v) override {
        if (depth_ != 2) return depth_ > 2;
        // Too large for the signed fields: converting would turn it negative, so it is accepted
        // only where the value is ignored anyway.
        if (v > static_cast<number_unsigned_t>(INT64_MAX)) return field_ == Field::None;
        return integer(static_cast<std::int64_t>(v));
    }
    bool number_float(number_float_t, const string_t&) override {
        // A known field takes no fraction or exponent, not even 3.0 for a duration; under an
        // unknown name the number is skipped.
        return depth_ == 2 ? (field_ == Field::None) : depth_ > 2;
    }
    bool string(string_t& value) override {
        if (depth_ != 2) return depth_ > 2;
        // A null pointer here means either an unknown member, whose text is skipped, or a numeric
        // field given text, which fails the read.
        std::string* out = text();
        if (out != nullptr) {
            *out = std::move(value);
            return true;
        }
        return field_ == Field::None;
    }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override {
        // A song's record begins: its entry is made now, so even an empty object yields one. A
        // repeated id writes into the same entry, and members the second record lacks keep the
        // first one's values.
        if (depth_ == 1) current_ = &table[id_];
        // Nesting is entered only under an unknown name. That keeps field_ at None until the
        // record's next key, and nothing inside the nested value can reach current_.
        if (depth_ == 2 && field_ != Field::None) return false;
        return ++depth_ <= static_cast<int>(kJsonMaxDepth);
    }
    bool start_array(std::size_t) override {
        // The root and each song's record must be objects. Refusing arrays there also means depth
        // 2 is reached only through start_object, which has set current_ by then.
        if (depth_ <= 1 || (depth_ == 2 && field_ != Field::None)) return false;
        return ++depth_ <= static_cast<int>(kJsonMaxDepth);
    }
    bool end_object() override {
        --depth_;
        return true;
    }
    bool end_array() override {
        --depth_;
        return true;
    }
    bool key(string_t& name) override {
        // At depth 1 a key is a song's id, at depth 2 a member's name; deeper keys belong to an
        // ignored value and must not disturb field_.
        if (depth_ == 1) {
            id_ = std::move(name);
        } else if (depth_ == 2) {
            field_ = equalsIgnoreAsciiCase(name, "title")         ? Field::Title
                     : equalsIgnoreAsciiCase(name, "artist")      ? Field::Artist
                     : equalsIgnoreAsciiCase(name, "cover")       ? Field::Cover
                     : equalsIgnoreAsciiCase(name, "audio_url")   ? Field::AudioURL
                     : equalsIgnoreAsciiCase(name, "duration_ms") ? Field::Duration
                     : equalsIgnoreAsciiCase(name, "saved_at")    ? Field::Saved
                     : equalsIgnoreAsciiCase(name, "size")        ? Field::Size
                                                                  : Field::None;
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    enum class Field { None, Title, Artist, Cover, AudioURL, Duration, Saved, Size };

    std::string* text() {
        switch (field_) {
            case Field::Title: return &current_->title;
            case Field::Artist: return &current_->artist;
            case Field::Cover: return &current_->cover;
            case Field::AudioURL: return &current_->audio_url;
            default: return nullptr;
        }
    }
    // Shared by both integer events. A number for a text field ends up in the default case and
    // fails the read; negative values are stored as they come.
    bool integer(std::int64_t v) {
        if (depth_ != 2) return depth_ > 2;
        switch (field_) {
            case Field::Duration: current_->duration_ms = v; return true;
            case Field::Saved: current_->saved_at = v; return true;
            case Field::Size: current_->size = v; return true;
            case Field::None: return true;
            default: return false;
        }
    }

    // The number of open objects and arrays: 0 before the root, 1 among the ids, 2 inside one
    // song's record, more inside an unknown member's value.
    int depth_ = 0;
    std::string id_;
    Field field_ = Field::None;
    // Points into table and is set anew for each record; it is used only at depth 2, so never
    // while still null.
    TrackDetails* current_ = nullptr;
};

std::optional<DetailsTable> readDetailsOnePass(std::string_view text) {
    DetailsReader reader;
    bool parsed = false;
    try {
        parsed = JsonValue::sax_parse(text, &reader);
    } catch (const std::exception&) {
        parsed = false;
    }
    // A parse that stops halfway has already filled part of the table. That part is dropped, so a
    // caller never takes it for the whole file and saves it back.
    if (!parsed) return std::nullopt;
    return std::move(reader.table);
}

}  // namespace

std::optional<DetailsTable> parseDetails(std::string_view text) {
    // A sound file costs one pass. Only when that fails is the text checked for bad UTF-8, which
    // the parser rejects, and read again after repair; if the text was valid UTF-8, a second pass
    // would fail the same way.
    if (auto table = readDetailsOnePass(text)) return table;
    if (!isValidUtf8(text)) return readDetailsOnePass(repairUtf8(text));
    return std::nullopt;
}

// The names written must match those in DetailsReader::key. The file is rebuilt from the table
// alone, so a member the reader does not know is lost at the next save, and a new one needs its
// Field there as well as its line here.
std::string encodeDetails(const DetailsTable& table) {
    JsonRecord root = JsonRecord::object();
    for (const auto& [id, d] : table) {
        JsonRecord record = JsonRecord::object();
        record["title"] = d.title;
        record["artist"] = d.artist;
        record["cover"] = d.cover;
        record["audio_url"] = d.audio_url;
        record["duration_ms"] = d.duration_ms;
        record["saved_at"] = d.saved_at;
        record["size"] = d.size;
        jsonAppendMember(root, id, std::move(record));
    }
    return jsonIndented(root);
}

// The state is dropped, so an unreadable file looks like an empty one. That will do for showing
// details; code that saves afterwards needs readDetailsFile.
DetailsTable loadDetails(const std::string& dir) { return readDetailsFile(dir).table; }

void recordDetails(const std::string& dir, const std::string& id, const TrackDetails& details) {
    std::lock_guard lock(gDetailsMutex);
    DetailsFile file = readDetailsFile(dir);
    // Replaces the whole record, empty values included, unlike fillMissingDetails. The lock spans
    // read and write, as otherwise two threads could each save a table without the other's song.
    file.table[id] = details;
    (void)writeDetailsFile(dir, file.state, file.table);
}

bool forgetDetails(const std::string& dir, const std::string& id) {
    std::lock_guard lock(gDetailsMutex);
    DetailsFile file = readDetailsFile(dir);
    // With nothing erased there is nothing to write, and the record counts as gone, unless the
    // file could not be read and may still hold it.
    if (file.table.erase(id) == 0) return file.state != DetailsState::Unreadable;
    return writeDetailsFile(dir, file.state, file.table);
}

void fillMissingDetails(const std::vector<Track>& seen) {
    std::vector<const Track*> downloaded;
    for (const Track& track : seen) {
        // The lookup reuses its kept look at the folder, so a search of songs never downloaded costs no read.
        if (!track.id.empty() && !downloadedFilePathForCurrentSource(track.id).empty()) downloaded.push_back(&track);
    }
    if (downloaded.empty()) return;
    const std::string dir = downloadsDir();
    std::lock_guard lock(gDetailsMutex);
    DetailsFile file = readDetailsFile(dir);
    bool changed = false;
    for (const Track* track : downloaded) {
        const TrackDetails seenDetails = detailsOfTrack(*track);
        // Adds an empty record for a song that had none, but this alone does not set changed, so a
        // track with nothing to tell causes no write.
        TrackDetails& kept = file.table[track->id];
        auto fill = [&changed](auto& field, const auto& value, const auto& empty) {
            // Fills gaps only: a kept duration of 0 becomes a seen 215000, while a kept 200000
            // stays. Of a song seen twice, the first non-empty value wins for the same reason.
            if (field == empty && value != empty) {
                field = value;
                changed = true;
            }
        };
        fill(kept.title, seenDetails.title, std::string());
        fill(kept.artist, seenDetails.artist, std::string());
        fill(kept.cover, seenDetails.cover, std::string());
        fill(kept.audio_url, seenDetails.audio_url, std::string());
        fill(kept.duration_ms, seenDetails.duration_ms, std::int64_t{0});
    }
    if (changed) (void)writeDetailsFile(dir, file.state, file.table);
}

// ---- Covers

std::string coverExtensionFor(std::string_view b) {
    if (b.size() >= 3 && b.substr(0, 3) == "\xFF\xD8\xFF") return "jpg";
    if (b.size() >= 8 && b.substr(0, 8) == "\x89PNG\r\n\x1A\n") return "png";
    if (b.size() >= 6 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a")) return "gif";
    // Bytes 4 to 7 hold the RIFF chunk's length and are skipped. The size test comes first because
    // substr throws when its start lies past the end.
    if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return "webp";
    return "";
}

bool saveCover(const std::string& dir, const std::string& id, std::string_view bytes) {
    const std::string extension = coverExtensionFor(bytes);
    // The extension comes from the bytes themselves, so data of no known image type is not stored,
    // nor is an id that cannot be a file name.
    if (extension.empty() || id.empty() || idUnsafeForFileName(id)) return false;
    const std::string folder = coversDir(dir);
    if (!writeFileDurably(folder + "/" + coverFileName(id, extension), bytes, 0644)) return false;
    // Older covers of other types go only after the new one is written: a png replacing a jpg
    // removes the jpg, and a failed write leaves the jpg in place.
    for (const std::string& other : coverExtensions()) {
        if (other != extension) (void)removeFile(folder + "/" + coverFileName(id, other));
    }
    return true;
}

bool removeCover(const std::string& dir, const std::string& id) {
    // saveCover refuses such ids, so there is no cover to remove and the call counts as done.
    if (id.empty() || idUnsafeForFileName(id)) return true;
    bool removed = true;
    for (const std::string& extension : coverExtensions()) {
        const int err = removeFile(coversDir(dir) + "/" + coverFileName(id, extension));
        // A file that was not there is as good as removed. After a real failure the loop still
        // tries the other extensions.
        if (err != 0 && err != ENOENT) removed = false;
    }
    return removed;
}

// ---- Listing

LibraryListing listLibrary() {
    const std::string dir = downloadsDir();
    const DownloadManifest manifest = readManifestFile(dir + "/" + kManifestName).entries;
    const std::unordered_set<std::string> tagged = taggedIds(manifest);
    LibraryListing listing;
    if (tagged.empty()) return listing;

    // One listing of the folder: a file "<anything>_<id>.mp3" is the file of every tagged id that follows one
    // of its "_"; of several, the first in byte order counts, as for every lookup.
    std::unordered_map<std::string, std::string> fileOf;
    listFolderFiles(dir, kAudioSuffix, [&](std::string_view name) {
        const std::string_view stem = name.substr(0, name.size() - kAudioSuffix.size());
        // An id may contain "_" itself, so each one is tried as the border: "Song_a_b.mp3" is
        // looked up as "a_b" and then as "b", and may be the file of both.
        for (std::size_t p = stem.find('_'); p != std::string_view::npos; p = stem.find('_', p + 1)) {
            auto it = tagged.find(std::string(stem.substr(p + 1)));
            if (it == tagged.end()) continue;
            auto [slot, added] = fileOf.try_emplace(*it, name);
            // The folder's order is not relied on: a name smaller in byte order replaces the one
            // kept so far.
            if (!added && std::string_view(slot->second) > name) slot->second = name;
        }
    });
    std::unordered_set<std::string> covered;
    listFolderFiles(coversDir(dir), "", [&](std::string_view name) {
        std::string_view id, extension;
        if (splitCoverName(name, id, extension)) covered.emplace(id);
    });
    const DetailsTable details = loadDetails(dir);

    listing.entries.reserve(tagged.size());
    for (const auto& [id, entry] : manifest) {
        if (tagged.count(id) == 0) continue;
        LibraryEntry item;
        item.id = id;
        auto kept = details.find(id);
        if (kept != details.end()) {
            item.details = kept->second;
            item.hasDetails = true;
        }
        // The manifest's title stands in for songs whose details are missing or have none;
        // hasDetails stays as it was.
        if (item.details.title.empty()) item.details.title = entry.title;
        auto file = fileOf.find(id);
        item.present = file != fileOf.end();
        if (item.present) {
            item.size = item.details.size;
            // A recorded size spares a look at the file. Without one the file system is asked, and
            // an error there gives 0 rather than an exception, so one vanished file does not stop
            // the listing.
            if (item.size <= 0) {
                std::error_code ec;
                const auto bytes = std::filesystem::file_size(utf8Path(dir + "/" + file->second), ec);
                item.size = ec ? 0 : static_cast<std::int64_t>(bytes);
            }
            listing.totalSize += item.size;
        }
        // The relay serves a cover only beside its song's file.
        item.coverSaved = item.present && covered.count(id) != 0;
        listing.entries.push_back(std::move(item));
    }
    return listing;
}

void sweepLibraryDetails() {
    const std::string dir = downloadsPath();
    const std::string covers = coversDir(dir);
    removeStaleTemporaryFiles(detailsPathIn(dir));
    // Read before the manifest: a download records its entry before its details and its cover, so whatever is
    // seen here belonging to a song another instance is saving has its entry in the manifest read after.
    std::vector<std::string> coverNames;
    listFolderFiles(covers, "", [&](std::string_view name) { coverNames.emplace_back(name); });
    const DetailsFile before = readDetailsFile(dir);
    const ManifestFile manifest = readManifestFile(dir + "/" + kManifestName);
    // Without a manifest that can be read, no one can tell which songs are there: keep everything.
    if (manifest.state != ManifestState::Ok && manifest.state != ManifestState::Missing) return;
    const std::unordered_set<std::string> tagged = taggedIds(manifest.entries);

    std::set<std::string> partialTargets;
    for (const std::string& name : coverNames) {
        // ".<name>.tmp-XXXXXX": what a cover's durable write left when its run was cut short.
        const std::size_t tmp = name.rfind(".tmp-");
        // For ".a.jpg.tmp-Xy" the mark is at 6, and the 5 characters after the leading dot give
        // "a.jpg". A mark at 1 or less would leave no name. The set keeps each target once,
        // however many leftovers it has.
        if (name.size() > 1 && name[0] == '.' && tmp != std::string::npos && tmp > 1) {
            partialTargets.insert(name.substr(1, tmp - 1));
            continue;
        }
        std::string_view id, extension;
        if (splitCoverName(name, id, extension) && tagged.count(std::string(id)) == 0) {
            (void)removeFile(covers + "/" + name);
        }
    }
    for (const std::string& target : partialTargets) removeStaleTemporaryFiles(covers + "/" + target);

    // Only a table that was read in full can show orphans; in any other state the file is left as
    // it is.
    if (before.state != DetailsState::Ok) return;
    std::vector<std::string> orphans;
    for (const auto& [id, d] : before.table) {
        if (tagged.count(id) == 0) orphans.push_back(id);
    }
    if (orphans.empty()) return;
    std::lock_guard lock(gDetailsMutex);
    // Read again under the lock, since other threads may have saved details after the first read.
    // Only the orphans are erased from this fresh table, so those additions survive.
    DetailsFile file = readDetailsFile(dir);
    if (file.state != DetailsState::Ok) return;
    for (const std::string& id : orphans) file.table.erase(id);
    (void)writeDetailsFile(dir, file.state, file.table);
}
