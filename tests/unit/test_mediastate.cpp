// The player's reports as the host reads them, the commands it sends back, and how both look on the desktop's
// media controls: track paths, lengths, loop status, artwork and abilities. No bus involved.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "json.h"
#include "mediastate.h"
#include "mprismap.h"

namespace {

// The D-Bus rules for an object path: "/" alone, or "/"-separated non-empty elements of [A-Za-z0-9_].
bool validObjectPath(const std::string& path) {
    // Static, so the pattern is compiled once for all calls. regex_match must take the whole
    // string, and every element needs at least one character: "/a/b" passes, while "/a/", "//" and
    // "a/b" fail.
    static const std::regex rule("^(/|(/[A-Za-z0-9_]+)+)$");
    return std::regex_match(path, rule);
}

// The ids are ones that a plain copy into the path would break: empty, holding slashes, spaces,
// letters outside ASCII or a zero byte, or longer than the allowed path. Collecting the results in
// a set also shows that no two of them end up at the same path.
TEST(MprisTrackPath, EveryIdGivesOneValidElementUnderThePrefix) {
    const std::string longId(500, 'x');
    // The explicit length 8 matters: built from the literal alone, the string would stop at its
    // zero byte and be just "nul".
    const std::string cases[] = {"trk-1", "", "../../org/mpris/MediaPlayer2", "a/b", "id with spaces",
                                 "\xd8\xa2\xd9\x87\xd9\x86\xda\xaf", std::string("nul\0byte", 8), longId, "_h0"};
    std::set<std::string> seen;
    for (const std::string& id : cases) {
        SCOPED_TRACE(id);
        const std::string path = mprisTrackPath(id);
        EXPECT_TRUE(validObjectPath(path)) << path;
        // rfind from position 0 is a prefix test. The prefix includes the letter t, so even the
        // empty id yields a non-empty last element.
        EXPECT_EQ(path.rfind("/io/tesmar/SongManager/track/t", 0), 0u) << path;
        // The search starts behind "track/", so only a slash that came out of the id can be found,
        // such as the one in "a/b", which would split it into two elements.
        EXPECT_EQ(path.find('/', std::string("/io/tesmar/SongManager/track/").size()), std::string::npos) << path;
        // The 500-letter id has to be shortened for this, and the uniqueness check below still
        // holds for the shortened form.
        EXPECT_LT(path.size(), 256u);
        EXPECT_TRUE(seen.insert(path).second) << "two ids share " << path;
        // A second call must give the same path, so one track keeps its path for as long as its id
        // stays the same.
        EXPECT_EQ(mprisTrackPath(id), path);
    }
    // With false as second argument the id is disregarded, and the no-track path, itself a valid
    // object path, comes back.
    EXPECT_EQ(mprisTrackPath("trk-1", false), kMprisNoTrack);
    EXPECT_TRUE(validObjectPath(kMprisNoTrack));
}

TEST(MprisMapping, MicrosecondsLoopStatusAndArtwork) {
    EXPECT_EQ(mprisMicroseconds(0), 0);
    // Seconds times 1,000,000: 215.5 becomes 215500000. Less than half a microsecond gives 0, as
    // do negative, NaN and infinite values, which have no usable integer form.
    EXPECT_EQ(mprisMicroseconds(215.5), 215500000);
    EXPECT_EQ(mprisMicroseconds(0.0000004), 0);
    EXPECT_EQ(mprisMicroseconds(-3), 0);
    EXPECT_EQ(mprisMicroseconds(std::nan("")), 0);
    EXPECT_EQ(mprisMicroseconds(INFINITY), 0);

    const char* statuses[] = {"None", "Playlist", "Track"};
    // The repeat number is the index into the list, and both directions are checked, so 2 gives
    // "Track" and "Track" gives 2 again.
    for (int repeat = 0; repeat < 3; ++repeat) {
        EXPECT_STREQ(mprisLoopStatus(repeat), statuses[repeat]);
        EXPECT_EQ(mprisRepeatFromLoopStatus(statuses[repeat]), repeat);
    }
    // The match is exact in letter case. An unknown word gives an empty optional and not 0, since
    // 0 already means "None".
    EXPECT_FALSE(mprisRepeatFromLoopStatus("track").has_value());
    EXPECT_FALSE(mprisRepeatFromLoopStatus("").has_value());

    // An accepted address comes back unchanged: the scheme is recognised in any letter case but is
    // not rewritten to lower case.
    EXPECT_EQ(mprisArtURL("https://cdn.example/c.jpg"), "https://cdn.example/c.jpg");
    EXPECT_EQ(mprisArtURL("HTTP://cdn.example/c.jpg"), "HTTP://cdn.example/c.jpg");
    for (const char* other : {"", "file:///etc/passwd", "data:image/png;base64,AA", "javascript:x", "/covers/c.jpg",
                              "httpx://a", "http:/a"}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(mprisArtURL(other), "");
    }
}

TEST(MprisMapping, StatusAbilitiesAndPositionFollowTheState) {
    MediaState idle;
    EXPECT_STREQ(mprisPlaybackStatus(idle), "Stopped");
    MprisAbilities can = mprisAbilities(idle);
    // Without a track every ability is off except canControl, which does not depend on the state.
    EXPECT_FALSE(can.canPlay || can.canPause || can.canGoNext || can.canGoPrevious || can.canSeek);
    EXPECT_TRUE(can.canControl);

    MediaState playing;
    playing.hasTrack = true;
    playing.playing = true;
    // canPrevious is left at its default, so the check on canGoPrevious below shows that the two
    // directions are not tied together.
    playing.canNext = true;
    playing.durationS = 100;
    playing.positionS = 10;
    EXPECT_STREQ(mprisPlaybackStatus(playing), "Playing");
    can = mprisAbilities(playing);
    EXPECT_TRUE(can.canPlay && can.canPause && can.canGoNext && can.canSeek);
    EXPECT_FALSE(can.canGoPrevious);
    // 10 s reported plus 2.5 s elapsed is 12.5 s, or 12500000 microseconds. With 500 s elapsed the
    // sum of 510 s is cut to the length of 100 s.
    EXPECT_EQ(mprisPositionAfter(playing, 2.5), 12500000);
    EXPECT_EQ(mprisPositionAfter(playing, 500), 100000000) << "runs on no further than the length";

    MediaState paused = playing;
    paused.playing = false;
    EXPECT_STREQ(mprisPlaybackStatus(paused), "Paused");
    // Elapsed time counts only while playing: after 30 s the paused position is still the reported
    // 10 s.
    EXPECT_EQ(mprisPositionAfter(paused, 30), 10000000);
    paused.durationS = 0;
    EXPECT_FALSE(mprisAbilities(paused).canSeek) << "no seeking before the length is known";

    // Stopped by the user or at the end of a queue: the track stays, and Play starts it again.
    MediaState stopped = paused;
    // The copy has a track and is not playing, so this flag alone turns "Paused" into "Stopped".
    stopped.stopped = true;
    EXPECT_STREQ(mprisPlaybackStatus(stopped), "Stopped");
    EXPECT_TRUE(mprisAbilities(stopped).canPlay);
    stopped.playing = true;
    EXPECT_STREQ(mprisPlaybackStatus(stopped), "Playing") << "sound wins over a stale mark";
}

TEST(MprisMapping, TextOnTheBusHasNoControlsAndStaysShort) {
    const std::string persian = "\xd8\xa2\xd9\x87\xd9\x86\xda\xaf";  // four two-byte letters
    const struct {
        std::string in;
        std::size_t limit;
        std::string want;
    } cases[] = {
        {"Plain title", 512, "Plain title"},
        {"Red\x1b[31m\r\nTitle\tend", 512, "Red[31m  Title end"},
        {std::string("cut\0here", 8), 512, "cuthere"},
        {"del\x7f and C1 \xc2\x85\xc2\x9f kept \xc2\xa0", 512, "del and C1  kept \xc2\xa0"},
        {"stray \xff\xc3 bytes", 512, "stray  bytes"},
        {"abcdefghij", 10, "abcdefghij"},
        {"abcdefghijk", 10, "abcdefg\xe2\x80\xa6"},
        // Never half a letter before the mark: 8 bytes of room minus 3 for the mark leave two letters.
        {persian + persian, 8, "\xd8\xa2\xd9\x87\xe2\x80\xa6"},
    };
    // Escape, delete and the two-byte C1 controls vanish, while CR, LF and tab each become a
    // space, so "\r\n" leaves two. The limit counts bytes and includes the three of the ellipsis:
    // eleven letters at limit 10 keep seven, while ten letters fit as they are.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(mprisText(c.in, c.limit), c.want);
    }
    // Called without a limit, the default applies. The letters are one byte each, so the cut text
    // fills the limit exactly, mark included.
    const std::string huge = mprisText(std::string(2 * 1024 * 1024, 'x'));
    EXPECT_EQ(huge.size(), kMprisTextLimit);
    EXPECT_TRUE(huge.ends_with("\xe2\x80\xa6"));

