// The download manifest: its one reader, its writer and the change of one entry under the manifest lock.
// State: gManifestMutex.
#include "manifest.h"

#include <cerrno>
#include <exception>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "fileutil.h"
#include "json.h"
#include "libraryfolder.h"
#include "text.h"

namespace {

// Serialises the load, change and save of the manifest across downloads that finish together.
std::mutex gManifestMutex;

// The manifest's reader, fed by the JSON parser's events, so that no document is built. The reading rules
// are the host's (json.h) applied to the manifest's shape: an exact member name first, else the first in
// byte order that matches without regard to case; null as absent; the last of repeated names, so a bad entry
// that a later one of the same id replaces does no harm; a wrong type fails the whole read; nesting past
// kJsonMaxDepth fails it too. The parser refuses invalid UTF-8, which parseManifest repairs first.
class ManifestReader : public nlohmann::json_sax<JsonValue> {
public:
    DownloadManifest manifest;

    // Whether the text parsed was a manifest: call after a parse that succeeded.
    bool whole() const { return badIds_.empty(); }

    bool null() override { return scalar(Kind::Null, nullptr); }
    bool boolean(bool) override { return scalar(Kind::Other, nullptr); }
    bool number_integer(number_integer_t) override { return scalar(Kind::Other, nullptr); }
    bool number_unsigned(number_unsigned_t) override { return scalar(Kind::Other, nullptr); }
    bool number_float(number_float_t, const string_t&) override { return scalar(Kind::Other, nullptr); }
    bool string(string_t& value) override { return scalar(Kind::Text, &value); }
    bool binary(binary_t&) override { return false; }

