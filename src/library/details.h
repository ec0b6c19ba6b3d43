// What the library view shows of each downloaded song beyond the manifest: its details (title, artist, cover
// address, length, when it was saved and how large its file is) in "details.json", and its cover image in the
// "covers" folder, both in the "library" folder beside the downloads folder, which keeps holding the audio files
// and the manifest alone. The manifest still says which songs count; a song without details lists with its id,
// and details or covers without a song are swept at start-up. State: the details lock, which serialises the
// load, change and save of the details file. Any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "track.h"

inline constexpr const char* kDetailsName = "details.json";

struct TrackDetails {
    std::string title;
    std::string artist;
    std::string cover;  // the cover's address at the music service
    std::string audio_url;  // where the song was fetched from, so it can be fetched again
    std::int64_t duration_ms = 0;
    std::int64_t saved_at = 0;  // seconds since the Unix epoch
    std::int64_t size = 0;      // bytes of the audio file when it was saved
};
using DetailsTable = std::map<std::string, TrackDetails>;

// The details of a track as the page sent it (the cover address is `cover`, else `artwork_url`).
TrackDetails detailsOfTrack(const Track& track);

// Reads details text by the host's reading rules (an object of records keyed by track id, null as empty);
// nullopt when the text is not such an object.
std::optional<DetailsTable> parseDetails(std::string_view text);
// Two-space indented, ids in byte order, as the host writes files.
std::string encodeDetails(const DetailsTable& table);

// The functions below take the downloads folder `dir` and keep their files in libraryDataDir(dir).
// The details file: empty when missing, unreadable or damaged.
DetailsTable loadDetails(const std::string& dir);
// Sets the details of `id` in the folder `dir`. Failures are silent: the song then lists with fewer details.
void recordDetails(const std::string& dir, const std::string& id, const TrackDetails& details);
// Drops the details of `id`; false when the file could not be rewritten.
bool forgetDetails(const std::string& dir, const std::string& id);
// Fills what is missing from the details of the tracks given that are downloaded (a song saved before details
// were kept, or whose details were lost), from a search, a playlist or a resolve that shows them. Never
// replaces a detail that is there; writes only when something changed.
void fillMissingDetails(const std::vector<Track>& seen);

// ---- Covers

// The image kinds a cover is kept as, by the first bytes of the image; "" for anything else.
std::string coverExtensionFor(std::string_view bytes);
// Keeps `bytes` (an image: see coverExtensionFor) as the cover of `id`, replacing one of another kind.
bool saveCover(const std::string& dir, const std::string& id, std::string_view bytes);
// Removes every cover file of `id`; false when one is there and could not be removed.
bool removeCover(const std::string& dir, const std::string& id);

// ---- The library as the view lists it

struct LibraryEntry {
    std::string id;
    TrackDetails details;  // the manifest's title when no details are kept
    bool hasDetails = false;
    bool present = false;     // its audio file is in the folder
    bool coverSaved = false;  // its cover is kept, and its file is there to go with it
    std::int64_t size = 0;    // of the audio file; 0 when it is not there
};
struct LibraryListing {
    std::vector<LibraryEntry> entries;  // every entry of the manifest for this program's source, in id order
    std::int64_t totalSize = 0;         // of the files present
};
// One look at the folder, the manifest, the details and the covers.
LibraryListing listLibrary();

// At start-up, after sweepLeftoverFiles: removes the details and covers of songs the manifest no longer holds,
// and what cut-off writes of them left (except what another running instance still writes).
void sweepLibraryDetails();
