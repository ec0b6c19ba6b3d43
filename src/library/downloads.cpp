// Offline library (the downloads folder, its manifest and the lookups every other module asks) and song and
// playlist downloads. State: the in-progress set, the manifest lock and the lookup snapshot below; the library
// itself lives on disk only, and every question is answered as a fresh look at the folder and manifest would.
#include "downloads.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_set>
#include <utility>

#include <curl/curl.h>

#include "config.h"
#include "debug.h"
#include "fileutil.h"
#include "json.h"
#include "playlists.h"
#include "text.h"

namespace {

constexpr const char* kSourceTag = "tesmar2";
constexpr const char* kUserAgent = "User-Agent: TesmarSongManager/2.2";
constexpr auto kDownloadLimit = std::chrono::seconds(600);
constexpr std::size_t kWriteBuffer = 256 * 1024;
constexpr std::size_t kSafeTitleBytes = 80;

// Ids whose download is under way. Guarded by gInProgressMutex; held only to test, add or remove an id.
std::mutex gInProgressMutex;
std::unordered_set<std::string> gInProgress;

// Serialises the load, change and save of the manifest across downloads that finish together.
std::mutex gManifestMutex;

// The track id lists of the playlist downloads under way, so a second Download All of the same list does not
// walk it beside the first. Guarded by gPlaylistsMutex; held only to test, add or remove a list.
std::mutex gPlaylistsMutex;
std::set<std::vector<std::string>> gPlaylistsInProgress;

// The system error text in the host's lower-case style ("permission denied").
std::string systemMessage(int err) {
    std::string text = std::strerror(err);
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z')) {
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    }
    return text;
}

