// The demo catalogue: a fixed table of invented artists, albums and tracks, and its search.

#include "catalogue.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace demo {
namespace {

// Turns a fixed table into tracks once, on the first call of catalogue(), and answers searches
// over them as JSON. Values the table does not hold, such as id, seed, duration and play count,
// are derived from a hash of the track's name and artist, so they are the same in every run. A
// search folds the query and the fields to lower case, scores each track word by word, sorts and
// cuts out one page. Pages hold pointers into the catalogue, which works because that vector is
// never changed after it is built. songRecord and searchAnswer then write the page out.
struct Row {
    const char* title;
    const char* artist;
    const char* album;
    const char* year;
    const char* genre;
    // The defaults let a row end after its genre. The fields are filled by position, so a row that
    // sets hasLyrics must also spell out cover and hasFile.
    CoverKind cover = CoverKind::artwork;
    bool hasFile = true;
    bool hasLyrics = false;
};

constexpr CoverKind kArt = CoverKind::artwork;
constexpr CoverKind kThumb = CoverKind::thumbnailOnly;
constexpr CoverKind kNone = CoverKind::none;

// Four tracks for each of sixteen invented artists. A few rows show the paths a real catalogue has: no
// cover at all, a cover only as the thumbnail, no audio file, no metadata title, no metadata artist, and
// titles holding characters that markup must escape.
const Row kRows[] = {
    {"Tidewater", "Harbor Lights", "Tidewater", "2019", "Indie Pop", kArt, true, true},
    {"Paper Lanterns Over the Bay", "Harbor Lights", "Tidewater", "2019", "Indie Pop"},
    {"Salt in Your Hair", "Harbor Lights", "Tidewater", "2019", "Indie Pop", kArt, true, true},
    {"Lighthouse Keeper", "Harbor Lights", "Tidewater", "2019", "Indie Pop", kNone},

    {"Glass Orchard", "Mira Solenne", "Glass Orchard", "2021", "Dream Pop", kArt, true, true},
    {"Velvet Static", "Mira Solenne", "Glass Orchard", "2021", "Dream Pop"},
    {"Slow Comet", "Mira Solenne", "Glass Orchard", "2021", "Dream Pop"},
    {"Honey & Thunder", "Mira Solenne", "Glass Orchard", "2021", "Dream Pop", kThumb},

    {"Northbound", "The Copper Kites", "Northbound", "2016", "Folk Rock"},
    {"Rivers Run Backwards", "The Copper Kites", "Northbound", "2016", "Folk Rock", kArt, true, true},
    {"Iron Bridge", "The Copper Kites", "Northbound", "2016", "Folk Rock"},
    {"Morning Train to Elda", "The Copper Kites", "Northbound", "2016", "Folk Rock"},

    {"Shab-e Mahtab", "Dariush Kaveh", "Shab-e Mahtab", "2018", "Persian Pop", kArt, true, true},
    {"Baran", "Dariush Kaveh", "Shab-e Mahtab", "2018", "Persian Pop"},
    {"Golnar", "Dariush Kaveh", "Shab-e Mahtab", "2018", "Persian Pop", kArt, true, true},
    {"Kooche-ye Yas", "Dariush Kaveh", "Shab-e Mahtab", "2018", "Persian Pop"},

    {"Grid Lines", "Neon Cartography", "Grid Lines", "2022", "Synthwave"},
    {"Signals <3", "Neon Cartography", "Grid Lines", "2022", "Synthwave"},
    {"Night Drive", "Neon Cartography", "Grid Lines", "2022", "Synthwave"},
    {"Chrome Horizon", "Neon Cartography", "Grid Lines", "2022", "Synthwave", kNone},

    {"Saltmarsh Hymn", "Lowland Choir", "Saltmarsh Hymns", "2014", "Ambient"},
    {"Fog Over Reeds", "Lowland Choir", "Saltmarsh Hymns", "2014", "Ambient"},
    {"Evensong", "Lowland Choir", "Saltmarsh Hymns", "2014", "Ambient", kArt, true, true},
    {"Low Tide Psalm", "Lowland Choir", "Saltmarsh Hymns", "2014", "Ambient"},

    {"Paper Boats", "Juniper & The Reeds", "Paper Boats", "2020", "Folk", kArt, true, true},
    {"Willow Song", "Juniper & The Reeds", "Paper Boats", "2020", "Folk"},
    {"Kitchen Radio", "Juniper & The Reeds", "Paper Boats", "2020", "Folk", kThumb},
    {"The Long Way Home", "Juniper & The Reeds", "Paper Boats", "2020", "Folk"},

    {"Open Fields", "Atlas Bloom", "Open Fields", "2023", "Electronic"},
    {"Sunflower Engine", "Atlas Bloom", "Open Fields", "2023", "Electronic"},
    {"Pollen Count", "Atlas Bloom", "Open Fields", "2023", "Electronic"},
    {"Meadow Pulse", "Atlas Bloom", "Open Fields", "2023", "Electronic"},

    {"After Hours", "Velvet Meridian", "After Hours", "2017", "Jazz"},
    {"Blue Room Waltz", "Velvet Meridian", "After Hours", "2017", "Jazz"},
    {"Smoke Rings", "Velvet Meridian", "After Hours", "2017", "Jazz", kArt, true, true},
    {"Last Call at the Meridian", "Velvet Meridian", "After Hours", "2017", "Jazz"},

    {"Embers", "Sable Fox", "Embers", "2015", "Soul", kArt, true, true},
    {"Gold Tooth Grin", "Sable Fox", "Embers", "2015", "Soul"},
    {"Hold the Flame", "Sable Fox", "Embers", "2015", "Soul", kArt, true, true},
    {"Sunday Kind of Love Song", "Sable Fox", "Embers", "2015", "Soul"},

    {"Satellite Song", "Orbit Theory", "Satellite Songs", "2024", "Electronica"},
    {"Low Earth Orbit", "Orbit Theory", "Satellite Songs", "2024", "Electronica"},
    {"Perigee", "Orbit Theory", "Satellite Songs", "2024", "Electronica", kNone},
    {"Telemetry", "Orbit Theory", "Satellite Songs", "2024", "Electronica"},

    {"باغ آینه", "Rana Farahani", "Bagh-e Ayeneh", "2021", "Persian Classical"},
    {"نسیم سحر", "Rana Farahani", "Bagh-e Ayeneh", "2021", "Persian Classical", kArt, true, true},
    {"Dastgah of the Mirror", "Rana Farahani", "Bagh-e Ayeneh", "2021", "Persian Classical"},
    {"Setar Under Stars", "Rana Farahani", "Bagh-e Ayeneh", "2021", "Persian Classical"},

    {"Rooftop Summer", "Kestrel Youth", "Rooftop Summer", "2018", "Indie Rock", kArt, true, true},
    {"Skateboard Saints", "Kestrel Youth", "Rooftop Summer", "2018", "Indie Rock"},
    {"Heatwave Radio", "Kestrel Youth", "Rooftop Summer", "2018", "Indie Rock"},
    {"Lost Tape (Demo)", "Kestrel Youth", "Rooftop Summer", "2018", "Indie Rock", kArt, false},

    {"Quiet Machines", "Ilse Marrow", "Quiet Machines", "2022", "Lo-fi"},
    {"Rain on the Skylight", "Ilse Marrow", "Quiet Machines", "2022", "Lo-fi"},
    {"Tape Hiss Lullaby", "Ilse Marrow", "Quiet Machines", "2022", "Lo-fi", kThumb},
    // Credited to the uploader only, as home-made uploads often are.
    {"Study Loop No. 4", "", "Quiet Machines", "2022", "Lo-fi"},

    {"Crossing", "The Midnight Ferry", "Crossing", "2013", "Blues Rock"},
    {"Deckhand Blues", "The Midnight Ferry", "Crossing", "2013", "Blues Rock", kArt, true, true},
    {"Harbor Master", "The Midnight Ferry", "Crossing", "2013", "Blues Rock"},
    {"Foghorn Boogie", "The Midnight Ferry", "Crossing", "2013", "Blues Rock", kNone},

    {"Lanterns", "Cassia Vale", "Lanterns", "2020", "Acoustic", kArt, true, true},
    {"Porch Light", "Cassia Vale", "Lanterns", "2020", "Acoustic"},
    {"Small Hours", "Cassia Vale", "Lanterns", "2020", "Acoustic"},
    // No metadata title: the client shows the uploaded file's name.
    {"", "Cassia Vale", "Lanterns", "2020", "Acoustic"},
};

// The start value is a parameter so that calls can be chained: passing the hash of one text
// continues it over the next, as if both were joined. Overflow wraps, as unsigned arithmetic does.
// Ids, seeds, durations and play counts all hang on this result, so changing it changes the whole
// catalogue.
std::uint64_t fnv1a(std::string_view text, std::uint64_t hash = 1469598103934665603ull) {
    // Read as unsigned char, so bytes of 0x80 and above are not sign-extended before they are
    // mixed in.
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

std::vector<DemoTrack> buildCatalogue() {
    std::vector<DemoTrack> tracks;
    tracks.reserve(std::size(kRows));
    int index = 0;
    for (const Row& row : kRows) {
        DemoTrack t;
        t.title = row.title;
        t.artist = row.artist;
        t.album = row.album;
        t.year = row.year;
        t.genre = row.genre;
        t.cover = row.cover;
        t.hasFile = row.hasFile;
        t.hasLyrics = row.hasLyrics;
        // Set before the name, which uses the uploader when the row has no artist. displayArtist
        // falls back to it too, so it must not be empty.
        t.uploader = t.artist.empty() ? "Ilse Marrow" : "Tesmar Demo Library";
        if (t.title.empty()) {
            // Has no ".mp3" ending, so displayTitle returns it whole.
            t.name = "Porch Session (Take 3)";
        } else {
            // For example "Harbor Lights - Tidewater.mp3".
            t.name = (t.artist.empty() ? t.uploader : t.artist) + " - " + t.title + ".mp3";
        }
        std::uint64_t h = fnv1a(t.artist, fnv1a(t.name));
        char id[32];
        // Always 24 hex digits: 4 fixed, 4 for the row and 16 for the hash, which fits the buffer
        // with its terminator. The row part keeps ids distinct even if two hashes were equal. It
        // also means that inserting a row changes the ids of all rows after it.
        std::snprintf(id, sizeof id, "6650%04x%016llx", 0xc0de + index, static_cast<unsigned long long>(h));
        t.id = id;
        // Folds the upper half of the hash into the lower, so both halves affect the seed.
        t.seed = static_cast<unsigned>(h ^ (h >> 32));
        // 30.00 s to 119.99 s, hundredths included, so clients see a fraction.
        t.durationSec = 30.0 + static_cast<double>((h >> 8) % 9000) / 100.0;
        // Spread over three orders of magnitude so "top" has a clear order.
        std::uint64_t r = (h >> 20) % 1000;
        // r runs from 0 to 999 and squaring it spreads the counts unevenly: r = 10 gives 220 to
        // 1216, r = 999 about 998 thousand. The second term separates tracks with equal r, and 120
        // is the minimum.
        t.playCount = static_cast<std::int64_t>(r * r + (h >> 40) % 997 + 120);
        tracks.push_back(std::move(t));
        ++index;
    }
    return tracks;
}

// A fixed ASCII list that does not depend on the locale. Bytes of multi-byte UTF-8 characters are
// all 0x80 or above, so a split never cuts a character in two.
bool isBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Splits at runs of blanks and never yields an empty word, so a query of blanks alone gives an
// empty list, which isTopQuery accepts.
std::vector<std::string> words(std::string_view text) {
    std::vector<std::string> out;
    std::string current;
    for (unsigned char c : text) {
        if (isBlank(c)) {
            if (!current.empty()) out.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is cleared before it is used
            // again.
            current.clear();
        } else {
            current.push_back(static_cast<char>(c));
        }
    }
    if (!current.empty()) out.push_back(std::move(current));
    return out;
}

// Bytes from 0x80 up belong to non-ASCII characters and count as letters, so an accented or
// Persian letter does not end a word. ASCII punctuation does.
bool isWordByte(unsigned char c) { return std::isalnum(c) || c >= 0x80; }

// How well one folded query word matches one folded field: 3 a whole word, 2 the start of a word, 1 inside
// a word, 0 not at all.
int matchStrength(const std::string& field, const std::string& word) {
    int best = 0;
    // Looks at every occurrence, because a later one may be better: "sun" in "sunday sun" scores 2
    // at the start and 3 at position 7. Stepping by one also finds overlapping matches.
    for (std::size_t at = field.find(word); at != std::string::npos; at = field.find(word, at + 1)) {
        bool starts = at == 0 || !isWordByte(static_cast<unsigned char>(field[at - 1]));
        std::size_t end = at + word.size();
        bool ends = end == field.size() || !isWordByte(static_cast<unsigned char>(field[end]));
        // Ending at a word's end earns nothing by itself: "light" in "moonlight" scores 1, while
        // "light" in "lighthouse" scores 2.
        best = std::max(best, starts && ends ? 3 : starts ? 2 : 1);
        if (best == 3) break;
    }
    return best;
}

// Expects folded words, so "Top Songs" qualifies as well. Such a query lists the whole catalogue
// by play count instead of searching for the word "top".
bool isTopQuery(const std::vector<std::string>& folded) {
    return folded.empty() || (folded.size() == 1 && folded[0] == "top") ||
           (folded.size() == 2 && folded[0] == "top" && folded[1] == "songs");
}

}  // namespace

std::string DemoTrack::displayTitle() const {
    if (!title.empty()) return title;
    std::string_view n = name;
    // The size test keeps a name that is nothing but ".mp3", which would otherwise leave an empty
    // title. The comparison is case-sensitive.
    if (n.size() > 4 && n.substr(n.size() - 4) == ".mp3") n.remove_suffix(4);
    return std::string(n);
}

std::string DemoTrack::displayArtist() const { return artist.empty() ? uploader : artist; }

// The tracks live until the program ends and the vector stays constant, so pointers from findTrack
// and searchCatalogue remain valid for callers.
const std::vector<DemoTrack>& catalogue() {
    static const std::vector<DemoTrack> tracks = buildCatalogue();
    return tracks;
}

// A linear scan with an exact, case-sensitive comparison; null means that no track has the id.
const DemoTrack* findTrack(std::string_view id) {
    for (const DemoTrack& t : catalogue()) {
        if (t.id == id) return &t;
    }
    return nullptr;
}

std::string audioPath(const DemoTrack& track) {
    return track.hasFile ? "/uploads/audio/" + track.id + ".mp3" : std::string();
}

// Gives a path for a thumbnail-only cover too. songRecord decides which field the path goes into.
std::string coverPath(const DemoTrack& track) {
    return track.cover == CoverKind::none ? std::string() : "/uploads/covers/" + track.id + ".svg";
}

// Folds ASCII and the Latin-1 capitals in UTF-8 and leaves other characters as they are. Each
// change replaces one byte, so the length stays the same. For example, É is C3 89 and becomes C3
// A9.
std::string foldCase(std::string_view text) {
    std::string out(text);
    for (std::size_t i = 0; i < out.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(out[i]);
        if (c >= 'A' && c <= 'Z') {
            out[i] = static_cast<char>(c + 32);
        } else if (c == 0xC3 && i + 1 < out.size()) {
            // U+00C0..U+00DE are the Latin-1 capitals (except U+00D7, the multiplication sign); each lower
            // case letter sits 0x20 above its capital.
            unsigned char next = static_cast<unsigned char>(out[i + 1]);
            // The range stops at 0x9E because 0x9F is ß, which is already lower case.
            if (next >= 0x80 && next <= 0x9E && next != 0x97) out[i + 1] = static_cast<char>(next + 0x20);
            // Skips the second byte of the pair, which has been dealt with here.
            ++i;
        }
    }
    return out;
}

int parseLimit(const std::optional<std::string>& text) {
    constexpr int fallback = 50;
    if (!text || text->empty()) return fallback;
    int value = 0;
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    // The whole text must be a number from 1 to 200. Values such as "0", "201", "20x" or one too
    // large for an int give the default of 50 rather than the nearest bound.
    if (ec != std::errc() || end != text->data() + text->size() || value < 1 || value > 200) return fallback;
    return value;
}

std::int64_t parsePage(const std::optional<std::string>& text) {
    if (!text || text->empty()) return 1;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    // There is no upper bound here; searchCatalogue answers a page past the end with an empty
    // list. Text that is not a number, or overflows 64 bits, means page 1.
    if (ec != std::errc() || end != text->data() + text->size() || value < 1) return 1;
    return value;
}

SearchPage searchCatalogue(std::string_view query, int limit, std::int64_t page) {
    // Repeated here for callers that do not go through the parse functions. A limit of zero would
    // otherwise divide by zero in the page count.
    if (limit < 1) limit = 50;
    if (page < 1) page = 1;
    const auto& all = catalogue();
    std::vector<std::string> folded = words(foldCase(query));

    struct Scored {
        const DemoTrack* track;
        int matched;  // query words found
        int score;
    };
    std::vector<Scored> hits;
    if (isTopQuery(folded)) {
        // Equal zeros for matched and score leave the play count to decide the order in the sort
        // below.
        for (const DemoTrack& t : all) hits.push_back({&t, 0, 0});
    } else {
        for (const DemoTrack& t : all) {
            const std::string fields[3] = {foldCase(t.displayTitle()), foldCase(t.displayArtist()),
                                           foldCase(t.album)};
            const int weight[3] = {3, 2, 1};
            int matched = 0;
            int score = 0;
            for (const std::string& w : folded) {
                int best = 0;
                // A word counts only in its best field, as strength times weight, so at most 9.
                // "tidewater" scores 9 on the track of that title and 3 on other tracks of the
                // album. The start of a title word (2 * 3) equals a whole artist word (3 * 2).
                for (int f = 0; f < 3; ++f) best = std::max(best, matchStrength(fields[f], w) * weight[f]);
                if (best > 0) ++matched;
                score += best;
            }
            if (matched > 0) hits.push_back({&t, matched, score});
        }
        auto all_words = static_cast<int>(folded.size());
        bool anyComplete = std::any_of(hits.begin(), hits.end(), [&](const Scored& s) { return s.matched == all_words; });
        // Partial matches stay only when no track matches every word. For "velvet static", one
        // track matches both words, so those matching just "velvet" are dropped. A word repeated
        // in the query counts twice on both sides, so the comparison still holds.
        if (anyComplete) {
            std::erase_if(hits, [&](const Scored& s) { return s.matched != all_words; });
        }
    }
    // More matched words win over a higher score, and the play count breaks ties. Being stable,
    // the sort leaves full ties in catalogue order, so successive pages neither repeat nor skip a
    // track.
    std::stable_sort(hits.begin(), hits.end(), [](const Scored& a, const Scored& b) {
        if (a.matched != b.matched) return a.matched > b.matched;
        if (a.score != b.score) return a.score > b.score;
        return a.track->playCount > b.track->playCount;
    });

    SearchPage result;
    result.current = page;
    result.totalSongs = static_cast<std::int64_t>(hits.size());
    // Rounds up: 64 hits at 50 per page give 2 pages. No hits give 0 pages, so even page 1 then
    // skips the block below.
    result.totalPages = (result.totalSongs + limit - 1) / limit;
    // A page past the end is empty rather than an error, as paging clients expect.
    if ((page - 1) < result.totalPages) {
        // The check above bounds page by the page count, so this product stays below the number of
        // hits and cannot overflow for a huge page. Page 2 of 64 hits at 50 covers positions 50 to
        // 63.
        std::size_t first = static_cast<std::size_t>((page - 1) * limit);
        std::size_t last = std::min(hits.size(), first + static_cast<std::size_t>(limit));
        for (std::size_t i = first; i < last; ++i) result.tracks.push_back(hits[i].track);
    }
    return result;
}

// The ordered JSON type keeps keys in the order they are added, so the order of these statements
// is the order in the output.
nlohmann::ordered_json songRecord(const DemoTrack& t) {
    nlohmann::ordered_json song;
    song["_id"] = t.id;
    song["name"] = t.name;
    // Left out entirely when there is no audio, whereas artwork below is always present and is an
    // empty string when the track has no full cover.
    if (t.hasFile) song["filename"] = audioPath(t);
    if (t.cover == CoverKind::thumbnailOnly) song["thumbnail"] = coverPath(t);
    song["playCount"] = t.playCount;
    nlohmann::ordered_json meta;
    meta["title"] = t.title;
    meta["artist"] = t.artist;
    meta["album"] = t.album;
    meta["year"] = t.year;
    meta["genre"] = t.genre;
    // Two decimals, as the catalogue holds them, without binary noise in the text.
    meta["duration"] = std::round(t.durationSec * 100.0) / 100.0;
    meta["artwork"] = t.cover == CoverKind::artwork ? coverPath(t) : std::string();
    meta["hasLyrics"] = t.hasLyrics;
    song["audioMetadata"] = std::move(meta);
    song["uploader"] = {{"displayName", t.uploader}};
    // Only the year comes from the catalogue; month, day and time are constant. The text is a
    // valid timestamp only while each row's year has four digits.
    song["createdAt"] = t.year + "-06-01T12:00:00.000Z";
    return song;
}

nlohmann::ordered_json searchAnswer(const SearchPage& page) {
    nlohmann::ordered_json answer;
    // Created explicitly, so a page without tracks gives an empty array instead of null or a
    // missing key.
    answer["songs"] = nlohmann::ordered_json::array();
    for (const DemoTrack* t : page.tracks) answer["songs"].push_back(songRecord(*t));
    // A braced list of pairs with string keys becomes a JSON object. "total" is the number of
    // pages, "totalSongs" the number of hits over all pages.
    answer["pagination"] = {{"current", page.current}, {"total", page.totalPages}, {"totalSongs", page.totalSongs}};
    return answer;
}

}  // namespace demo
