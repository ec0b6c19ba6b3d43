// The offline library on real files: safe titles, the lookup rules, the manifest's format and its faults.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "debug.h"
#include "details.h"
#include "libraryfolder.h"
#include "lookups.h"
#include "manifest.h"
#include "manifestrules.h"
#include "testutil.h"

namespace fs = std::filesystem;

namespace {

class LibraryTest : public ::testing::Test {
protected:
    // Declared before appData and dir, because both are initialised from its path and members are
    // set up in order of declaration.
    TempDir home;
    ScopedEnv appData{"LOCALAPPDATA", home.path().string()};
    fs::path dir = home / "TesmarSongManager" / "downloads";

    void SetUp() override { fs::create_directories(dir); }
    void touch(const std::string& name) { writeFile(dir / name, "audio of " + name); }
    // Writes the text as given, without going through saveManifest, so that tests can plant
    // damaged or oddly spelled manifests.
    void manifest(const std::string& text) { writeFile(dir / "downloads.json", text); }
    // The title is fixed to "t", so the file an entry names is t_<id>.mp3; several tests rely on
    // that. The id and source are not escaped and must be plain text.
    static std::string entry(const std::string& id, const std::string& source) {
        return "\"" + id + "\":{\"id\":\"" + id + "\",\"title\":\"t\",\"source\":\"" + source + "\"}";
    }
    // No list becomes an empty set here, and a list that is present but empty is reported as a
    // failure. The set also hides order and repeats, so those are not checked.
    std::set<std::string> listed() {
        auto ids = listDownloadedIDs();
        if (!ids) return {};
        EXPECT_FALSE(ids->empty()) << "an empty list must be no list";
        return {ids->begin(), ids->end()};
    }
};

TEST(SanitizeFilename, Table) {
    struct Case {
        std::string title;
        std::string want;
    };
    const std::string letters100(100, 'x');
    // Blanks are trimmed before characters are replaced: "\t\n" is trimmed to nothing and becomes
    // "track", while the inner tab of "a\tb" turns into an underscore. Each forbidden character
    // gives one underscore, so the nine in a row give nine.
    const std::vector<Case> cases = {
        {"  ", "track"},
        {"", "track"},
        {"\t\n", "track"},
        {"\xC2\xA0\xE3\x80\x80", "track"},  // no-break space and ideographic space are white space too
        {"AC/DC: Live?", "AC_DC_ Live_"},
        {"a\tb", "a_b"},
        {"A|B", "A_B"},
        {"<>:\"/\\|?*", "_________"},
        {"Intro.", "Intro."},
        {"  padded  ", "padded"},
        {"\xE3\x80\x80Song\xC2\xA0", "Song"},
        {"del\x7F", "del\x7F"},                           // U+007F passes
        {"\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85", "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85"},  // Persian letters pass
        {"bad\xFF" "byte", "bad\xEF\xBF\xBD" "byte"},  // an invalid byte is one U+FFFD
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate's three bytes: three U+FFFD
        {letters100, std::string(80, 'x')},
        // The 80-byte cut falls inside a two-byte letter: the letter goes whole.
        {std::string(79, 'a') + "\xC3\xA9" + "tail", std::string(79, 'a')},
        {std::string(78, 'a') + "\xC3\xA9" + "tail", std::string(78, 'a') + "\xC3\xA9"},
        {std::string(78, 'a') + "\xE2\x82\xAC", std::string(78, 'a')},  // a three-byte euro sign
        // No second trim: a cut may end in a blank.
        {std::string(79, 'a') + " b", std::string(79, 'a') + " "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("title \"" + c.title + "\"");
        const std::string got = sanitizeFilename(c.title);
        EXPECT_EQ(got, c.want);
        // The limit counts bytes, not letters. With 78 letters in front, a two-byte letter ends
        // exactly at 80 and stays, while a three-byte one would end at 81 and is dropped whole.
        EXPECT_LE(got.size(), 80u);
    }
}

TEST_F(LibraryTest, FolderAndManifestPaths) {
    // Removing the folder that SetUp made forces downloadsDir to create it again itself.
    fs::remove_all(dir);
    EXPECT_EQ(downloadsDir(), dir.string());
    EXPECT_TRUE(fs::is_directory(dir)) << "the folder is created on every call";
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(manifestPath(), (dir / "downloads.json").string());
}

TEST_F(LibraryTest, DownloadedFilePathMatchesTheIdSuffixInNameOrder) {
    touch("B_7.mp3");
    touch("A_7.mp3");
    fs::create_directories(dir / "0_7.mp3");  // a folder never counts, though it sorts first
    touch("X_17.mp3");
    touch("Song_9.mp3.part");
    touch("a_b_5.mp3");
    touch("Case_Ab.mp3");
    touch("Loud_8.MP3");
    struct Case {
        std::string id;
        std::string want;  // file name, or "" for none
    };
    // A file belongs to an id when its name ends in _<id>.mp3. X_17.mp3 therefore does not answer
    // for "7", whereas a_b_5.mp3 answers for both "5" and "b_5". The match is case-sensitive, in
    // the extension as well, and an empty id finds nothing.
    const std::vector<Case> cases = {
        {"7", "A_7.mp3"},  {"17", "X_17.mp3"}, {"9", ""},  {"5", "a_b_5.mp3"}, {"b_5", "a_b_5.mp3"},
        {"Ab", "Case_Ab.mp3"}, {"ab", ""},     {"8", ""},  {"", ""},           {"1", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("id \"" + c.id + "\"");
        EXPECT_EQ(downloadedFilePath(c.id), c.want.empty() ? "" : (dir / c.want).string());
    }
}

TEST_F(LibraryTest, CurrentSourceNeedsFileAndTaggedEntry) {
    touch("Song_9.mp3");
    touch("Other_3.mp3");
    touch("Mine_4.mp3");
    // Three entries against three files: 3 has a file but a foreign tag, 4 has both file and tag,
    // 5 has the tag but no file, and 9 has a file but no entry. Only 4 passes both checks.
    manifest("{" + entry("3", "other") + "," + entry("4", "tesmar2") + "," + entry("5", "tesmar2") + "}");
    EXPECT_EQ(downloadedFilePath("9"), (dir / "Song_9.mp3").string());
    EXPECT_EQ(downloadedFilePathForCurrentSource("9"), "") << "a file without an entry";
    EXPECT_EQ(downloadedFilePathForCurrentSource("3"), "") << "an entry with another source tag";
    EXPECT_EQ(downloadedFilePathForCurrentSource("4"), (dir / "Mine_4.mp3").string());
    EXPECT_EQ(downloadedFilePathForCurrentSource("5"), "") << "an entry whose file was deleted";
    EXPECT_EQ(downloadedFilePathForCurrentSource(""), "");
    // The listing must reach the same verdict as the lookups above.
    EXPECT_EQ(listed(), (std::set<std::string>{"4"}));
}

// A download cut off between its rename and its manifest entry (or a title changed since) can leave two files
// for one id: the one the manifest's entry names is served, whatever the name order.
TEST_F(LibraryTest, CurrentSourceServesTheFileTheManifestNames) {
    touch("A_7.mp3");
    touch("t_7.mp3");  // the entry's title is "t"
    touch("A_8.mp3");  // no file under the entry's name: the first in name order, as before
    touch("B_8.mp3");
    manifest("{" + entry("7", "tesmar2") + "," + entry("8", "tesmar2") + "}");
    // By name order alone A_7.mp3 would win, since 'A' sorts before 't'. The name built from the
    // entry's title and id goes first, and name order is the fallback used for 8.
    EXPECT_EQ(downloadedFilePathForCurrentSource("7"), (dir / "t_7.mp3").string());
    EXPECT_EQ(downloadedFilePathForCurrentSource("8"), (dir / "A_8.mp3").string());
    // The returned descriptor belongs to the caller, who must close it. Comparing inodes shows
    // which file was opened, something the descriptor number cannot tell.
    const int fd = openDownloadedFileForCurrentSource("7");
    ASSERT_GE(fd, 0);
    struct stat opened {};
    struct stat named {};
    ASSERT_EQ(::fstat(fd, &opened), 0);
    ::close(fd);
    ASSERT_EQ(::stat((dir / "t_7.mp3").c_str(), &named), 0);
    EXPECT_EQ(opened.st_ino, named.st_ino) << "the relay would serve another file";
}

// The start-up sweep removes an id's other files once its named one is there, and never an id's only copy.
TEST_F(LibraryTest, SweepKeepsTheNamedFileAndRemovesTheIdsOtherCopies) {
    touch("A_7.mp3");
    touch("t_7.mp3");      // named by "7"'s entry
    touch("Z_8.mp3");      // "8" has no file under its name: its only copy stays
    touch("x_b_5.mp3");    // a copy for "b_5" (named "t_b_5.mp3") and for "5" (named "t_5.mp3", missing)
    touch("t_b_5.mp3");
    touch("Other_9.mp3");  // no entry: not the sweep's business
    manifest("{" + entry("7", "tesmar2") + "," + entry("8", "tesmar2") + "," + entry("b_5", "tesmar2") + "," +
             entry("5", "tesmar2") + "}");
    removeSupersededCopies();
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(dir)) {
        // The filter keeps downloads.json out of the comparison.
        if (e.path().extension() == ".mp3") left.insert(e.path().filename().string());
    }
    // Only A_7.mp3 goes. x_b_5.mp3 is superseded for "b_5", because t_b_5.mp3 exists, but it also
    // matches "5", whose own t_5.mp3 is missing. One id's claim is enough to keep a shared file.
    EXPECT_EQ(left, (std::set<std::string>{"t_7.mp3", "Z_8.mp3", "x_b_5.mp3", "t_b_5.mp3", "Other_9.mp3"}));
    EXPECT_EQ(downloadedFilePathForCurrentSource("7"), (dir / "t_7.mp3").string());
}

// Looks at the library are reused while nothing changed; once a look has been reused, every kind of change
// must still show in the very next answer, from each of the three lookups.
TEST(LibraryLookups, EveryChangeShowsInTheNextAnswer) {
    using Change = std::function<void(const fs::path& home, const fs::path& dir)>;
    struct Case {
        std::string what;
        Change change;
        std::string want;  // path under the home folder of the file that answers for id 42, or "" for none
    };
    // Takes id and tag separately so that a case can change either one. "tesmar2" and "tesmar3"
    // have the same length, so the rewritten manifest keeps its size and a check by size alone
    // would miss the change.
    const auto tagged = [](const std::string& id, const std::string& source) {
        return "{\"" + id + "\":{\"id\":\"" + id + "\",\"title\":\"t\",\"source\":\"" + source + "\"}}";
    };
    // Also used by the cases that replace a whole folder, where a complete new library appears
    // under the old path.
    const auto fillLibrary = [&](const fs::path& dir, const std::string& file) {
        fs::create_directories(dir);
        writeFile(dir / file, "audio of " + file);
        writeFile(dir / "downloads.json", tagged("42", "tesmar2"));
    };
    const std::string lib = "TesmarSongManager/downloads/";
    const std::vector<Case> cases = {
        {"nothing changed", [](const fs::path&, const fs::path&) {}, lib + "Song_42.mp3"},
        {"file deleted", [](const fs::path&, const fs::path& dir) { fs::remove(dir / "Song_42.mp3"); }, ""},
        {"earlier name added", [](const fs::path&, const fs::path& dir) { writeFile(dir / "A_42.mp3", "a"); },
         lib + "A_42.mp3"},
        {"file renamed to another id",
         [](const fs::path&, const fs::path& dir) { fs::rename(dir / "Song_42.mp3", dir / "Song_43.mp3"); }, ""},
        {"file replaced by a folder",
         [](const fs::path&, const fs::path& dir) {
             // The name stays in the listing while its type changes, so remembering names alone
             // would still serve it.
             fs::remove(dir / "Song_42.mp3");
             fs::create_directory(dir / "Song_42.mp3");
         },
         ""},
        {"manifest retagged in place, same size",
         [&](const fs::path&, const fs::path& dir) { writeFile(dir / "downloads.json", tagged("42", "tesmar3")); },
         ""},
        {"manifest replaced by rename",
         [&](const fs::path&, const fs::path& dir) {
             // The rename puts a different file under the manifest's name. Its one entry is for
             // 41, so 42 loses its tag although its song is still there.
             writeFile(dir / "next.json", tagged("41", "tesmar2"));
             fs::rename(dir / "next.json", dir / "downloads.json");
         },
         ""},
        {"manifest deleted", [](const fs::path&, const fs::path& dir) { fs::remove(dir / "downloads.json"); }, ""},
        {"downloads folder replaced",
         [&](const fs::path&, const fs::path& dir) {
             // The old folder lives on under another name with its contents unchanged. A look tied
             // to that folder and not to the path would keep answering from it.
             fs::rename(dir, dir.string() + ".old");
             fillLibrary(dir, "New_42.mp3");
         },
         lib + "New_42.mp3"},
        {"app data folder replaced",
         [&](const fs::path& home, const fs::path&) {
             // Here the change is one level higher: the downloads folder that was looked at has
             // not been altered itself, only moved along with its parent.
             fs::rename(home / "TesmarSongManager", home / "old");
             fillLibrary(home / "TesmarSongManager" / "downloads", "Other_42.mp3");
         },
         lib + "Other_42.mp3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case gets a fresh home folder and points LOCALAPPDATA at it, so one case's changes
        // cannot reach the next.
        TempDir home;
        ScopedEnv appData("LOCALAPPDATA", home.path().string());
        const fs::path dir = home / "TesmarSongManager" / "downloads";
        fillLibrary(dir, "Song_42.mp3");
        // Old enough to be kept: a look at files changed within the last few clock ticks is never reused.
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        // Asked twice on purpose: the first call takes the look and the second can reuse it.
        // Without the second call the test could pass without a reused look ever being put to the
        // question.
        ASSERT_EQ(downloadedFilePathForCurrentSource("42"), (dir / "Song_42.mp3").string());
        ASSERT_EQ(downloadedFilePathForCurrentSource("42"), (dir / "Song_42.mp3").string());

        c.change(home.path(), dir);
        const std::string want = c.want.empty() ? "" : (home / c.want).string();
        EXPECT_EQ(downloadedFilePathForCurrentSource("42"), want);
        const int fd = openDownloadedFileForCurrentSource("42");
        if (want.empty()) {
            // A failure comes back as a negative errno value in place of a descriptor, so callers
            // must test for a value below 0, not just for -1.
            EXPECT_EQ(fd, -ENOENT);
        } else {
            ASSERT_GE(fd, 0);
            struct stat opened {}, named {};
            ::fstat(fd, &opened);
            ::stat(want.c_str(), &named);
            // The opened file and the file at the expected path must be one and the same, so path
            // lookup and opening cannot disagree after a change.
            EXPECT_EQ(opened.st_ino, named.st_ino) << "the descriptor is not the named file";
            ::close(fd);
        }
    }
}

// A link whose target is a folder counts as a folder in every look, reused or not.
TEST(LibraryLookups, LinkedFilesFollowTheirTargets) {
    TempDir home;
    ScopedEnv appData("LOCALAPPDATA", home.path().string());
    const fs::path dir = home / "TesmarSongManager" / "downloads";
    fs::create_directories(dir);
    writeFile(home / "target.mp3", "audio");
    // The target lies outside the downloads folder, so what happens to it later leaves no mark on
    // that folder.
    fs::create_symlink(home / "target.mp3", dir / "Linked_42.mp3");
    writeFile(dir / "downloads.json", "{\"42\":{\"id\":\"42\",\"title\":\"t\",\"source\":\"tesmar2\"}}");
    // The wait lets the look become old enough to be reused, as in the test above.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    ASSERT_EQ(downloadedFilePathForCurrentSource("42"), (dir / "Linked_42.mp3").string());
    // Neither the link nor the downloads folder nor the manifest changes here. Only following the
    // link again can reveal that its target is now a folder.
    fs::remove(home / "target.mp3");
    fs::create_directory(home / "target.mp3");
    EXPECT_EQ(downloadedFilePathForCurrentSource("42"), "");
    EXPECT_EQ(downloadedFilePath("42"), "");
}

TEST_F(LibraryTest, NothingDownloadedIsNoList) {
    // The absence of a list is tested with has_value, because an empty list would be a different
    // answer.
    EXPECT_FALSE(listDownloadedIDs().has_value());
    touch("Song_9.mp3.part");
    manifest("{" + entry("9", "tesmar2") + "}");
    EXPECT_FALSE(listDownloadedIDs().has_value()) << "a partial file never counts";
    EXPECT_EQ(downloadedFilePathForCurrentSource("9"), "");
}

// listDownloadedIDs lists the folder once; its answer must equal the written algorithm's, which asks
// downloadedFilePath for every tagged entry.
TEST_F(LibraryTest, ListingEqualsThePerEntryAlgorithm) {
    // The names are chosen for their underscores: u_v_w_x.mp3 answers for "x", "w_x" and "v_w_x",
    // T__.mp3 answers for "_", and n_.mp3 would answer for the empty id if that were allowed. A
    // partial file, an upper-case extension and a folder are there to be passed over.
    for (const char* name : {"A_7.mp3", "X_17.mp3", "a_b_c.mp3", "T__.mp3", "u_v_w_x.mp3", "Case_Ab.mp3",
                             "Song_9.mp3.part", "y_z.MP3", "_lead.mp3", "n_.mp3", "plain.mp3", "tab\t_q.mp3"}) {
        touch(name);
    }
    fs::create_directories(dir / "D_dir.mp3");
    // Next to the ids that match there are near misses. "a_b_c" is a whole file name without the
    // leading underscore it needs, "1" is only the first half of 17, and "ab" differs from "Ab" in
    // case.
    const std::vector<std::string> ids = {"7",   "17", "1",   "c",    "b_c", "a_b_c", "_",   "",   "Ab", "ab",
                                          "9",   "z",  "lead", "x",   "w_x", "v_w_x", "dir", "q",  "n",  "plain",
                                          "mp3", "tab\t_q"};
    std::map<std::string, downloadEntry> m;
    // "x" has a matching file but a foreign tag, so it must be missing from the result while "w_x"
    // and "v_w_x" from the same file stay.
    for (const auto& id : ids) m[id] = {id, "t", id == "x" ? "elsewhere" : "tesmar2"};
    saveManifest(m);
    // Makes sure every id survived saving and loading, including the empty one and the one with a
    // tab. An id lost here would drop out of both sides of the comparison unnoticed.
    ASSERT_EQ(loadManifest().size(), ids.size());

    std::set<std::string> want;
    for (const auto& [id, e] : loadManifest()) {
        // This is the slow way round: one folder lookup for each tagged entry.
        if (e.source == "tesmar2" && !downloadedFilePath(id).empty()) want.insert(id);
    }
    // The slow answer is checked against a fixed set first, so that two empty or equally wrong
    // answers cannot agree their way through.
    EXPECT_EQ(want, (std::set<std::string>{"7", "17", "c", "b_c", "_", "Ab", "lead", "w_x", "v_w_x", "q"}));
    EXPECT_EQ(listed(), want);
}

TEST_F(LibraryTest, LoadManifestReadsLeniently) {
    // One bad entry empties the whole result: {"7":5} gives 0 entries, not an error to the caller.
    // Ids are compared exactly, so "a" and "A" remain two entries, unlike member names.
    struct Case {
        const char* name;
        std::string text;
        std::size_t entries;
    };
    const std::vector<Case> cases = {
        {"null", "null", 0},
        {"half an object", "{\"7\":{\"id\":\"7\",\"sou", 0},
        {"empty file", "", 0},
        {"an array", "[]", 0},
        {"an entry that is not an object", "{\"7\":5}", 0},
        {"a member of the wrong type", "{\"7\":{\"source\":5}}", 0},
        {"two ids differing in case", "{" + entry("a", "tesmar2") + "," + entry("A", "tesmar2") + "}", 2},
        {"unknown members ignored", "{\"7\":{\"source\":\"tesmar2\",\"extra\":[1,{\"x\":null}]}}", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        manifest(c.text);
        EXPECT_EQ(loadManifest().size(), c.entries);
    }
    manifest("{\"7\":{\"ID\":\"7\",\"Title\":\"T\",\"SOURCE\":\"tesmar2\"}}");
    const auto m = loadManifest();
    ASSERT_EQ(m.count("7"), 1u);
    EXPECT_EQ(m.at("7").source, "tesmar2") << "member names match without regard to case";
    EXPECT_EQ(m.at("7").title, "T");

    fs::remove(dir / "downloads.json");
    // A missing file reads like an empty manifest, which is also the state before the first
    // download.
    EXPECT_TRUE(loadManifest().empty());
}

TEST_F(LibraryTest, LoadManifestFollowsTheReadingRulesExactly) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t entries;
        std::string source;  // of entry "7"
        std::string title;
    };
    // Byte order puts capitals first: 'S' is 0x53 and 's' is 0x73, so SOURCE beats sOurce and
    // gives "b". A repeated id replaces the earlier entry completely, without merging, so the
    // source "a" is gone and only the title "t" is left.
    const std::vector<Case> cases = {
        {"an exact name wins over another case", "{\"7\":{\"Source\":\"x\",\"source\":\"tesmar2\"}}", 1, "tesmar2", ""},
        {"else the first in byte order", "{\"7\":{\"sOurce\":\"a\",\"SOURCE\":\"b\"}}", 1, "b", ""},
        {"an exact null is absent", "{\"7\":{\"source\":null,\"Source\":\"tesmar2\"}}", 1, "", ""},
        {"a repeated id: the last one", "{\"7\":{\"source\":\"a\"},\"7\":{\"title\":\"t\"}}", 1, "", "t"},
        {"a repeated member: the last one", "{\"7\":{\"source\":\"a\",\"source\":\"tesmar2\"}}", 1, "tesmar2", ""},
        {"nested unknown members skipped", "{\"7\":{\"x\":{\"source\":\"no\",\"y\":[{}]},\"source\":\"tesmar2\"}}", 1,
         "tesmar2", ""},
        {"a null entry", "{\"7\":null}", 1, "", ""},
        {"a field holding an object", "{\"7\":{\"source\":{\"a\":1}}}", 0, "", ""},
        {"a field holding a list", "{\"7\":{\"title\":[]}}", 0, "", ""},
        {"a wrong type under another case", "{\"7\":{\"TITLE\":true}}", 0, "", ""},
        {"trailing text", "{} x", 0, "", ""},
        {"invalid UTF-8 is repaired", "{\"7\":{\"title\":\"a\xFF\",\"source\":\"tesmar2\"}}", 1, "tesmar2",
         "a\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        manifest(c.text);
        const auto m = loadManifest();
        EXPECT_EQ(m.size(), c.entries);
        // With no entries expected there is nothing to look up, and the source and title of such a
        // case are not used.
        if (c.entries > 0) {
            ASSERT_EQ(m.count("7"), 1u);
            EXPECT_EQ(m.at("7").source, c.source);
            EXPECT_EQ(m.at("7").title, c.title);
        }
    }
}

// The library reads the manifest in one pass, without a document; it must see in every text the library that
// the reading rules, stated through the document parser, see there.
std::string shown(const std::optional<DownloadManifest>& m) {
    // A refused text and an accepted empty manifest must not look alike: the first gives
    // "refused", the second "{}".
    if (!m) return "refused";
    std::string out = "{";
    for (const auto& [id, e] : m.value()) {
        // Both the key and the id stored in the entry are shown, since the two can differ or the
        // inner one can be absent. Quoting makes invisible and invalid bytes readable in a failure
        // message.
        out += dbgQuote(id) + ":" + dbgQuote(e.id) + "," + dbgQuote(e.title) + "," + dbgQuote(e.source) + ";";
    }
    return out + "}";
}

// Text nested `depth` levels deep in all (the manifest's own object counts as one), inside an unknown member.
std::string nested(int depth, const char* open = "[", const char* close = "]") {
    std::string text = "{\"7\":{\"source\":\"tesmar2\",\"x\":";
    // The outer object and the entry are levels one and two, so the loop adds depth - 2 brackets;
    // nested(128) gets 126 of them. With lists the depth must be at least 3, or the member would
    // be left without a value.
    for (int i = 2; i < depth; ++i) text += open;
    // An object opener ends in a colon and needs a value at the innermost level, while an
    // innermost list may stay empty.
    if (std::string(open) == "{\"a\":") text += "1";
    for (int i = 2; i < depth; ++i) text += close;
    return text + "}}";
}

TEST(ManifestReader, FollowsTheRulesOnTrickyText) {
    struct Case {
        const char* name;
        std::string text;
        bool accepted;
    };
    const std::string good = "{\"7\":{\"id\":\"7\",\"title\":\"T\",\"source\":\"tesmar2\"}}";
    // Whether an entry is acceptable is decided after repeats are settled: {"7":5,"7":{...}}
    // passes because the last value counts, and the reverse order is refused. The same holds for
    // members within an entry. A one-pass reader must therefore not refuse at the first wrong type
    // it meets, whereas broken syntax or a depth of 129 is final wherever it occurs.
    const std::vector<Case> cases = {
        {"a plain manifest", good, true},
        {"empty object", "{}", true},
        {"null", " null\n", true},
        {"empty text", "", false},
        {"blanks only", " \n\t", false},
        {"a list", "[]", false},
        {"a number", "5", false},
        {"a string", "\"x\"", false},
        {"true", "true", false},
        {"nested 127 levels", nested(127), true},
        {"nested 128 levels", nested(128), true},
        {"nested 129 levels", nested(129), false},
        {"nested 300 levels", nested(300), false},
        {"objects nested 128 levels", nested(128, "{\"a\":", "}"), true},
        {"objects nested 129 levels", nested(129, "{\"a\":", "}"), false},
        {"brackets inside a string do not nest", "{\"7\":{\"x\":\"" + std::string(300, '[') + "\"}}", true},
        {"an escaped quote then brackets", "{\"7\":{\"x\":\"\\\"" + std::string(300, '{') + "\"}}", true},
        {"deep and unclosed", std::string(200, '['), false},
        {"a repeated id: the last one", "{\"7\":{\"source\":\"a\"},\"7\":{\"title\":\"t\"}}", true},
        {"a bad entry replaced by a good one", "{\"7\":5,\"7\":{\"source\":\"tesmar2\"}}", true},
        {"a list entry replaced by null", "{\"7\":[1,{\"source\":2}],\"7\":null}", true},
        {"a wrongly typed field replaced", "{\"7\":{\"source\":1},\"7\":{\"source\":\"tesmar2\"}}", true},
        {"a good entry replaced by a bad one", "{\"7\":{\"source\":\"tesmar2\"},\"7\":{\"source\":1}}",
         false},
        {"a good entry replaced by a list", "{\"7\":{\"source\":\"tesmar2\"},\"7\":[]}", false},
        {"a repeated member: the last one", "{\"7\":{\"source\":1,\"source\":\"tesmar2\"}}", true},
        {"a repeated member of the wrong type last", "{\"7\":{\"source\":\"tesmar2\",\"source\":[]}}", false},
        {"an exact name wins", "{\"7\":{\"SOURCE\":\"a\",\"Source\":\"b\",\"source\":\"c\"}}", true},
        {"an exact null wins", "{\"7\":{\"SOURCE\":\"a\",\"source\":null}}", true},
        {"else the first in byte order", "{\"7\":{\"sOurce\":\"a\",\"SOURCE\":\"b\"}}", true},
        {"the first in byte order is null", "{\"7\":{\"sOurce\":\"a\",\"SOURCE\":null}}", true},
        {"the first in byte order has the wrong type", "{\"7\":{\"sOurce\":\"a\",\"SOURCE\":1}}", false},
        {"a later case of the wrong type is not read", "{\"7\":{\"SOURCE\":\"a\",\"sOurce\":1}}", true},
        {"a long s is no s", "{\"7\":{\"\xC5\xBFource\":\"x\"}}", true},
        {"a NUL inside a name", "{\"7\":{\"source\\u0000\":\"x\"}}", true},
        {"ids differing in case", "{\"a\":{\"source\":\"1\"},\"A\":{\"source\":\"2\"}}", true},
        {"a number for a field", "{\"7\":{\"id\":7}}", false},
        {"a boolean for a field", "{\"7\":{\"title\":false}}", false},
        {"an object for a field", "{\"7\":{\"title\":{}}}", false},
        {"null fields", "{\"7\":{\"id\":null,\"title\":null,\"source\":null}}", true},
        {"an entry that is a string", "{\"7\":\"tesmar2\"}", false},
        {"a byte-order mark", "\xEF\xBB\xBF" + good, true},
        {"two byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF" + good, false},
        {"a byte-order mark at the end", good + "\xEF\xBB\xBF", false},
        {"trailing text", good + " x", false},
        {"a second object", good + "{}", false},
        {"a NUL ends the text for the parser", good + std::string(1, '\0') + "x", true},
        {"trailing blanks", good + " \r\n\t", true},
        {"a comment", "{/* c */}", false},
        {"a trailing comma", "{\"7\":{\"source\":\"a\",}}", false},
        {"a huge integer", "{\"7\":{\"x\":123456789012345678901234567890}}", true},
        {"a number past double", "{\"7\":{\"x\":1e999}}", false},
        {"a number below double", "{\"7\":{\"x\":-1e-999}}", true},
        {"NaN", "{\"7\":{\"x\":NaN}}", false},
        {"a leading zero", "{\"7\":{\"x\":01}}", false},
        {"an escaped tag", "{\"7\":{\"source\":\"tesmar\\u0032\"}}", true},
        {"a surrogate pair", "{\"7\":{\"title\":\"\\ud83d\\ude00\"}}", true},
        {"a lone high surrogate", "{\"7\":{\"title\":\"\\ud800\"}}", false},
        {"a lone low surrogate", "{\"7\":{\"title\":\"\\udc00x\"}}", false},
        {"surrogates in the wrong order", "{\"7\":{\"title\":\"\\udc00\\ud800\"}}", false},
        {"a bad escape", "{\"7\":{\"title\":\"\\x41\"}}", false},
        {"a short \\u escape", "{\"7\":{\"title\":\"\\u12\"}}", false},
        {"a raw control character", "{\"7\":{\"title\":\"a\tb\"}}", false},
        {"an invalid byte in a title", "{\"7\":{\"title\":\"a\xFF\",\"source\":\"tesmar2\"}}", true},
        {"an invalid byte in an id", "{\"\xC3\":{\"source\":\"tesmar2\"}}", true},
        {"an overlong slash", "{\"7\":{\"title\":\"\xC0\xAF\"}}", true},
        {"an encoded surrogate", "{\"7\":{\"title\":\"\xED\xA0\x80\"}}", true},
        {"an invalid byte outside strings", "{\"7\":\xFF}", false},
        {"an invalid byte and too deep", "{\"\xFF\":" + nested(129) + "}", false},
        {"an invalid byte and a bad entry", "{\"\xFF\":5}", false},
    };
    for (const Case& c : cases) {
        // Some texts hold hundreds of brackets, so only the first 120 bytes go into the trace.
        SCOPED_TRACE(std::string(c.name) + ": " + dbgQuote(c.text.substr(0, 120)));
        const auto read = parseManifest(c.text);
        // Compares the contents read as well as the verdict, with the slower reading through the
        // document parser as the yardstick.
        EXPECT_EQ(shown(read), shown(manifestByTheRules(c.text)));
        // The fixed verdict guards the yardstick itself: if both readings changed in the same way,
        // the comparison above would still pass.
        EXPECT_EQ(read.has_value(), c.accepted);
    }
}

// Random damage to real manifests: the reader must still follow the rules on every result, and what it read
// must come back the same once written.
TEST(ManifestReader, FollowsTheRulesOnDamagedText) {
    // The seeds cover the written layout with escapes and non-ASCII text, members repeated in
    // another case with a repeated id, and deep nesting. The last one is two levels short of the
    // 128 that are accepted, so a few inserted brackets reach the limit.
    const std::vector<std::string> seeds = {
        "{\n  \"7\": {\n    \"id\": \"7\",\n    \"title\": \"A \\u003c B\",\n"
        "    \"source\": \"tesmar2\"\n  },\n  \"8\": {\n    \"ID\": \"8\",\n"
        "    \"Title\": \"\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85\",\n    \"SOURCE\": \"x\"\n  }\n}",
        "{\"7\":{\"source\":\"a\",\"Source\":\"b\",\"x\":[1,{\"y\":null}]},\"7\":null,\"9\":{}}",
        nested(126),
    };
    // Mostly characters that mean something in JSON, so that damage often hits the syntax. The
    // last bytes are pieces of UTF-8 that can form a valid letter, an incomplete byte-order mark
    // or an invalid sequence.
    const std::string alphabet = "{}[]\":,\\ 0123456789eE+-.nultrfasTRUE\xFF\xC3\xBF\xEF\xBB";
    // A fixed seed gives the same sequence of numbers on every run, so a failing text comes up
    // again in the same build.
    std::mt19937 random(20240611);
    int accepted = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text = seeds[random() % seeds.size()];
        const int edits = 1 + static_cast<int>(random() % 4);
        // An edit may erase the last byte, and the position is taken modulo the length, so the
        // loop must stop before dividing by zero.
        for (int e = 0; e < edits && !text.empty(); ++e) {
            const std::size_t at = random() % text.size();
            switch (random() % 5) {
                case 0: text[at] = alphabet[random() % alphabet.size()]; break;
                case 1: text.insert(at, 1, alphabet[random() % alphabet.size()]); break;
                // A count that runs past the end is cut to the end by erase, so no range check is
                // needed.
                case 2: text.erase(at, 1 + random() % 4); break;
                // Repeats up to 15 bytes in place, which can double members, quotes or brackets.
                case 3: text.insert(at, text.substr(at, random() % 16)); break;
                default: text.insert(at, std::string(random() % 4, "[{"[random() % 2])); break;
            }
        }
        const auto read = parseManifest(text);
        ASSERT_EQ(shown(read), shown(manifestByTheRules(text))) << dbgQuote(text);
        // A refused text yields no manifest to write back, so the round trip below is skipped for
        // it.
        if (!read) continue;
        ++accepted;
        // Writing normalises spelling, order and repeats, so the texts may differ; what has to
        // match is the manifest read from them.
        ASSERT_EQ(shown(parseManifest(encodeManifest(*read))), shown(read)) << dbgQuote(text);
    }
    // Damage that leaves a manifest readable must come up often enough for the comparison to mean something.
    EXPECT_GT(accepted, 1000);
}

TEST_F(LibraryTest, SaveManifestWritesTheFileFormatDurably) {
    std::map<std::string, downloadEntry> m;
    // Put in before "a" so that the expected text also proves the ids are written in sorted order,
    // not in order of insertion.
    m["b"] = {"b", "Rock & <Roll>", "tesmar2"};
    m["a"] = {"a", "\xD8\xB3", "other"};
    saveManifest(m);
    const std::string want =
        "{\n"
        "  \"a\": {\n"
        "    \"id\": \"a\",\n"
        "    \"title\": \"\xD8\xB3\",\n"
        "    \"source\": \"other\"\n"
        "  },\n"
        "  \"b\": {\n"
        "    \"id\": \"b\",\n"
        "    \"title\": \"Rock \\u0026 \\u003cRoll\\u003e\",\n"
        "    \"source\": \"tesmar2\"\n"
        "  }\n"
        "}";
    EXPECT_EQ(readFile(dir / "downloads.json"), want);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "downloads.json").c_str(), &st), 0);
    // The mask drops the file-type bits of st_mode. The mode is worth checking because a file made
    // as a private temporary and renamed could end up readable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // Nothing but the manifest: no temporary file left beside it.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"downloads.json"});

    const auto back = loadManifest();
    ASSERT_EQ(back.size(), 2u);
    // The escapes are a matter of the file alone; reading gives the original characters back.
    EXPECT_EQ(back.at("b").title, "Rock & <Roll>");

    saveManifest({});
    // An empty manifest is still written as a file, on one line without the indented layout.
    EXPECT_EQ(readFile(dir / "downloads.json"), "{}");
}