    EXPECT_EQ(mprisArtURL("https://cdn.example/a\nb.jpg"), "") << "an address with a line break is none";
    // An overlong address is dropped and not shortened like a text, because a cut address would
    // point to something else.
    EXPECT_EQ(mprisArtURL("https://cdn.example/" + std::string(5000, 'a')), "");
}

TEST(MediaStateReport, ReadsTheReportAndRefusesWrongTypes) {
    auto state = parseMediaState(R"({"track":{"id":"t1","title":"Song","artist":"A","album":"B",
        "cover":"https://c/x.jpg"},"playing":true,"position":12.5,"duration":200,"volume":0.3,"muted":false,
        "repeat":2,"shuffle":true,"canNext":true,"canPrevious":false,"seeked":true,"stopped":true,"extra":1})");
    ASSERT_TRUE(state) << state.error().message;
    EXPECT_TRUE(state->hasTrack);
    EXPECT_EQ(state->trackId, "t1");
    EXPECT_EQ(state->album, "B");
    EXPECT_DOUBLE_EQ(state->positionS, 12.5);
    EXPECT_DOUBLE_EQ(state->volume, 0.3);
    EXPECT_EQ(state->repeat, 2);
    EXPECT_TRUE(state->shuffle);
    EXPECT_TRUE(state->seeked);
    EXPECT_TRUE(state->stopped);

    // A null track is a valid report of an idle player. Numbers out of range are pulled to the
    // nearest bound here: volume 7 becomes 1 and position -4 becomes 0.
    auto idle = parseMediaState(R"({"track":null,"volume":7,"position":-4})");
    ASSERT_TRUE(idle);
    EXPECT_FALSE(idle->hasTrack);
    EXPECT_DOUBLE_EQ(idle->volume, 1.0) << "clamped to 0..1";
    EXPECT_DOUBLE_EQ(idle->positionS, 0);
    EXPECT_FALSE(idle->shuffle) << "a report without it is not shuffled";

    // One member of the wrong type refuses the whole report. Repeat is a choice among 0, 1 and 2,
    // so 3 and 1.5 are refused and not clamped as the volume is.
    for (const char* bad : {"", "[]", "null", "\"x\"", R"({"playing":"yes"})", R"({"repeat":3})",
                            R"({"repeat":1.5})", R"({"shuffle":1})", R"({"stopped":1})", R"({"track":"t1"})",
                            R"({"track":{"id":5}})", "{"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parseMediaState(bad));
    }
}

