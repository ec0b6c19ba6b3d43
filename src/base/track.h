// Track: one song as page and host exchange it, and its JSON form (playlists, searches, downloads).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "json.h"

struct Track {
    std::string id;
    std::string title;
    std::string artist;
    std::string album;        // written only when not empty
    std::string cover;        // written only when not empty
    std::string artwork_url;  // written only when not empty
    std::int64_t duration_ms = 0;  // written only when not 0
    std::string audio_url;    // written only when not empty

    bool operator==(const Track&) const = default;
};

// The record in field order, with the optional members left out when empty or 0.
JsonRecord trackToJson(const Track& track);
JsonRecord tracksToJson(const std::vector<Track>& tracks);  // always an array, [] when empty

// Reads one Track from a parsed value: null reads as an empty track; anything but an object, a member of
// the wrong type, or a duration_ms that is not an integer fails.
Result<Track> trackFromJson(const JsonValue& value);
// Reads an array of Track; null reads as an empty list; anything but an array fails.
Result<std::vector<Track>> tracksFromJson(const JsonValue& value);
// Parse and read in one step; empty text reads as {} (a track) or [] (a list).
Result<Track> trackFromText(std::string_view text);
Result<std::vector<Track>> tracksFromText(std::string_view text);
