// The MPRIS mapping of the page's player state.
#include "mprismap.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr std::string_view kTrackPrefix = "/io/tesmar/SongManager/track/t";
// Longer cover addresses are no address a desktop would fetch.
constexpr std::size_t kMprisURLLimit = 4096;
// Ids longer than this are named by a hash, so a path stays short whatever the service sends.
constexpr std::size_t kLongestSpelledId = 96;

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

}  // namespace

std::string mprisTrackPath(std::string_view trackId, bool hasTrack) {
    if (!hasTrack) return kMprisNoTrack;
    static const char* hex = "0123456789abcdef";
    std::string path(kTrackPrefix);
    if (trackId.size() <= kLongestSpelledId) {
        // Hex digits only: the one element after the prefix, and never empty (an empty id is "t" alone).
        for (unsigned char c : trackId) {
            path += hex[c >> 4];
            path += hex[c & 15];
        }
        return path;
    }
    std::uint64_t hash = 1469598103934665603ULL;  // FNV-1a
    for (unsigned char c : trackId) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    path += "_h";
    for (int shift = 60; shift >= 0; shift -= 4) path += hex[(hash >> shift) & 15];
    return path;
}

std::int64_t mprisMicroseconds(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0) return 0;
    const double us = std::round(seconds * 1e6);
    if (us >= 9.2e18) return INT64_MAX;
    return static_cast<std::int64_t>(us);
}

const char* mprisLoopStatus(int repeat) {
    switch (repeat) {
    case 1:
        return "Playlist";
    case 2:
        return "Track";
    default:
        return "None";
    }
}

std::optional<int> mprisRepeatFromLoopStatus(std::string_view status) {
    if (status == "None") return 0;
    if (status == "Playlist") return 1;
    if (status == "Track") return 2;
    return std::nullopt;
}

const char* mprisPlaybackStatus(const MediaState& state) {
    if (!state.hasTrack || (state.stopped && !state.playing)) return "Stopped";
    return state.playing ? "Playing" : "Paused";
}

std::string mprisText(std::string_view text, std::size_t maxBytes) {
    std::string out;
    out.reserve(std::min(text.size(), maxBytes));
    bool cut = false;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The length of this character's UTF-8 sequence; a byte that starts none, or a sequence cut short, is
        // dropped, so what goes out is always valid UTF-8.
        const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool whole = n > 0 && i + n <= text.size();
        for (std::size_t k = 1; whole && k < n; ++k) whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        if (!whole) {
            ++i;
            continue;
        }
        std::string_view ch = text.substr(i, n);
        i += n;
        if (c < 0x20 || c == 0x7F) {
            if (c != '\t' && c != '\n' && c != '\r') continue;
            ch = " ";
        }
        // C1 controls (U+0080 to U+009F) are two bytes, C2 80 to C2 9F.
        if (c == 0xC2 && n == 2 && static_cast<unsigned char>(ch[1]) < 0xA0) continue;
        if (out.size() + ch.size() > maxBytes) {
            cut = true;
            break;
        }
        out += ch;
    }
    if (cut) {
        static constexpr std::string_view kEllipsis = "\u2026";
        // Room for the mark: whole characters come off the end until it fits.
        while (!out.empty() && out.size() + kEllipsis.size() > maxBytes) {
            std::size_t end = out.size() - 1;
            while (end > 0 && (static_cast<unsigned char>(out[end]) & 0xC0) == 0x80) --end;
            out.resize(end);
        }
        out += kEllipsis;
    }
    return out;
}

std::string mprisArtURL(std::string_view cover) {
    if (cover.size() > kMprisURLLimit || mprisText(cover, cover.size()) != cover) return {};
    if (startsWithIgnoringCase(cover, "https://") || startsWithIgnoringCase(cover, "http://")) {
        return std::string(cover);
    }
    return {};
}

MprisAbilities mprisAbilities(const MediaState& state) {
    MprisAbilities can;
    can.canPlay = state.hasTrack;
    can.canPause = state.hasTrack;
    can.canGoNext = state.hasTrack && state.canNext;
    can.canGoPrevious = state.hasTrack && state.canPrevious;
    can.canSeek = state.hasTrack && mprisMicroseconds(state.durationS) > 0;
    return can;
}

std::int64_t mprisPositionAfter(const MediaState& state, double elapsedS) {
    double position = state.positionS;
    if (state.playing && std::isfinite(elapsedS) && elapsedS > 0) position += elapsedS;
    if (state.durationS > 0 && position > state.durationS) position = state.durationS;
    return mprisMicroseconds(position);
}
