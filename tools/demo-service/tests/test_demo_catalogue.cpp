// The demo catalogue, its search, its records, the synthesised audio and the covers, without a server.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <thread>

#include "audio.h"
#include "catalogue.h"
#include "cover.h"
#include "testutil.h"

using namespace demo;

// Pins down what the demo's other parts rely on, calling the catalogue, search, record, audio and
// cover functions directly. The checks run against the built-in catalogue, so several expected
// counts and titles are tied to its exact contents and must change along with it. Tracks for
// special cases are mostly found by property, such as a missing cover, and not by position. Audio
// is synthesised for real: a low sample rate keeps one test quick, and the cache test writes into
// a temporary folder.
TEST(DemoCatalogue, HoldsEnoughDistinctTracksAndShowsEveryPath) {
    // Taken by reference because the findTrack check below compares addresses, which a copy of the
    // list would break.
    const auto& all = catalogue();
    ASSERT_GE(all.size(), 60u);
    std::set<std::string> ids, names;
    int noCover = 0, thumbOnly = 0, noFile = 0, noTitle = 0, noArtist = 0;
    for (const auto& t : all) {
        SCOPED_TRACE(t.name);
        EXPECT_EQ(t.id.size(), 24u);
        EXPECT_TRUE(ids.insert(t.id).second) << "repeated id";
        // Uses displayTitle, not title, since one track has an empty title and still needs a name
        // to show.
        EXPECT_TRUE(names.insert(t.displayTitle()).second) << "repeated title";
        EXPECT_GE(t.durationSec, 30.0);
        EXPECT_LE(t.durationSec, 120.0);
        EXPECT_GT(t.playCount, 0);
        EXPECT_FALSE(t.year.empty());
        EXPECT_FALSE(t.genre.empty());
        EXPECT_FALSE(t.album.empty());
        EXPECT_EQ(findTrack(t.id), &t);
        // Each comparison adds 0 or 1, so the counters hold the number of tracks of that kind.
        noCover += t.cover == CoverKind::none;
        thumbOnly += t.cover == CoverKind::thumbnailOnly;
        noFile += !t.hasFile;
        noTitle += t.title.empty();
        noArtist += t.artist.empty();
    }
    EXPECT_GE(noCover, 3);
    EXPECT_GE(thumbOnly, 1);
    // Exactly one track of each of these three kinds, so a lookup by that property has a single
    // possible result.
    EXPECT_EQ(noFile, 1);
    EXPECT_EQ(noTitle, 1);
    EXPECT_EQ(noArtist, 1);
    EXPECT_EQ(findTrack("nope"), nullptr);
}

TEST(DemoCatalogue, TopQueriesAnswerTheMostPlayedFirst) {
    // Blank queries, any letter case and any run of blanks or tabs must all be recognised as the
    // chart.
    for (const char* query : {"", "   ", "top", "TOP", "top songs", "  Top   Songs ", "top\tsongs"}) {
        SCOPED_TRACE(std::string("query \"") + query + "\"");
        // A limit of 200 is meant to fit everything on one page, so the size check below also
        // fails if the catalogue outgrows 200 tracks.
        SearchPage page = searchCatalogue(query, 200);
        ASSERT_EQ(page.tracks.size(), catalogue().size());
        EXPECT_EQ(page.totalSongs, static_cast<std::int64_t>(catalogue().size()));
        // The strict comparison lets tracks with equal play counts stand in either order.
        EXPECT_TRUE(std::is_sorted(page.tracks.begin(), page.tracks.end(),
                                   [](auto* a, auto* b) { return a->playCount > b->playCount; }));
    }
    // "top hits" is an ordinary search, not the chart.
    EXPECT_LT(searchCatalogue("top zzz", 200).totalSongs, static_cast<std::int64_t>(catalogue().size()));
}