TEST(MediaCommands, ScriptCarriesTheCommandAsOneStringLiteral) {
    EXPECT_EQ(mediaCommand("next"), R"({"cmd":"next"})");
    auto seek = jsonParse(mediaCommand("seek", "offset", -5.5));
    ASSERT_TRUE(seek);
    EXPECT_EQ((*seek)["cmd"], "seek");
    EXPECT_DOUBLE_EQ((*seek)["offset"].get<double>(), -5.5);
    // JSON has no NaN, so it goes out as 0 and the command stays parsable.
    EXPECT_EQ(jsonParse(mediaCommand("volume", "value", std::nan("")))->at("value").get<double>(), 0.0);

    const std::string command = R"({"cmd":"x</script>\u2028"})";
    const std::string script = mediaCommandScript(command);
    const std::string head = "window.__mediaCommand(";
    ASSERT_EQ(script.rfind(head, 0), 0u);
    ASSERT_TRUE(script.ends_with(");"));
    // Takes off the call's head and the two characters of ");", leaving the string literal between
    // the parentheses.
    const std::string literal = script.substr(head.size(), script.size() - head.size() - 2);
    // Without any "<" the literal cannot hold "</script>" and end a script element early. Parsing
    // it back must still give the exact command.
    EXPECT_EQ(literal.find('<'), std::string::npos);
    auto back = jsonParse(literal);
    ASSERT_TRUE(back && back->is_string());
    EXPECT_EQ(back->get<std::string>(), command);
}

}  // namespace