    bool start_object(std::size_t) override {
        if (depth_ == 1) entryIsList_ = false;
        return open();
    }
    bool start_array(std::size_t) override {
        if (depth_ == 0) return false;  // the manifest given as a list
        if (depth_ == 1) entryIsList_ = true;
        return open();
    }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& name) override {
        if (depth_ == 1) {
            id_ = std::move(name);
        } else if (depth_ == 2) {
            fieldKey_ = std::move(name);
            candidate_ = equalsIgnoreAsciiCase(fieldKey_, "id") || equalsIgnoreAsciiCase(fieldKey_, "title") ||
                         equalsIgnoreAsciiCase(fieldKey_, "source");
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    enum class Kind { Null, Text, Other };
    struct Field {
        std::string name;
        Kind kind = Kind::Null;
        std::string text;
    };

    bool scalar(Kind kind, std::string* text) {
        if (depth_ == 0) return kind == Kind::Null;  // null reads as an empty manifest
        if (depth_ == 1) {
            // An entry must be an object (or null).
            if (kind != Kind::Null) {
                badIds_.insert(id_);
            } else {
                badIds_.erase(id_);
                manifest.insert_or_assign(manifest.end(), id_, downloadEntry{});
            }
            return true;
        }
        if (depth_ == 2 && candidate_) {
            Field& field = slot(fieldKey_);
            field.kind = kind;
            if (text != nullptr) field.text = std::move(*text);
        }
        return true;
    }
    bool open() {
        if (depth_ == 2 && candidate_) slot(fieldKey_).kind = Kind::Other;
        if (depth_ == 1) {
            used_ = 0;
            candidate_ = false;
        }
        // As jsonParse refuses such text before parsing it.
        return ++depth_ <= static_cast<int>(kJsonMaxDepth);
    }
    // The record of one member named like a field; a repeated name reuses its record (the last one wins).
    Field& slot(const std::string& name) {
        for (std::size_t i = 0; i < used_; ++i) {
            if (fields_[i].name == name) return fields_[i];
        }
        if (used_ == fields_.size()) fields_.emplace_back();
        Field& field = fields_[used_++];
        field.name = name;
        field.kind = Kind::Null;
        field.text.clear();
        return field;
    }
    bool close() {
        --depth_;
        if (depth_ != 1) return true;
        downloadEntry entry;
        if (entryIsList_ || !pick("id", entry.id) || !pick("title", entry.title) || !pick("source", entry.source)) {
            badIds_.insert(id_);
            return true;
        }
        badIds_.erase(id_);
        // The writer sorts the ids, so the end is the right place as a rule.
        manifest.insert_or_assign(manifest.end(), id_, std::move(entry));
        return true;
    }
    // One field by the reading rules; false for a value of the wrong type.
    bool pick(std::string_view name, std::string& out) {
        const Field* chosen = nullptr;
        for (std::size_t i = 0; i < used_; ++i) {
            if (fields_[i].name == name) {
                chosen = &fields_[i];
                break;
            }
        }
        if (chosen == nullptr) {
            // The first in byte order among the names that match without regard to case.
            for (std::size_t i = 0; i < used_; ++i) {
                if (equalsIgnoreAsciiCase(fields_[i].name, name) && (chosen == nullptr || fields_[i].name < chosen->name)) {
                    chosen = &fields_[i];
                }
            }
        }
        if (chosen == nullptr || chosen->kind == Kind::Null) return true;
        if (chosen->kind != Kind::Text) return false;
        out = chosen->text;
        return true;
    }

    int depth_ = 0;
    std::string id_;
    std::string fieldKey_;
    bool candidate_ = false;
    bool entryIsList_ = false;
    std::set<std::string> badIds_;  // ids whose last value so far is no entry: the read fails unless replaced
    std::vector<Field> fields_;  // the entry's members named like a field; records kept between entries
    std::size_t used_ = 0;       // how many of them belong to the current entry
};

std::optional<DownloadManifest> readOnePass(std::string_view text) {
    ManifestReader reader;
    bool parsed = false;
    try {
        parsed = JsonValue::sax_parse(text, &reader);
    } catch (const std::exception&) {
        parsed = false;
    }
    if (!parsed || !reader.whole()) return std::nullopt;
    return std::move(reader.manifest);
}

// Replaces the manifest file whole; a damaged one is copied aside first, and left alone when it could not be
// copied. Failures are silent, as for every store: the download's file then simply does not count.
void writeManifest(const std::string& path, ManifestState previous, const DownloadManifest& manifest) {
    if (previous == ManifestState::Damaged && !keepDamagedCopy(path)) return;
    (void)writeFileDurably(path, encodeManifest(manifest), 0644);
}

}  // namespace

std::optional<DownloadManifest> parseManifest(std::string_view text) {
    if (auto manifest = readOnePass(text)) return manifest;
    // Bad bytes are taken as U+FFFD, as every reader of the host takes them; only text that failed needs the
    // look, so a good manifest is scanned once.
    if (!isValidUtf8(text)) return readOnePass(repairUtf8(text));
    return std::nullopt;
}

std::string encodeManifest(const DownloadManifest& manifest) {
    JsonRecord root = JsonRecord::object();
    for (const auto& [id, entry] : manifest) {
        JsonRecord record = JsonRecord::object();
        record["id"] = entry.id;
        record["title"] = entry.title;
        record["source"] = entry.source;
        jsonAppendMember(root, id, std::move(record));
    }
    return jsonIndented(root);
}

ManifestFile readManifestFile(const std::string& path, int dirFd) {
    FileReadOptions options;
    options.dirFd = dirFd;
    FileRead file = readFileBytes(path, options);
    if (!file.ok()) {
        const bool missing = !file.opened && file.error == ENOENT;
        return ManifestFile{missing ? ManifestState::Missing : ManifestState::Unreadable, {}, file.error};
    }
    auto manifest = parseManifest(file.content);
    if (!manifest) return ManifestFile{ManifestState::Damaged, {}, 0};
    return ManifestFile{ManifestState::Ok, std::move(*manifest), 0};
}

DownloadManifest loadManifest() { return readManifestFile(manifestPath()).entries; }

void saveManifest(const DownloadManifest& manifest) {
    const std::string path = manifestPath();
    writeManifest(path, readManifestFile(path).state, manifest);
}

void recordDownload(const std::string& dir, const downloadEntry& entry) {
    std::lock_guard lock(gManifestMutex);
    const std::string path = dir + "/" + kManifestName;
    ManifestFile file = readManifestFile(path);
    if (file.state == ManifestState::Unreadable) return;
    file.entries[entry.id] = entry;
    writeManifest(path, file.state, file.entries);
}

bool forgetDownload(const std::string& dir, const std::string& id) {
    std::lock_guard lock(gManifestMutex);
    const std::string path = dir + "/" + kManifestName;
    ManifestFile file = readManifestFile(path);
    if (file.state == ManifestState::Unreadable) return false;
    if (file.entries.erase(id) == 0) return true;
    if (file.state == ManifestState::Damaged && !keepDamagedCopy(path)) return false;
    return static_cast<bool>(writeFileDurably(path, encodeManifest(file.entries), 0644));
}