TEST(DemoCatalogue, SearchFindsWordsOfTitleArtistAndAlbumWithoutRegardToCase) {
    // A null firstTitle means that several tracks match equally well and their order is not
    // checked.
    struct Case {
        const char* query;
        const char* firstTitle;  // the best match
        std::int64_t matches;    // every track holding all the words
    };
    const Case cases[] = {
        {"night drive", "Night Drive", 1},
        {"NIGHT DRIVE", "Night Drive", 1},
        {"neon cartography", nullptr, 4},    // artist
        {"tidewater", "Tidewater", 4},       // album and a title: the title ranks first
        {"saltmarsh", nullptr, 4},           // album only
        {"harbor", nullptr, 5},              // an artist's four and "Harbor Master"
        {"باغ", "باغ آینه", 1},              // text without letter case
        {"  velvet   meridian ", nullptr, 4},
        {"zzzqqq", nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        SearchPage page = searchCatalogue(c.query, 50);
        EXPECT_EQ(page.totalSongs, c.matches);
        // The limit of 50 is above every expected count, so the page must hold all the matches
        // that totalSongs reports.
        EXPECT_EQ(static_cast<std::int64_t>(page.tracks.size()), c.matches);
        if (c.firstTitle) {
            ASSERT_FALSE(page.tracks.empty());
            EXPECT_EQ(page.tracks[0]->displayTitle(), c.firstTitle);
        }
    }
    // When no track holds every word, the tracks holding some of them are answered.
    SearchPage partial = searchCatalogue("night zzzqqq", 50);
    ASSERT_FALSE(partial.tracks.empty());
    EXPECT_EQ(partial.tracks[0]->displayTitle(), "Night Drive");
}

TEST(DemoCatalogue, FoldsAsciiAndLatinOneCapitals) {
    EXPECT_EQ(foldCase("ÉCLAIR Über"), "éclair über");
    // U+00D7 lies among the Latin-1 capitals, and the offset of 32 that lowers its neighbours
    // would turn it into the division sign U+00F7.
    EXPECT_EQ(foldCase("×"), "×");  // the multiplication sign has no lower case
    // Persian letters have no case, so their bytes must come through unchanged.
    EXPECT_EQ(foldCase("نسیم"), "نسیم");
}

TEST(DemoCatalogue, LimitAndPageFollowTheApiRules) {
    struct Case {
        std::optional<std::string> text;
        int limit;
    };
    // Only whole numbers from 1 to 200 are taken. Anything else gives the default of 50 and is not
    // clamped: "201" becomes 50, not 200, and "7x" is not read as 7.
    const Case cases[] = {{std::nullopt, 50}, {"", 50},  {"0", 50},  {"-3", 50},  {"201", 50},
                          {"abc", 50},        {"7x", 50}, {"1", 1},  {"200", 200}, {"24", 24}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.value_or("(missing)"));
        EXPECT_EQ(parseLimit(c.text), c.limit);
    }
    EXPECT_EQ(parsePage(std::nullopt), 1);
    EXPECT_EQ(parsePage("0"), 1);
    EXPECT_EQ(parsePage("3"), 3);

    const auto all = searchCatalogue("top", 200).tracks;
    SearchPage second = searchCatalogue("top", 10, 2);
    ASSERT_EQ(second.tracks.size(), 10u);
    // Page 2 of 10 must be the full list's entries 10 to 19, so paging may not change the order.
    EXPECT_TRUE(std::equal(second.tracks.begin(), second.tracks.end(), all.begin() + 10));
    EXPECT_EQ(second.current, 2);
    // Rounds up: 60 tracks give 69 / 10 = 6 pages, 61 give 70 / 10 = 7.
    EXPECT_EQ(second.totalPages, static_cast<std::int64_t>((all.size() + 9) / 10));
    // A page past the end is an empty answer, not an error, and still reports the full total.
    SearchPage past = searchCatalogue("top", 10, 99);
    EXPECT_TRUE(past.tracks.empty());
    EXPECT_EQ(past.totalSongs, static_cast<std::int64_t>(all.size()));
}

