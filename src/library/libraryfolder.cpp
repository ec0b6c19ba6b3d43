// The offline library's folder and its file names (its listing and sweep: libraryfolder_posix.cpp and
// libraryfolder_win.cpp). No state.
#include "libraryfolder.h"

#include <algorithm>
#include <filesystem>

#include "fileutil.h"
#include "paths.h"
#include "text.h"

namespace {

// Counts bytes of the title part alone; the id and suffixes that audioFileName appends come on
// top.
constexpr std::size_t kSafeTitleBytes = 80;

}  // namespace

std::string downloadsPath() { return utf8String(utf8Path(appDataPath()) / "downloads"); }

// Creates the folder as a side effect, through downloadsDir; the start-up sweep joins
// downloadsPath and the name itself, so it creates nothing.
std::string manifestPath() { return downloadsDir() + "/" + kManifestName; }

std::string sanitizeFilename(const std::string& title) {
    const std::string trimmed = trimSpace(title);
    if (trimmed.empty()) return "track";

    const std::string_view text = trimmed;
    std::string out;
    // A character is appended before the limit is checked, so the buffer may briefly hold 80 bytes
    // plus one character of up to 4.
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
        // Remembers the last length that fits: with 78 bytes written, a 3-byte character makes 81,
        // so the name goes back to 78 and ends there.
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

// Control characters are C0, DEL and the C1 range, which UTF-8 writes as C2 80..C2 9F.
bool idUnsafeForFileName(std::string_view id) {
    for (std::size_t i = 0; i < id.size(); ++i) {
        const auto b = static_cast<unsigned char>(id[i]);
        if (b == '/' || b == '\\' || b < 0x20 || b == 0x7F) return true;
        // C2 also leads printable characters, so the next byte decides: C2 85 is refused, C2 A9
        // passes.
        if (b == 0xC2 && i + 1 < id.size()) {
            const auto next = static_cast<unsigned char>(id[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

// The id goes in unchanged, so it has to pass idUnsafeForFileName first.
std::string audioFileName(const std::string& title, const std::string& id) {
    return sanitizeFilename(title) + "_" + id + std::string(kAudioSuffix);
}

// "/data/downloads" gives "/data/library"; with a trailing slash, parent_path would strip only the
// slash and the result would land inside downloads.
std::string libraryDataDir(const std::string& downloadsFolder) {
    return utf8String(utf8Path(downloadsFolder).parent_path() / "library");
}

// Matches exactly, in lower case and without the dot: "JPG" and "jpeg" both give "".
std::string coverContentType(std::string_view extension) {
    if (extension == "jpg") return "image/jpeg";
    if (extension == "png") return "image/png";
    if (extension == "gif") return "image/gif";
    if (extension == "webp") return "image/webp";
    return "";
}

const std::vector<std::string>& coverExtensions() {
    static const std::vector<std::string> extensions = {"jpg", "png", "webp", "gif"};
    return extensions;
}

std::string coversDir(const std::string& dir) { return libraryDataDir(dir) + "/" + kCoversFolderName; }

std::string coverFileName(const std::string& id, std::string_view extension) {
    return id + "." + std::string(extension);
}
