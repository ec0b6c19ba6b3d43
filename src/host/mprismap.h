// How the page's player appears to the desktop's media controls (MPRIS 2): object paths for tracks,
// lengths and positions in microseconds, the loop status, the artwork and what the controls may do. Pure
// functions over MediaState; the shell puts them on the bus.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mediastate.h"

// The object path that names a track on the bus. Any id gives a valid path that no id can steer elsewhere:
// its bytes are written as hex digits under one fixed prefix (a long id by a hash of it), and no track at all
// is the standard NoTrack path.
std::string mprisTrackPath(std::string_view trackId, bool hasTrack = true);
inline constexpr const char* kMprisNoTrack = "/org/mpris/MediaPlayer2/TrackList/NoTrack";

// Seconds to whole microseconds; negative, NaN and infinite give 0.
std::int64_t mprisMicroseconds(double seconds);

// "None", "Playlist" or "Track" for the page's repeat off, all and one; and back (nothing for other text).
const char* mprisLoopStatus(int repeat);
std::optional<int> mprisRepeatFromLoopStatus(std::string_view status);

// "Playing", "Paused", or "Stopped" when no track is current or the page says it stopped.
const char* mprisPlaybackStatus(const MediaState& state);

// Text from the page (titles, names) as it may go onto the bus: control characters removed (tabs and line
// breaks become a blank), and cut at a character's boundary with "…" once longer than `maxBytes`. The input
// is UTF-8, as JSON gives it.
inline constexpr std::size_t kMprisTextLimit = 512;
std::string mprisText(std::string_view text, std::size_t maxBytes = kMprisTextLimit);

// The cover as artwork only when it is an http or https address of sensible length without control characters
// (nothing else is worth handing to another program); "" otherwise.
std::string mprisArtURL(std::string_view cover);

// The player's Can* properties for a state.
struct MprisAbilities {
    bool canGoNext = false;
    bool canGoPrevious = false;
    bool canPlay = false;
    bool canPause = false;
    bool canSeek = false;
    bool canControl = true;
};
MprisAbilities mprisAbilities(const MediaState& state);

// The position the player is at `elapsedS` seconds after `state` was reported: it runs on while playing and
// stays within the track's length when that is known.
std::int64_t mprisPositionAfter(const MediaState& state, double elapsedS);