TEST_F(LibraryTest, SaveOverDamagedManifestKeepsACopy) {
    // Cut off inside a string, so this text cannot be read and loadManifest would report no
    // entries. Saving over it would lose the one song it still mentions.
    const std::string damaged = "{\"7\":{\"id\":\"7\",\"title\":\"Lost?\",\"source\":\"tesm";
    manifest(damaged);
    saveManifest({{"8", {"8", "New", "tesmar2"}}});
    EXPECT_EQ(readFile(dir / "downloads.json.damaged"), damaged);
    // The copy does not stand in the way of the save: the new manifest is in place and readable.
    EXPECT_EQ(loadManifest().count("8"), 1u);

    // A readable manifest is replaced without another copy.
    saveManifest({{"9", {"9", "Next", "tesmar2"}}});
    EXPECT_EQ(readFile(dir / "downloads.json.damaged"), damaged);
}

}  // namespace

// ---- What the library view lists: the manifest's songs with their details, sizes and kept covers.

class LibraryDetailsTest : public LibraryTest {
protected:
    // The details and covers live in a folder beside downloads, not inside it, so they do not mix
    // with the songs.
    fs::path lib = home / "TesmarSongManager" / "library";
    // The eight signature bytes are what marks the data as PNG; the rest is filler and no real
    // image. The explicit length takes exactly those eight bytes.
    static std::string png() { return std::string("\x89PNG\r\n\x1A\n", 8) + "cover bytes"; }
    // Indexing the result with an id that was not listed creates a blank entry, so tests check the
    // number of songs before they look at one.
    std::map<std::string, LibraryEntry> byId(const LibraryListing& listing) {
        std::map<std::string, LibraryEntry> out;
        for (const LibraryEntry& e : listing.entries) out[e.id] = e;
        return out;
    }
};

