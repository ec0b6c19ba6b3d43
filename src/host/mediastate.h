// What the page's player tells the host about itself, and the commands the host sends back to it: the
// decoded state of one mMediaState call, the desktop's media controls as a sink for it, and the script
// that hands a command to the page. No state of its own; the sink keeps what it needs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "result.h"

// One report of the page's player. Positions and lengths are in seconds as the page's audio element gives
// them; 0 when unknown.
struct MediaState {
    bool hasTrack = false;
    std::string trackId;
    std::string title;
    std::string artist;
    std::string album;
    std::string cover;        // the track's cover address as the page has it (any text)
    double durationS = 0;     // the audio's length, or the track's own when the audio has none yet
    double positionS = 0;
    bool playing = false;
    bool stopped = false;     // stopped by the user or at the end of what there was to play, not paused
    double volume = 1;        // 0 to 1, as the slider sets it
    bool muted = false;
    int repeat = 0;           // 0 off, 1 all, 2 one: the page's repeat modes
    bool shuffle = false;     // the queue plays in a shuffled order
    bool canNext = false;
    bool canPrevious = false;
    bool seeked = false;      // the position jumped since the last report
};

// Decodes the page's report (a JSON object). Missing members keep their defaults; a value of the wrong type,
// text that is not an object, or a repeat mode outside 0..2 fail the whole report.
Result<MediaState> parseMediaState(std::string_view json);

// The desktop's media controls, fed by the page and able to command it. Window thread only.
class MediaSession {
public:
    virtual ~MediaSession() = default;
    // Given once, before the page loads: hands one command (JSON text, see mediaCommand*) to the page.
    virtual void setCommandSender(std::function<void(const std::string& commandJSON)> send) = 0;
    // The page's latest report.
    virtual void stateChanged(const MediaState& state) = 0;
};

// Commands the page's __mediaCommand understands, as JSON text: {"cmd": NAME} with "play", "pause",
// "playpause", "stop", "next", "previous"; {"cmd":"seek","offset":SECONDS} (relative);
// {"cmd":"position","position":SECONDS} (absolute); {"cmd":"volume","value":0..1};
// {"cmd":"loop","value":0|1|2}; {"cmd":"shuffle","value":0|1}.
std::string mediaCommand(std::string_view name);
std::string mediaCommand(std::string_view name, std::string_view member, double value);

// The exact script that hands a command to the page: window.__mediaCommand(<JSON string literal>);
std::string mediaCommandScript(const std::string& commandJSON);