TEST(DemoCatalogue, RecordsHaveTheServiceShapes) {
    const auto& all = catalogue();
    // Returns a copy of the first track that satisfies the predicate.
    auto byKind = [&](auto pred) {
        auto it = std::find_if(all.begin(), all.end(), pred);
        EXPECT_NE(it, all.end());
        return *it;
    };
    DemoTrack withArt = byKind([](auto& t) { return t.cover == CoverKind::artwork && t.hasFile && !t.title.empty(); });
    auto song = songRecord(withArt);
    std::vector<std::string> keys;
    for (auto& [k, v] : song.items()) keys.push_back(k);
    // Compared as a sequence, so the order of the members is checked as well as their names; the
    // list also shows that a track with artwork carries no "thumbnail".
    EXPECT_EQ(keys, (std::vector<std::string>{"_id", "name", "filename", "playCount", "audioMetadata", "uploader",
                                              "createdAt"}));
    EXPECT_EQ(song["filename"], "/uploads/audio/" + withArt.id + ".mp3");
    EXPECT_EQ(song["audioMetadata"]["artwork"], "/uploads/covers/" + withArt.id + ".svg");
    EXPECT_TRUE(song["audioMetadata"]["year"].is_string());
    // A whole number of seconds must still be stored as a floating-point value, which
    // is_number_float tells apart from an integer.
    EXPECT_TRUE(song["audioMetadata"]["duration"].is_number_float());
    EXPECT_TRUE(song["audioMetadata"]["hasLyrics"].is_boolean());
    EXPECT_TRUE(song["playCount"].is_number_integer());
    EXPECT_EQ(song["uploader"]["displayName"], withArt.uploader);

    auto thumb = songRecord(byKind([](auto& t) { return t.cover == CoverKind::thumbnailOnly; }));
    // For this kind the artwork member stays present but empty, and the picture is named only by
    // "thumbnail".
    EXPECT_EQ(thumb["audioMetadata"]["artwork"], "");
    EXPECT_TRUE(thumb["thumbnail"].get<std::string>().starts_with("/uploads/covers/"));

    auto bare = songRecord(byKind([](auto& t) { return t.cover == CoverKind::none; }));
    EXPECT_EQ(bare["audioMetadata"]["artwork"], "");
    EXPECT_FALSE(bare.contains("thumbnail"));

    auto fileless = songRecord(byKind([](auto& t) { return !t.hasFile; }));
    // The member is left out altogether, unlike the empty strings used for a missing artwork or
    // title.
    EXPECT_FALSE(fileless.contains("filename"));

    auto untitled = songRecord(byKind([](auto& t) { return t.title.empty(); }));
    EXPECT_EQ(untitled["audioMetadata"]["title"], "");
    // With no title in the metadata, the name is what a client has left to show.
    EXPECT_FALSE(untitled["name"].get<std::string>().empty());

    auto answer = searchAnswer(searchCatalogue("zzzqqq", 50));
    // Comparing the dumped text fixes member order and shows that no matches means 0 pages, while
    // current stays 1.
    EXPECT_EQ(answer.dump(), R"({"songs":[],"pagination":{"current":1,"total":0,"totalSongs":0}})");
}

TEST(DemoAudio, SynthesisIsExactInLengthRepeatableAndDistinctPerTrack) {
    const auto& all = catalogue();
    constexpr int rate = 8000;  // enough to tell tracks apart, quick to make
    auto a = synthesiseTrack(all[0], rate);
    auto b = synthesiseTrack(all[1], rate);
    // The length is the duration times the rate, rounded: 30 s at 8000 Hz is 240000 samples.
    EXPECT_EQ(a.size(), static_cast<std::size_t>(std::llround(all[0].durationSec * rate)));
    EXPECT_EQ(b.size(), static_cast<std::size_t>(std::llround(all[1].durationSec * rate)));
    EXPECT_EQ(a, synthesiseTrack(all[0], rate));
    // Not silence, not clipped to a square: a real signal.
    auto rms = [](const std::vector<std::int16_t>& s) {
        double sum = 0;
        for (auto v : s) sum += static_cast<double>(v) * v;
        return std::sqrt(sum / static_cast<double>(s.size()));
    };
    EXPECT_GT(rms(a), 2000.0);
    EXPECT_LT(rms(a), 20000.0);
    // Distinct: the first ten seconds differ in most samples.
    std::size_t n = std::min<std::size_t>(10 * rate, std::min(a.size(), b.size()));
    std::size_t same = 0;
    for (std::size_t i = 0; i < n; ++i) same += a[i] == b[i];
    EXPECT_LT(same, n / 10);
}