TEST_F(LibraryDetailsTest, ListsTheManifestsSongsWithDetailsSizesAndCovers) {
    writeFile(dir / "One_1.mp3", std::string(1000, 'a'));
    writeFile(dir / "Two_2.mp3", std::string(2500, 'b'));
    touch("Theirs_3.mp3");
    // The four entries cover the four situations: a song with details, one without, one of another
    // source, and one without a file.
    saveManifest({{"1", {"1", "One", "tesmar2"}},
                  {"2", {"2", "Two", "tesmar2"}},
                  {"3", {"3", "Theirs", "other"}},
                  {"4", {"4", "Gone", "tesmar2"}}});
    // The values follow the order of the struct: title, artist, cover, audio address, duration,
    // time saved and size. The title differs from the manifest's "One", so the listing shows which
    // of the two it prefers.
    recordDetails(dir.string(), "1",
                  TrackDetails{"One!", "Ann", "http://c/1.jpg", "http://a/1.mp3", 181000, 1700000000, 1000});
    ASSERT_TRUE(saveCover(dir.string(), "1", png()));

    const LibraryListing listing = listLibrary();
    auto songs = byId(listing);
    ASSERT_EQ(songs.size(), 3u) << "the entry tagged for another source is no song of the library";
    EXPECT_EQ(songs["1"].details.title, "One!");
    EXPECT_EQ(songs["1"].details.artist, "Ann");
    EXPECT_EQ(songs["1"].details.cover, "http://c/1.jpg");
    EXPECT_EQ(songs["1"].details.duration_ms, 181000);
    EXPECT_EQ(songs["1"].details.saved_at, 1700000000);
    EXPECT_TRUE(songs["1"].present);
    EXPECT_TRUE(songs["1"].coverSaved);
    EXPECT_EQ(songs["1"].size, 1000);
    // A song saved before details were kept lists with the manifest's title and the file's own size.
    EXPECT_FALSE(songs["2"].hasDetails);
    EXPECT_EQ(songs["2"].details.title, "Two");
    EXPECT_EQ(songs["2"].details.artist, "");
    EXPECT_EQ(songs["2"].size, 2500);
    EXPECT_FALSE(songs["2"].coverSaved);
    // An entry whose file is gone lists as not present and adds nothing to the total.
    EXPECT_FALSE(songs["4"].present);
    EXPECT_EQ(songs["4"].size, 0);
    // 1000 and 2500 bytes make 3500. The file of song 3 is on disk but belongs to another source,
    // so it is not counted.
    EXPECT_EQ(listing.totalSize, 3500);
}