// A track id that would name another file, or no well-formed file at all: path separators and control
// characters (C0, DEL and the C1 range, which UTF-8 writes as C2 80..C2 9F).
bool idUnsafeForFileName(std::string_view id) {
    for (std::size_t i = 0; i < id.size(); ++i) {
        const auto b = static_cast<unsigned char>(id[i]);
        if (b == '/' || b == '\\' || b < 0x20 || b == 0x7F) return true;
        if (b == 0xC2 && i + 1 < id.size()) {
            const auto next = static_cast<unsigned char>(id[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

// ---- Folder listing ----------------------------------------------------------------------------------------

bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Whether a listed entry is a folder (a link to a folder counts as one).
bool entryIsFolder(const std::string& dir, const dirent* entry) {
    if (entry->d_type == DT_DIR) return true;
    if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK) return false;
    struct stat st {};
    const std::string full = dir + "/" + entry->d_name;
    return ::stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Calls `visit(name)` for every entry of `dir` that is not a folder and whose name passes `wanted`, and
// `inspect(entry)` for every entry whose name passes. Returns false when the folder cannot be listed.
// `dirFd`, when given, is the folder `dir` already open: it is listed instead of the path.
template <class Wanted, class Visit, class Inspect = void (*)(const dirent*)>
bool listFiles(const std::string& dir, Wanted wanted, Visit visit, Inspect inspect = [](const dirent*) {},
               int dirFd = -1) {
    DIR* handle = nullptr;
    if (dirFd >= 0) {
        const int own = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (own >= 0 && (handle = ::fdopendir(own)) == nullptr) ::close(own);
    } else {
        handle = ::opendir(dir.c_str());
    }
    if (handle == nullptr) return false;
    while (const dirent* entry = ::readdir(handle)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (!wanted(name)) continue;
        inspect(entry);
        if (entryIsFolder(dir, entry)) continue;
        visit(name);
    }
    ::closedir(handle);
    return true;
}

// ---- Manifest file -----------------------------------------------------------------------------------------

enum class ManifestState {
    Missing,     // no file: an empty library
    Ok,          // read and well-formed (JSON null included)
    Damaged,     // read, but not a manifest: treated as empty, copied aside before the first overwrite
    Unreadable,  // exists but could not be read: treated as empty and never overwritten blindly
};

// `path` is taken relative to the folder open as `dirFd` when it is not absolute.
std::pair<ManifestState, std::string> readManifestText(const std::string& path, int dirFd = AT_FDCWD) {
    const int fd = ::openat(dirFd, path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {errno == ENOENT ? ManifestState::Missing : ManifestState::Unreadable, {}};
    // Asking for one byte more than the file holds ends the common case in a single short read, which for
    // a regular file means its end; a file that grew meanwhile is read on until its end.
    struct stat st {};
    std::size_t want = 64 * 1024;
    if (::fstat(fd, &st) == 0 && st.st_size >= 0) want = static_cast<std::size_t>(st.st_size) + 1;
    std::string content;
    std::size_t used = 0;
    while (true) {
        content.resize(used + want);
        const ssize_t n = ::read(fd, content.data() + used, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return {ManifestState::Unreadable, {}};
        }
        used += static_cast<std::size_t>(n);
        if (static_cast<std::size_t>(n) < want) break;
        want = 64 * 1024;
    }
    ::close(fd);
    content.resize(used);
    return {ManifestState::Ok, std::move(content)};
}

Result<std::map<std::string, downloadEntry>> parseManifest(std::string_view text) {
    auto parsed = jsonParse(text);
    if (!parsed) return parsed.error();
    const JsonValue& root = *parsed;
    if (auto shape = jsonExpectObject(root, "manifest"); !shape) return shape.error();
    std::map<std::string, downloadEntry> manifest;
    if (root.is_null()) return manifest;
    for (auto it = root.begin(); it != root.end(); ++it) {
        const JsonValue& value = it.value();
        downloadEntry entry;
        if (!value.is_null()) {
            if (!value.is_object()) return Error{"manifest: entry " + it.key() + " is not an object"};
            if (auto r = jsonReadString(value, "id", entry.id); !r) return r.error();
            if (auto r = jsonReadString(value, "title", entry.title); !r) return r.error();
            if (auto r = jsonReadString(value, "source", entry.source); !r) return r.error();
        }
        manifest.emplace_hint(manifest.end(), it.key(), std::move(entry));
    }
    return manifest;
}


// Reads the manifest in one pass without building a document: a library of thousands of songs is read on
// every question. It gives parseManifest's answer on every text of valid UTF-8 (an exact member name first,
// else the first in byte order that matches without regard to case; null as absent; the last of repeated
// names, so a bad entry that a later one of the same id replaces does no harm; a wrong type fails the whole
// read; nesting past kJsonMaxDepth fails it too). Invalid UTF-8 it refuses, where parseManifest repairs it.
class ManifestReader : public nlohmann::json_sax<JsonValue> {
public:
    std::map<std::string, downloadEntry> manifest;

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
        // The document reader refuses such text before parsing it.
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

std::optional<std::map<std::string, downloadEntry>> parseManifestOnePass(std::string_view text) {
    ManifestReader reader;
    bool parsed = false;
    try {
        parsed = JsonValue::sax_parse(text, &reader);
    } catch (const std::exception&) {
        parsed = false;
    }
    if (parsed) {
        if (!reader.whole()) return std::nullopt;
        return std::move(reader.manifest);
    }
    // The one case left to the document reader, which repairs bad bytes the way every reader of the host does.
    if (!isValidUtf8(text)) {
        if (auto manifest = parseManifest(text)) return std::move(*manifest);
    }
    return std::nullopt;
}

std::pair<ManifestState, std::map<std::string, downloadEntry>> readManifest(const std::string& path,
                                                                          int dirFd = AT_FDCWD) {
    auto [state, text] = readManifestText(path, dirFd);
    if (state != ManifestState::Ok) return {state, {}};
    auto manifest = parseManifestOnePass(text);
    if (!manifest) return {ManifestState::Damaged, {}};
    return {ManifestState::Ok, std::move(*manifest)};
}

std::string encodeManifest(const std::map<std::string, downloadEntry>& manifest) {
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

// Replaces the manifest file whole; a damaged one is copied aside first, and left alone when it could not be
// copied. Failures are silent, as for every store: the download's file then simply does not count.
void writeManifest(const std::string& path, ManifestState previous,
                   const std::map<std::string, downloadEntry>& manifest) {
    if (previous == ManifestState::Damaged && !keepDamagedCopy(path)) return;
    (void)writeFileDurably(path, encodeManifest(manifest), 0644);
}

// ---- Downloading -------------------------------------------------------------------------------------------

// Removes the id from the in-progress set when the attempt ends, whatever its outcome.
class InProgressGuard {
public:
    explicit InProgressGuard(std::string id) : id_(std::move(id)) {}
    ~InProgressGuard() {
        std::lock_guard lock(gInProgressMutex);
        gInProgress.erase(id_);
    }
    InProgressGuard(const InProgressGuard&) = delete;
    InProgressGuard& operator=(const InProgressGuard&) = delete;

private:
    std::string id_;
};

// The URL parser's verdict on the audio URL, before anything goes out: a message when it does not parse,
// else its scheme in lower case.
Result<std::string> audioURLScheme(const std::string& url) {
    CURLU* handle = curl_url();
    if (handle == nullptr) return Error{"out of memory"};
    const CURLUcode rc = curl_url_set(handle, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) {
        curl_url_cleanup(handle);
        std::string message = curl_url_strerror(rc);
        if (!message.empty() && message[0] >= 'A' && message[0] <= 'Z') {
            message[0] = static_cast<char>(message[0] - 'A' + 'a');
        }
        return Error{"parse \"" + url + "\": " + message, kErrorInvalid};
    }
    char* scheme = nullptr;
    std::string result;
    if (curl_url_get(handle, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme != nullptr) {
        result = scheme;
        curl_free(scheme);
    }
    curl_url_cleanup(handle);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}

// The partial file being written: a fixed buffer in front of the descriptor, so the disk sees large writes
// whatever piece sizes the network delivers.
class PartialFile {
public:
    ~PartialFile() { closeQuietly(); }

    // Held (see claimOpenFile) from here until it is renamed or removed. A partial file that a cut-off run left
    // is reused, truncated once held; one that another instance holds is that instance's download of this song.
    Result<void> create(const std::string& path, const std::string& displayName) {
        int busy = 0;
        for (int attempt = 0; attempt < 5; ++attempt) {
            fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
            if (fd_ < 0) return Error{"create \"" + displayName + "\": " + systemMessage(errno), kErrorWriteFailed};
            const FileClaim claim = claimOpenFile(fd_, path, false);
            if (claim == FileClaim::Claimed) {
                if (::ftruncate(fd_, 0) != 0) {
                    const int err = errno;
                    closeQuietly();
                    return Error{"create \"" + displayName + "\": " + systemMessage(err), kErrorWriteFailed};
                }
                buffer_.resize(kWriteBuffer);
                used_ = 0;
                return ok();
            }
            closeQuietly();
            // A sweep holds a file for a moment only; a download holds it for its whole transfer.
            if (claim == FileClaim::InUse) {
                if (++busy == 3) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        return Error{"download already in progress", kErrorInProgress};
    }
    bool isOpen() const { return fd_ >= 0; }

    Result<void> append(std::string_view chunk) {
        while (!chunk.empty()) {
            const std::size_t room = buffer_.size() - used_;
            if (used_ == 0 && chunk.size() >= buffer_.size()) {
                // A piece larger than the buffer goes straight through.
                return writeAll(chunk.data(), chunk.size());
            }
            const std::size_t take = std::min(room, chunk.size());
            std::memcpy(buffer_.data() + used_, chunk.data(), take);
            used_ += take;
            chunk.remove_prefix(take);
            if (used_ == buffer_.size()) {
                if (auto r = flush(); !r) return r;
            }
        }
        return ok();
    }

    Result<void> flush() {
        if (used_ == 0) return ok();
        auto r = writeAll(buffer_.data(), used_);
        used_ = 0;
        return r;
    }

    Result<void> sync() {
        while (::fsync(fd_) != 0) {
            if (errno != EINTR) return Error{"sync: " + systemMessage(errno), kErrorWriteFailed};
        }
        return ok();
    }

    void closeQuietly() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    Result<void> writeAll(const char* data, std::size_t size) {
        while (size > 0) {
            const ssize_t n = ::write(fd_, data, size);
            if (n < 0) {
                if (errno == EINTR) continue;
                return Error{"write: " + systemMessage(errno), kErrorWriteFailed};
            }
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return ok();
    }

    int fd_ = -1;
    std::vector<char> buffer_;
    std::size_t used_ = 0;
};

std::string errorJSON(const Error& error) {
    JsonRecord answer = JsonRecord::object();
    answer["error"] = error.message;
    if (!error.code.empty()) answer["code"] = error.code;
    return jsonCompact(answer);
}

void startDetached(const DownloadDelivery& deliver, const std::string& reqID, std::function<void()> work) {
    try {
        std::thread(std::move(work)).detach();
    } catch (const std::exception& e) {
        deliver(reqID, errorJSON(Error{std::string("couldn't start the download: ") + e.what()}));
    }
}

std::string okJSON() {
    JsonRecord answer = JsonRecord::object();
    answer["ok"] = "1";
    return jsonCompact(answer);
}

// A download's failure in the log: its answer to the page may carry only the code.
void logDownloadFailure(const std::string& reqID, const std::string& id, const Error& error) {
    if (id.empty()) {
        dbg("download: FAILED reqID=%s: %q", reqID, error.message);
    } else {
        dbg("download: FAILED reqID=%s id=%q: %q", reqID, id, error.message);
    }
}

// Holds one playlist's track id list in the set of walks under way, from its entry until the walk ends.
class PlaylistWalkGuard {
public:
    // The guard of a walk that may start; nullopt when the same ids in the same order are being walked already.
    // An empty list has nothing to walk twice and is never held.
    static std::optional<PlaylistWalkGuard> enter(const std::vector<Track>& tracks) {
        std::vector<std::string> ids;
        ids.reserve(tracks.size());
        for (const Track& t : tracks) ids.push_back(t.id);
        if (ids.empty()) return PlaylistWalkGuard({});
        std::lock_guard lock(gPlaylistsMutex);
        if (!gPlaylistsInProgress.insert(ids).second) return std::nullopt;
        return PlaylistWalkGuard(std::move(ids));
    }
    PlaylistWalkGuard(PlaylistWalkGuard&& other) noexcept : ids_(std::move(other.ids_)), held_(other.held_) {
        other.held_ = false;
    }
    PlaylistWalkGuard(const PlaylistWalkGuard&) = delete;
    PlaylistWalkGuard& operator=(const PlaylistWalkGuard&) = delete;
    PlaylistWalkGuard& operator=(PlaylistWalkGuard&&) = delete;
    ~PlaylistWalkGuard() {
        if (!held_) return;
        std::lock_guard lock(gPlaylistsMutex);
        gPlaylistsInProgress.erase(ids_);
    }

private:
    explicit PlaylistWalkGuard(std::vector<std::string> ids) : ids_(std::move(ids)), held_(!ids_.empty()) {}

    std::vector<std::string> ids_;
    bool held_;
};

}  // namespace

// ---- Offline library ---------------------------------------------------------------------------------------

std::string downloadsPath() { return (std::filesystem::path(appDataPath()) / "downloads").string(); }

std::string downloadsDir() {
    (void)appDataDir();
    const std::string dir = downloadsPath();
    // The common case is one mkdir that finds the folder there; a failure surfaces later as one to list or write.
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) (void)makeDirs(dir, 0755);
    return dir;
}

std::string manifestPath() { return downloadsDir() + "/downloads.json"; }

std::map<std::string, downloadEntry> loadManifest() { return readManifest(manifestPath()).second; }

std::optional<std::map<std::string, downloadEntry>> readManifestOnePass(std::string_view text) {
    return parseManifestOnePass(text);
}

std::optional<std::map<std::string, downloadEntry>> readManifestDocument(std::string_view text) {
    auto manifest = parseManifest(text);
    if (!manifest) return std::nullopt;
    return std::move(*manifest);
}

void sweepLeftoverFiles() {
    removeStaleTemporaryFiles(configPath());
    removeStaleTemporaryFiles(playlistsPath());
    const std::string dir = downloadsPath();
    removeStaleTemporaryFiles(dir + "/downloads.json");
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return;
    std::vector<std::string> partial;
    listFiles(
        dir, [](std::string_view name) { return endsWith(name, ".mp3.part"); },
        [&](std::string_view name) { partial.emplace_back(name); }, [](const dirent*) {}, dirFd);
    for (const std::string& name : partial) (void)removeUnclaimedFile(dirFd, name);
    ::close(dirFd);
}

void saveManifest(const std::map<std::string, downloadEntry>& manifest) {
    const std::string path = manifestPath();
    // Only a damaged file needs its state known; a missing or readable one is simply replaced.
    auto [state, text] = readManifestText(path);
    if (state == ManifestState::Ok && !parseManifest(text)) state = ManifestState::Damaged;
    writeManifest(path, state, manifest);
}

std::string sanitizeFilename(const std::string& title) {
    const std::string trimmed = trimSpace(title);
    if (trimmed.empty()) return "track";

    const std::string_view text = trimmed;
    std::string out;
    out.reserve(std::min(text.size(), kSafeTitleBytes + 4));
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Char c = utf8Decode(text, i);
        const char32_t cp = c.cp;
        i += c.length;
        char32_t safe = cp;
        switch (cp) {
            case '<': case '>': case ':': case '"': case '/': case '\\': case '|': case '?': case '*':
                safe = '_';
                break;
            default:
                if (cp < 32) safe = '_';
        }
        const std::size_t before = out.size();
        utf8Append(out, safe);
        if (out.size() > kSafeTitleBytes) {
            // Cut before a character that would cross the limit, so the name stays well-formed UTF-8.
            out.resize(before);
            break;
        }
    }
    return out;
}

namespace {

// ---- Library lookups ---------------------------------------------------------------------------------------
//
// The relay asks where a track's file is on every request a player makes, and a folder listing plus a manifest
// read cost several times what serving a 1 KB range does. So the last listing and manifest are kept as a
// snapshot, with the folder held open, and reused while the folder path still leads to that same folder and
// neither it nor the manifest changed; every answer is still the one a fresh look at the disk would give.
// Adding, removing or renaming an entry moves the folder's modification time, and the manifest is compared by
// identity, size and times. Timestamps have a granularity, and a change in the same tick as the look could
// leave them equal, so a snapshot of a folder or manifest changed more recently than a few ticks is used for
// its one answer and not kept. A stamp with no fraction of a second may come from a file system that counts
// whole seconds (or two), and must be older still.

constexpr std::int64_t kSettledNanos = 100'000'000;
constexpr std::int64_t kSettledWholeSecondNanos = 2'100'000'000;
constexpr const char* kManifestName = "downloads.json";

std::int64_t nanos(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

struct FileStamp {
    bool present = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified = 0;
    std::int64_t changed = 0;
    bool operator==(const FileStamp&) const = default;
};

// `name` relative to the folder open as `dirFd` ("" for that folder itself), or a path with AT_FDCWD.
// nullopt when its state is unknown (any failure but "no such file").
std::optional<FileStamp> stampOf(int dirFd, const char* name) {
    struct stat st {};
    if (::fstatat(dirFd, name, &st, *name == '\0' ? AT_EMPTY_PATH : 0) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return FileStamp{};
        return std::nullopt;
    }
    return FileStamp{true, st.st_dev, st.st_ino, st.st_size, nanos(st.st_mtim), nanos(st.st_ctim)};
}

bool settled(const FileStamp& stamp, std::int64_t now) {
    if (!stamp.present) return true;
    const bool wholeSeconds = stamp.modified % 1'000'000'000 == 0 && stamp.changed % 1'000'000'000 == 0;
    const std::int64_t age = wholeSeconds ? kSettledWholeSecondNanos : kSettledNanos;
    return stamp.modified <= now - age && stamp.changed <= now - age;
}

struct LibrarySnapshot {
    std::string dir;
    int dirFd = -1;  // the folder that was listed, held open; -1 when it could not be opened (and holds nothing)
    FileStamp folder;
    FileStamp manifest;
    // Every file of the folder whose name ends with ".mp3", each name reversed and the list sorted, so the
    // names that end alike sit together and a suffix is found by binary search.
    std::vector<std::string> reversedNames;
    std::unordered_set<std::string> currentIds;  // manifest ids tagged with this program's source
    // The system's reason when the look was cut short for want of descriptors (never kept then), else 0: a
    // track missing from such a look may be there, and a server can free descriptors and ask again.
    int shortOf = 0;

    LibrarySnapshot() = default;
    LibrarySnapshot(const LibrarySnapshot&) = delete;
    LibrarySnapshot& operator=(const LibrarySnapshot&) = delete;
    ~LibrarySnapshot() {
        if (dirFd >= 0) ::close(dirFd);
    }

    // The first file name in byte order that ends with "_" + id + ".mp3"; "" when none.
    std::string fileFor(const std::string& id) const {
        std::string key = "_" + id + ".mp3";
        std::reverse(key.begin(), key.end());
        std::string best;
        bool found = false;
        for (auto it = std::lower_bound(reversedNames.begin(), reversedNames.end(), key);
             it != reversedNames.end() && it->compare(0, key.size(), key) == 0; ++it) {
            std::string name(it->rbegin(), it->rend());
            // std::string compares bytes as unsigned, which is the folder's name order.
            if (!found || name < best) {
                best = std::move(name);
                found = true;
            }
        }
        return best;
    }

    // The same for a track downloaded for the current source: its file and its tagged manifest entry.
    std::string currentSourceFileFor(const std::string& id) const {
        if (id.empty() || currentIds.count(id) == 0) return "";
        return fileFor(id);
    }
};

// Guarded by gSnapshotMutex, held only to read or replace the pointer.
std::mutex gSnapshotMutex;
std::shared_ptr<const LibrarySnapshot> gSnapshot;

// A fresh look at the folder (created as downloadsDir does) and the manifest, kept for later questions when
// nothing about it can go stale unseen.
std::shared_ptr<const LibrarySnapshot> takeSnapshot() {
    auto snapshot = std::make_shared<LibrarySnapshot>();
    snapshot->dir = downloadsDir();
    snapshot->dirFd = ::open(snapshot->dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened cannot be listed either: no file is found in it.
    if (snapshot->dirFd < 0) {
        if (errno == EMFILE || errno == ENFILE) snapshot->shortOf = errno;
        return snapshot;
    }
    // Stamped before reading: a change made while we read moves the stamps past the ones kept.
    const auto folder = stampOf(snapshot->dirFd, "");
    const auto manifest = stampOf(snapshot->dirFd, kManifestName);
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    bool keep = folder && folder->present && manifest && settled(*folder, nanos(now)) && settled(*manifest, nanos(now));

    const bool listed = listFiles(
        snapshot->dir, [](std::string_view name) { return endsWith(name, ".mp3"); },
        [&](std::string_view name) { snapshot->reversedNames.emplace_back(name.rbegin(), name.rend()); },
        [&](const dirent* entry) {
            // A link's target can turn into a folder without the folder noticing: such a folder is not kept.
            if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) keep = false;
        },
        snapshot->dirFd);
    if (!listed) {
        keep = false;
        if (errno == EMFILE || errno == ENFILE) snapshot->shortOf = errno;
    }
    std::sort(snapshot->reversedNames.begin(), snapshot->reversedNames.end());

    errno = 0;
    auto [state, entries] = readManifest(kManifestName, snapshot->dirFd);
    if (state == ManifestState::Unreadable) {
        keep = false;
        if (errno == EMFILE || errno == ENFILE) snapshot->shortOf = errno;
    }
    for (const auto& [id, entry] : entries) {
        if (entry.source == kSourceTag) snapshot->currentIds.insert(id);
    }
    if (keep) {
        snapshot->folder = *folder;
        snapshot->manifest = *manifest;
        std::lock_guard lock(gSnapshotMutex);
        gSnapshot = snapshot;
    }
    return snapshot;
}

// The kept snapshot when the folder path still leads to the folder it holds and neither that folder nor the
// manifest changed since; else a fresh one.
std::shared_ptr<const LibrarySnapshot> librarySnapshot() {
    std::shared_ptr<const LibrarySnapshot> kept;
    {
        std::lock_guard lock(gSnapshotMutex);
        kept = gSnapshot;
    }
    if (kept) {
        const std::string dir = downloadsPath();
        // The path's stamp equal to the held folder's means the path leads to it (the identity of an open
        // folder cannot pass to another); its manifest is then looked at through the held folder.
        if (dir == kept->dir) {
            const auto folder = stampOf(AT_FDCWD, dir.c_str());
            if (folder && *folder == kept->folder) {
                const auto manifest = stampOf(kept->dirFd, kManifestName);
                if (manifest && *manifest == kept->manifest) return kept;
            }
        }
    }
    return takeSnapshot();
}

}  // namespace

std::string downloadedFilePath(const std::string& id) {
    if (id.empty()) return "";
    const auto snapshot = librarySnapshot();
    const std::string name = snapshot->fileFor(id);
    return name.empty() ? "" : snapshot->dir + "/" + name;
}

std::string downloadedFilePathForCurrentSource(const std::string& id) {
    const auto snapshot = librarySnapshot();
    const std::string name = snapshot->currentSourceFileFor(id);
    return name.empty() ? "" : snapshot->dir + "/" + name;
}

int openDownloadedFileForCurrentSource(const std::string& id) {
    const auto snapshot = librarySnapshot();
    const std::string name = snapshot->currentSourceFileFor(id);
    if (name.empty()) return snapshot->shortOf != 0 ? -snapshot->shortOf : -ENOENT;
    const int fd = ::openat(snapshot->dirFd, name.c_str(), O_RDONLY | O_CLOEXEC);
    return fd >= 0 ? fd : -errno;
}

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
        listFiles(
            downloadsDir(), [](std::string_view name) { return endsWith(name, ".mp3"); },
            [&](std::string_view name) {
                const std::string_view stem = name.substr(0, name.size() - 4);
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

// ---- Downloads ---------------------------------------------------------------------------------------------

Result<void> downloadSong(SteadyTime deadline, const Track& track) {
    const std::string& id = track.id;
    if (id.empty()) return Error{"no track id", kErrorInvalid};
    if (idUnsafeForFileName(id) || track.audio_url.empty()) {
        return Error{"this track can't be saved for offline play", kErrorInvalid};
    }
    if (!downloadedFilePathForCurrentSource(id).empty()) return ok();

    {
        std::lock_guard lock(gInProgressMutex);
        if (!gInProgress.insert(id).second) return Error{"download already in progress", kErrorInProgress};
    }
    InProgressGuard inProgress(id);

    auto scheme = audioURLScheme(track.audio_url);
    if (!scheme) return scheme.error();
    if (*scheme != "http" && *scheme != "https") {
        return Error{"download failed: unsupported protocol scheme \"" + *scheme + "\"", kErrorInvalid};
    }

    const std::string dir = downloadsDir();
    const std::string name = sanitizeFilename(track.title) + "_" + id + ".mp3";
    const std::string finalPath = dir + "/" + name;
    const std::string partialPath = finalPath + ".part";

    PartialFile file;
    std::optional<Error> createError;
    HttpOptions options;
    options.timeout = kDownloadLimit;
    options.deadline = deadline;
    const HttpStreamResult result = httpGetStream(
        track.audio_url, {kUserAgent}, options,
        [&](long status) -> Result<void> {
            if (status != 200) return Error{"status " + std::to_string(status)};
            if (auto created = file.create(partialPath, name + ".part"); !created) {
                createError = created.error();
                return created;
            }
            return ok();
        },
        [&](std::string_view chunk) { return file.append(chunk); });

    if (!result.gotResponse) {
        return withCode(wrapError("download failed: ", result.error ? *result.error : Error{"no response"}),
                        kErrorUnreachable);
    }
    if (result.status != 200) {
        return Error{"download failed: status " + std::to_string(result.status),
                     result.status == 404 ? kErrorNotFound : kErrorUnreachable};
    }
    if (createError) return *createError;
    if (!file.isOpen()) return Error{"download failed: no response body", kErrorUnreachable};

    std::optional<Error> interrupted = result.error;
    if (!interrupted) {
        if (auto flushed = file.flush(); !flushed) interrupted = flushed.error();
    }
    // On disk before it takes its final name, so a power cut never leaves the manifest listing lost bytes.
    if (!interrupted) {
        if (auto synced = file.sync(); !synced) interrupted = synced.error();
    }
    if (interrupted) {
        ::unlink(partialPath.c_str());
        file.closeQuietly();
        return withCode(wrapError("download interrupted: ", *interrupted), kErrorUnreachable);
    }
    // Renamed while still held, so another instance's start-up sweep never takes it for a leftover.
    if (::rename(partialPath.c_str(), finalPath.c_str()) != 0) {
        const int err = errno;
        ::unlink(partialPath.c_str());
        file.closeQuietly();
        return Error{"rename \"" + name + ".part\": " + systemMessage(err), kErrorWriteFailed};
    }
    file.closeQuietly();
    syncFolder(dir);

    {
        std::lock_guard lock(gManifestMutex);
        const std::string path = dir + "/downloads.json";
        auto [state, manifest] = readManifest(path);
        // A manifest that exists but could not be read at all may still hold every entry: leave it be (the
        // new file then does not count) rather than replace it with one that holds only this entry.
        if (state != ManifestState::Unreadable) {
            manifest[id] = downloadEntry{id, track.title, kSourceTag};
            writeManifest(path, state, manifest);
        }
    }
    return ok();
}

void bridgeDownloadSong(const std::string& reqID, const std::string& trackJSON, DownloadDelivery deliver) {
    startDetached(deliver, reqID, [reqID, trackJSON, deliver] {
        auto track = trackFromText(trackJSON);
        if (!track) {
            const Error error = withCode(track.error(), kErrorInvalid);
            logDownloadFailure(reqID, "", error);
            deliver(reqID, errorJSON(error));
            return;
        }
        auto done = downloadSong(std::chrono::steady_clock::now() + kDownloadLimit, *track);
        if (!done) logDownloadFailure(reqID, track->id, done.error());
        deliver(reqID, done ? okJSON() : errorJSON(done.error()));
    });
}

void bridgeDownloadPlaylist(const std::string& reqID, const std::string& tracksJSON, DownloadDelivery deliver) {
    startDetached(deliver, reqID, [reqID, tracksJSON, deliver] {
        auto tracks = tracksFromText(tracksJSON);
        if (!tracks) {
            const Error error = withCode(tracks.error(), kErrorInvalid);
            logDownloadFailure(reqID, "", error);
            deliver(reqID, errorJSON(error));
            return;
        }
        std::optional<PlaylistWalkGuard> walk = PlaylistWalkGuard::enter(*tracks);
        if (!walk) {
            const Error error{"download already in progress", kErrorInProgress};
            logDownloadFailure(reqID, "", error);
            deliver(reqID, errorJSON(error));
            return;
        }
        const auto total = static_cast<std::int64_t>(tracks->size());
        std::int64_t position = 0;
        std::int64_t failed = 0;
        for (const Track& track : *tracks) {
            ++position;
            if (track.audio_url.empty() || !downloadedFilePathForCurrentSource(track.id).empty()) continue;
            // A failing song is counted and the walk goes on.
            auto done = downloadSong(std::chrono::steady_clock::now() + kDownloadLimit, track);
            if (!done) {
                ++failed;
                logDownloadFailure(reqID, track.id, done.error());
            }
            JsonRecord progress = JsonRecord::object();
            progress["done"] = position;
            progress["total"] = total;
            progress["failed"] = failed;
            deliver(reqID, jsonCompact(progress));
        }
        // Released before the final answer, so a Download All that the answer makes possible again is welcome.
        walk.reset();
        JsonRecord finished = JsonRecord::object();
        finished["ok"] = "1";
        finished["failed"] = failed;
        deliver(reqID, jsonCompact(finished));
    });
}

std::string bridgeListDownloaded() {
    JsonRecord answer = JsonRecord::object();
    if (auto ids = listDownloadedIDs()) {
        answer["ids"] = *ids;
    } else {
        answer["ids"] = nullptr;
    }
    return jsonCompact(answer);
}

std::string bridgeIsDownloaded(const std::string& id) {
    JsonRecord answer = JsonRecord::object();
    answer["downloaded"] = !downloadedFilePathForCurrentSource(id).empty();
    return jsonCompact(answer);
}
