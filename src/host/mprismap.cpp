// The MPRIS mapping of the page's player state.
#include "mprismap.h"

#include <cmath>

namespace {

constexpr std::string_view kTrackPrefix = "/io/tesmar/SongManager/track/t";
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
    if (!state.hasTrack) return "Stopped";
    return state.playing ? "Playing" : "Paused";
}

std::string mprisArtURL(std::string_view cover) {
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