TEST_F(LibraryDetailsTest, AManifestFromBeforeDetailsListsItsSongs) {
    // Written by a version that kept no details: no details file, no covers folder.
    manifest("{\n  \"a\": {\n    \"id\": \"a\",\n    \"title\": \"Old & Gold\",\n    \"source\": \"tesmar2\"\n  }\n}");
    writeFile(dir / "Old & Gold_a.mp3", "old audio");
    const LibraryListing listing = listLibrary();
    ASSERT_EQ(listing.entries.size(), 1u);
    EXPECT_EQ(listing.entries[0].id, "a");
    EXPECT_EQ(listing.entries[0].details.title, "Old & Gold");
    EXPECT_TRUE(listing.entries[0].present);
    // "old audio" is nine bytes long, so the size comes from the file itself, as no details exist
    // to supply it.
    EXPECT_EQ(listing.totalSize, 9);
    EXPECT_FALSE(fs::exists(lib)) << "listing writes nothing";
}

TEST_F(LibraryDetailsTest, DamagedDetailsStillListEverySong) {
    touch("A_1.mp3");
    saveManifest({{"1", {"1", "A", "tesmar2"}}});
    // The three texts fail differently: a wrong type inside a song's details, broken syntax, and a
    // valid document with nothing in it. In each case the title falls back to the manifest's "A".
    for (const std::string& text : {std::string("{\"1\": {\"title\": 5}}"), std::string("[1,2"), std::string("null")}) {
        SCOPED_TRACE(text);
        writeFile(lib / "details.json", text);
        const LibraryListing listing = listLibrary();
        ASSERT_EQ(listing.entries.size(), 1u);
        EXPECT_EQ(listing.entries[0].details.title, "A");
        EXPECT_TRUE(listing.entries[0].present);
    }
}

