// The demo music service's built-in catalogue and its search: fixed records, no state, no I/O.
// The service answers searches with these records in the music service's record shapes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace demo {

// How a track's cover reaches the client: in the metadata's artwork, only in the song's thumbnail
// (the client falls back to it), or not at all.
enum class CoverKind { artwork, thumbnailOnly, none };

struct DemoTrack {
    std::string id;          // 24 lower-case hex digits, like the service's own ids
    std::string title;       // metadata title; empty for the one track whose title comes from `name`
    std::string name;        // the uploaded file's name
    std::string artist;      // metadata artist; empty for the track credited to its uploader
    std::string album;
    std::string year;        // text, as the service gives it
    std::string genre;
    std::string uploader;    // uploader's display name
    double durationSec = 0;  // 30 to 120 s, with a fraction
    std::int64_t playCount = 0;
    bool hasLyrics = false;
    CoverKind cover = CoverKind::artwork;
    bool hasFile = true;  // false for the one track the file store has no audio for
    unsigned seed = 0;    // drives the synthesised music and the cover's colours

    // Title as a listener sees it: the metadata title, else the file name without its extension.
    std::string displayTitle() const;
    // Artist as a listener sees it: the metadata artist, else the uploader.
    std::string displayArtist() const;
};

// The whole catalogue, in a fixed order. At least 60 tracks.
const std::vector<DemoTrack>& catalogue();
// The track with this id, or nullptr.
const DemoTrack* findTrack(std::string_view id);

// File store paths as the service gives them ("/uploads/…"); empty when the track has none.
std::string audioPath(const DemoTrack& track);  // "/uploads/audio/<id>.mp3"
std::string coverPath(const DemoTrack& track);  // "/uploads/covers/<id>.svg"

struct SearchPage {
    std::vector<const DemoTrack*> tracks;  // this page's tracks, best first
    std::int64_t current = 1;              // page number, from 1
    std::int64_t totalPages = 0;           // pages of `limit` tracks that the matches fill
    std::int64_t totalSongs = 0;           // every match, over all pages
};

// Limit as the API takes it: text of a decimal integer from 1 to 200; anything else (missing, empty,
// not a number, out of range) is 50.
int parseLimit(const std::optional<std::string>& text);
// Page number: a decimal integer of at least 1; anything else is 1.
std::int64_t parsePage(const std::optional<std::string>& text);

// Searches the catalogue. An empty or blank query, "top" and "top songs" (any letter case, any blanks
// between and around) answer the whole catalogue by play count, most played first. Otherwise every word of
// the query is looked for in the title, artist and album, without regard to letter case: tracks that hold
// all the words come first, best matches (whole words, titles) before weaker ones, more played before
// less; when no track holds all the words, tracks holding some of them are answered instead.
SearchPage searchCatalogue(std::string_view query, int limit, std::int64_t page = 1);

// One song record in the service's shape: `_id`, `name`, `filename`, `thumbnail`, `playCount`,
// `audioMetadata` {title, artist, album, year, genre, duration, artwork, hasLyrics}, `uploader`
// {displayName}, and `createdAt`. Members without a value are left out.
nlohmann::ordered_json songRecord(const DemoTrack& track);
// The whole answer: {"songs": […], "pagination": {"current", "total", "totalSongs"}}.
nlohmann::ordered_json searchAnswer(const SearchPage& page);

// Letter case folded for matching: ASCII and the Latin-1 letters in UTF-8; other bytes unchanged.
std::string foldCase(std::string_view text);

}  // namespace demo