TEST(DemoAudio, Mp3HasTagsInformationFrameAndTheBitRateItsLengthImplies) {
    const DemoTrack& track = catalogue()[2];
    auto mp3 = encodeMp3(synthesiseTrack(track), kSampleRate, track);
    ASSERT_TRUE(mp3) << mp3.error().message;
    ASSERT_GT(mp3->size(), 100u);
    EXPECT_EQ(mp3->substr(0, 3), "ID3");
    // Finds the title as plain bytes, so the tag must store it in the same encoding as the
    // catalogue.
    EXPECT_NE(mp3->find(track.title), std::string::npos);
    // The first frame after the tag carries lame's "Info" header, which tells players the exact length.
    std::size_t tagSize = 10 + ((static_cast<std::size_t>((*mp3)[6]) & 0x7f) << 21 |
                                (static_cast<std::size_t>((*mp3)[7]) & 0x7f) << 14 |
                                (static_cast<std::size_t>((*mp3)[8]) & 0x7f) << 7 |
                                (static_cast<std::size_t>((*mp3)[9]) & 0x7f));
    // Stops the test before the indexing below could run past the end.
    ASSERT_LT(tagSize + 4, mp3->size());
    EXPECT_EQ(static_cast<unsigned char>((*mp3)[tagSize]), 0xFF);
    // An MPEG frame begins with eleven set bits: all of the first byte and the top three of the
    // second.
    EXPECT_EQ(static_cast<unsigned char>((*mp3)[tagSize + 1]) & 0xE0, 0xE0);
    // Searching from tagSize keeps a chance "Info" inside the tag from counting.
    EXPECT_NE(mp3->find("Info", tagSize), std::string::npos);
    // Kilobits per second times 1000 / 8 gives bytes per second. The 5% margin leaves room for the
    // information frame and for padding to whole frames.
    double expected = track.durationSec * kBitrateKbps * 1000 / 8;
    EXPECT_NEAR(static_cast<double>(mp3->size() - tagSize), expected, expected * 0.05);
}

TEST(DemoAudio, CacheMakesEachFileOnceEvenUnderConcurrentRequests) {
    TempDir dir;
    AudioCache cache(dir.path());
    const DemoTrack& track = catalogue()[5];
    std::vector<std::thread> threads;
    // Filled with errors in advance, so a slot that no thread wrote fails the checks below.
    std::vector<Result<std::filesystem::path>> results(3, Error{"not run"});
    // The index is captured by value because the loop goes on changing it. Each thread writes only
    // its own slot, so the vector needs no lock.
    for (int i = 0; i < 3; ++i) threads.emplace_back([&, i] { results[i] = cache.audioFile(track); });
    for (auto& t : threads) t.join();
    for (auto& r : results) {
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(*r, cache.pathFor(track));
    }
    // An unchanged write time after another request shows that the file was reused.
    auto first = std::filesystem::last_write_time(cache.pathFor(track));
    ASSERT_TRUE(cache.audioFile(track));
    EXPECT_EQ(std::filesystem::last_write_time(cache.pathFor(track)), first) << "made again";
    std::size_t files = 0;
    for (auto& entry : std::filesystem::directory_iterator(cache.dir())) {
        // Any other extension would be a working file that was not cleaned up or renamed.
        EXPECT_EQ(entry.path().extension(), ".mp3") << "left behind: " << entry.path();
        ++files;
    }
    EXPECT_EQ(files, 1u);

    auto fileless = std::find_if(catalogue().begin(), catalogue().end(), [](auto& t) { return !t.hasFile; });
    // A track without a file must give an error, not an empty MP3.
    EXPECT_FALSE(cache.audioFile(*fileless));
}

TEST(DemoCover, DrawsTitleEscapedInTheTracksOwnColours) {
    const auto& all = catalogue();
    auto signals = std::find_if(all.begin(), all.end(), [](auto& t) { return t.title == "Signals <3"; });
    ASSERT_NE(signals, all.end());
    std::string svg = coverSvg(*signals);
    EXPECT_TRUE(svg.starts_with("<svg xmlns=\"http://www.w3.org/2000/svg\""));
    EXPECT_NE(svg.find("Signals &lt;3"), std::string::npos);
    // A bare "<" in the text would be read as the start of a tag and break the SVG.
    EXPECT_EQ(svg.find("Signals <3"), std::string::npos);
    auto honey = std::find_if(all.begin(), all.end(), [](auto& t) { return t.title == "Honey & Thunder"; });
    EXPECT_NE(coverSvg(*honey).find("Honey &amp; Thunder"), std::string::npos);

    // Colours differ between covers: compare the gradient stops.
    auto stops = [](const std::string& s) { return s.substr(s.find("<stop"), 120); };
    std::set<std::string> seen;
    for (std::size_t i = 0; i < 10; ++i) {
        if (all[i].cover != CoverKind::none) seen.insert(stops(coverSvg(all[i])));
    }
    // Of the first ten tracks, at most two may lack a cover or repeat another's colours.
    EXPECT_GE(seen.size(), 8u);

    auto bare = std::find_if(all.begin(), all.end(), [](auto& t) { return t.cover == CoverKind::none; });
    // The drawing function answers a coverless track with an empty string, not a placeholder
    // picture.
    EXPECT_EQ(coverSvg(*bare), "");
}