TEST_F(LibraryDetailsTest, DetailsFileRoundTripsByTheHostsWritingRules) {
    DetailsTable table;
    table["b"] = TrackDetails{"Rock & <Roll>", "Bee", "https://c/b.png", "", 5, 6, 7};
    // Details that are entirely empty are still written, so the id comes back after reading.
    table["a"] = TrackDetails{};
    const std::string text = encodeDetails(table);
    // Position 1 directly follows the opening brace, so "a" is the first member although "b" was
    // put in first.
    EXPECT_EQ(text.find("\n  \"a\": {"), 1u) << "ids in byte order, two-space indented:\n" << text;
    EXPECT_NE(text.find("Rock \\u0026 \\u003cRoll\\u003e"), std::string::npos) << text;
    EXPECT_NE(text.back(), '\n');
    auto back = parseDetails(text);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 2u);
    EXPECT_EQ(back->at("b").title, "Rock & <Roll>");
    EXPECT_EQ(back->at("b").size, 7);
    // Member names without regard to case, unknown members ignored, null as empty.
    auto lenient = parseDetails(R"({"x": {"TITLE": "T", "extra": [1], "size": null}, "y": null})");
    ASSERT_TRUE(lenient);
    EXPECT_EQ(lenient->at("x").title, "T");
    // A null here leaves no details at all. The manifest reader differs: there a null entry counts
    // as an entry with empty fields.
    EXPECT_EQ(lenient->count("y"), 0u);
}

TEST_F(LibraryDetailsTest, FillsMissingDetailsOfDownloadedSongsOnly) {
    touch("A_1.mp3");
    touch("B_2.mp3");
    saveManifest({{"1", {"1", "A", "tesmar2"}}, {"2", {"2", "B", "tesmar2"}}});
    // Song 2 starts with a title, a saving time and a size but without artist or cover, so the
    // fill has both something to keep and something to add.
    recordDetails(dir.string(), "2", TrackDetails{"Kept", "", "", "", 0, 99, 4});
    // The two tracks carry their cover in different members: the first in the fifth place, the
    // second in the sixth. Both must end up as the one cover of the details.
    Track one{"1", "A", "Ann", "", "http://c/1.jpg", "", 2000, "http://a/1.mp3"};
    Track two{"2", "Other title", "Bob", "", "", "http://c/2.jpg", 3000, ""};
    Track stranger{"9", "Not here", "Nobody", "", "http://c/9.jpg", "", 1, ""};
    // The third track has no manifest entry and no file, so it must be passed over even though it
    // comes with a cover.
    fillMissingDetails({one, two, stranger});
    const DetailsTable table = loadDetails(dir.string());
    EXPECT_EQ(table.count("9"), 0u) << "a song that is not downloaded gains no details";
    ASSERT_EQ(table.count("1"), 1u);
    EXPECT_EQ(table.at("1").artist, "Ann");
    EXPECT_EQ(table.at("1").cover, "http://c/1.jpg");
    EXPECT_EQ(table.at("1").duration_ms, 2000);
    EXPECT_EQ(table.at("1").audio_url, "http://a/1.mp3");
    // What is kept stays; only what is missing is filled.
    EXPECT_EQ(table.at("2").title, "Kept");
    EXPECT_EQ(table.at("2").artist, "Bob");
    EXPECT_EQ(table.at("2").cover, "http://c/2.jpg");
    // Filling in the artist and cover must not renew the saving time.
    EXPECT_EQ(table.at("2").saved_at, 99);
}

TEST_F(LibraryDetailsTest, CoversAreKeptByTheirImageKindOnly) {
    struct Case {
        std::string bytes;
        std::string extension;
    };
    // The kind is read from the first bytes, so markup such as SVG or HTML gives no extension and
    // is not saved. The WebP text needs its length of 16 spelled out, because the zero bytes
    // inside would otherwise end it after five.
    const std::vector<Case> cases = {
        {std::string("\xFF\xD8\xFF\xE0", 4) + "jfif", "jpg"},
        {png(), "png"},
        {"GIF89a....", "gif"},
        {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "webp"},
        {"<svg onload=alert(1)>", ""},
        {"<html>", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extension);
        EXPECT_EQ(coverExtensionFor(c.bytes), c.extension);
        // All cases save under the same id, one after the other, which sets up the check for a
        // single remaining cover.
        EXPECT_EQ(saveCover(dir.string(), "k", c.bytes), !c.extension.empty());
        if (!c.extension.empty()) {
            EXPECT_EQ(readFile(lib / "covers" / ("k." + c.extension)), c.bytes);
        }
    }
    // One cover per song: the last kind saved replaced the others.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(lib / "covers")) names.push_back(e.path().filename().string());
    // Four kinds were accepted in turn and each replaced the one before. The three refused ones
    // after WebP left it in place.
    EXPECT_EQ(names, std::vector<std::string>{"k.webp"});
    // The bytes are a valid kind here, so the refusal can only come from the id, which would lead
    // out of the covers folder.
    EXPECT_FALSE(saveCover(dir.string(), "../k", png())) << "an id with path characters names no cover";
    // Only the id is given, so the removal has to find the file whatever its extension is.
    EXPECT_TRUE(removeCover(dir.string(), "k"));
    EXPECT_TRUE(fs::is_empty(lib / "covers"));
}

TEST_F(LibraryDetailsTest, TheSweepRemovesDetailsAndCoversWithoutASong) {
    touch("A_1.mp3");
    saveManifest({{"1", {"1", "A", "tesmar2"}}, {"3", {"3", "C", "other"}}});
    // Song 1 has a tagged entry, 2 has no entry and 3 has an entry with another tag, yet all three
    // get details and a cover. Only the manifest decides which of them stay.
    for (const char* id : {"1", "2", "3"}) {
        recordDetails(dir.string(), id, TrackDetails{std::string("T") + id, "", "", "", 0, 0, 0});
        ASSERT_TRUE(saveCover(dir.string(), id, png()));
    }
    // A cut-off write of a cover, and a file that is no cover at all.
    writeFile(lib / "covers" / ".2.png.tmp-AbC123", "half");
    writeFile(lib / "covers" / "notes.txt", "mine");
    // Details of an entry whose file is gone stay: the song still lists, as not present.
    recordDetails(dir.string(), "4", TrackDetails{"T4", "", "", "", 0, 0, 0});
    saveManifest({{"1", {"1", "A", "tesmar2"}}, {"3", {"3", "C", "other"}}, {"4", {"4", "D", "tesmar2"}}});

    sweepLeftoverFiles();
    sweepLibraryDetails();
    const DetailsTable table = loadDetails(dir.string());
    std::set<std::string> kept;
    for (const auto& [id, d] : table) kept.insert(id);
    // 4 stays because the manifest lists it under the right tag, although it has no file. 2 and 3
    // go: having details is no reason to keep them.
    EXPECT_EQ(kept, (std::set<std::string>{"1", "4"}));
    std::set<std::string> covers;
    for (const auto& e : fs::directory_iterator(lib / "covers")) covers.insert(e.path().filename().string());
    // The cut-off temporary is gone along with the covers of 2 and 3, while notes.txt stays
    // because it is no cover and no temporary.
    EXPECT_EQ(covers, (std::set<std::string>{"1.png", "notes.txt"}));
    // The song left keeps working.
    EXPECT_EQ(listed(), std::set<std::string>{"1"});
}

TEST_F(LibraryDetailsTest, TheSweepKeepsEverythingWhenTheManifestCannotBeRead) {
    touch("A_1.mp3");
    recordDetails(dir.string(), "1", TrackDetails{"T", "", "", "", 0, 0, 0});
    ASSERT_TRUE(saveCover(dir.string(), "1", png()));
    // Read leniently this text gives no entries, which looks the same as an empty library. A sweep
    // that relied on that would delete the details and covers of every song, so unreadable has to
    // be told apart from empty.
    manifest("{\"1\": {\"id\": \"1\", \"title\": \"A\", \"source\": \"tesmar2\"");  // cut off
    sweepLeftoverFiles();
    sweepLibraryDetails();
    // The surviving details can be used again as soon as a readable manifest is back; they are not
    // something the program could rebuild from the song file's name.
    EXPECT_EQ(loadDetails(dir.string()).count("1"), 1u);
    EXPECT_TRUE(fs::exists(lib / "covers" / "1.png"));
}
