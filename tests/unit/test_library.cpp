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
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "downloads.h"
#include "testutil.h"

namespace fs = std::filesystem;

namespace {

class LibraryTest : public ::testing::Test {
protected:
    TempDir home;
    ScopedEnv appData{"LOCALAPPDATA", home.path().string()};
    fs::path dir = home / "TesmarSongManager" / "downloads";

    void SetUp() override { fs::create_directories(dir); }
    void touch(const std::string& name) { writeFile(dir / name, "audio of " + name); }
    void manifest(const std::string& text) { writeFile(dir / "downloads.json", text); }
    static std::string entry(const std::string& id, const std::string& source) {
        return "\"" + id + "\":{\"id\":\"" + id + "\",\"title\":\"t\",\"source\":\"" + source + "\"}";
    }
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
        EXPECT_LE(got.size(), 80u);
    }
}

TEST_F(LibraryTest, FolderAndManifestPaths) {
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
    manifest("{" + entry("3", "other") + "," + entry("4", "tesmar2") + "," + entry("5", "tesmar2") + "}");
    EXPECT_EQ(downloadedFilePath("9"), (dir / "Song_9.mp3").string());
    EXPECT_EQ(downloadedFilePathForCurrentSource("9"), "") << "a file without an entry";
    EXPECT_EQ(downloadedFilePathForCurrentSource("3"), "") << "an entry with another source tag";
    EXPECT_EQ(downloadedFilePathForCurrentSource("4"), (dir / "Mine_4.mp3").string());
    EXPECT_EQ(downloadedFilePathForCurrentSource("5"), "") << "an entry whose file was deleted";
    EXPECT_EQ(downloadedFilePathForCurrentSource(""), "");
    EXPECT_EQ(listed(), (std::set<std::string>{"4"}));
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
    const auto tagged = [](const std::string& id, const std::string& source) {
        return "{\"" + id + "\":{\"id\":\"" + id + "\",\"title\":\"t\",\"source\":\"" + source + "\"}}";
    };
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
             fs::remove(dir / "Song_42.mp3");
             fs::create_directory(dir / "Song_42.mp3");
         },
         ""},
        {"manifest retagged in place, same size",
         [&](const fs::path&, const fs::path& dir) { writeFile(dir / "downloads.json", tagged("42", "tesmar3")); },
         ""},
        {"manifest replaced by rename",
         [&](const fs::path&, const fs::path& dir) {
             writeFile(dir / "next.json", tagged("41", "tesmar2"));
             fs::rename(dir / "next.json", dir / "downloads.json");
         },
         ""},
        {"manifest deleted", [](const fs::path&, const fs::path& dir) { fs::remove(dir / "downloads.json"); }, ""},
        {"downloads folder replaced",
         [&](const fs::path&, const fs::path& dir) {
             fs::rename(dir, dir.string() + ".old");
             fillLibrary(dir, "New_42.mp3");
         },
         lib + "New_42.mp3"},
        {"app data folder replaced",
         [&](const fs::path& home, const fs::path&) {
             fs::rename(home / "TesmarSongManager", home / "old");
             fillLibrary(home / "TesmarSongManager" / "downloads", "Other_42.mp3");
         },
         lib + "Other_42.mp3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir home;
        ScopedEnv appData("LOCALAPPDATA", home.path().string());
        const fs::path dir = home / "TesmarSongManager" / "downloads";
        fillLibrary(dir, "Song_42.mp3");
        // Old enough to be kept: a look at files changed within the last few clock ticks is never reused.
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        ASSERT_EQ(downloadedFilePathForCurrentSource("42"), (dir / "Song_42.mp3").string());
        ASSERT_EQ(downloadedFilePathForCurrentSource("42"), (dir / "Song_42.mp3").string());

        c.change(home.path(), dir);
        const std::string want = c.want.empty() ? "" : (home / c.want).string();
        EXPECT_EQ(downloadedFilePathForCurrentSource("42"), want);
        const int fd = openDownloadedFileForCurrentSource("42");
        if (want.empty()) {
            EXPECT_EQ(fd, -ENOENT);
        } else {
            ASSERT_GE(fd, 0);
            struct stat opened {}, named {};
            ::fstat(fd, &opened);
            ::stat(want.c_str(), &named);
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
    fs::create_symlink(home / "target.mp3", dir / "Linked_42.mp3");
    writeFile(dir / "downloads.json", "{\"42\":{\"id\":\"42\",\"title\":\"t\",\"source\":\"tesmar2\"}}");
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    ASSERT_EQ(downloadedFilePathForCurrentSource("42"), (dir / "Linked_42.mp3").string());
    fs::remove(home / "target.mp3");
    fs::create_directory(home / "target.mp3");
    EXPECT_EQ(downloadedFilePathForCurrentSource("42"), "");
    EXPECT_EQ(downloadedFilePath("42"), "");
}

TEST_F(LibraryTest, NothingDownloadedIsNoList) {
    EXPECT_FALSE(listDownloadedIDs().has_value());
    touch("Song_9.mp3.part");
    manifest("{" + entry("9", "tesmar2") + "}");
    EXPECT_FALSE(listDownloadedIDs().has_value()) << "a partial file never counts";
    EXPECT_EQ(downloadedFilePathForCurrentSource("9"), "");
}

// listDownloadedIDs lists the folder once; its answer must equal the written algorithm's, which asks
// downloadedFilePath for every tagged entry.
TEST_F(LibraryTest, ListingEqualsThePerEntryAlgorithm) {
    for (const char* name : {"A_7.mp3", "X_17.mp3", "a_b_c.mp3", "T__.mp3", "u_v_w_x.mp3", "Case_Ab.mp3",
                             "Song_9.mp3.part", "y_z.MP3", "_lead.mp3", "n_.mp3", "plain.mp3", "tab\t_q.mp3"}) {
        touch(name);
    }
    fs::create_directories(dir / "D_dir.mp3");
    const std::vector<std::string> ids = {"7",   "17", "1",   "c",    "b_c", "a_b_c", "_",   "",   "Ab", "ab",
                                          "9",   "z",  "lead", "x",   "w_x", "v_w_x", "dir", "q",  "n",  "plain",
                                          "mp3", "tab\t_q"};
    std::map<std::string, downloadEntry> m;
    for (const auto& id : ids) m[id] = {id, "t", id == "x" ? "elsewhere" : "tesmar2"};
    saveManifest(m);
    ASSERT_EQ(loadManifest().size(), ids.size());

    std::set<std::string> want;
    for (const auto& [id, e] : loadManifest()) {
        if (e.source == "tesmar2" && !downloadedFilePath(id).empty()) want.insert(id);
    }
    EXPECT_EQ(want, (std::set<std::string>{"7", "17", "c", "b_c", "_", "Ab", "lead", "w_x", "v_w_x", "q"}));
    EXPECT_EQ(listed(), want);
}

TEST_F(LibraryTest, LoadManifestReadsLeniently) {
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
        if (c.entries > 0) {
            ASSERT_EQ(m.count("7"), 1u);
            EXPECT_EQ(m.at("7").source, c.source);
            EXPECT_EQ(m.at("7").title, c.title);
        }
    }
}

TEST_F(LibraryTest, SaveManifestWritesTheFileFormatDurably) {
    std::map<std::string, downloadEntry> m;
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
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // Nothing but the manifest: no temporary file left beside it.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"downloads.json"});

    const auto back = loadManifest();
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back.at("b").title, "Rock & <Roll>");

    saveManifest({});
    EXPECT_EQ(readFile(dir / "downloads.json"), "{}");
}

TEST_F(LibraryTest, SaveOverDamagedManifestKeepsACopy) {
    const std::string damaged = "{\"7\":{\"id\":\"7\",\"title\":\"Lost?\",\"source\":\"tesm";
    manifest(damaged);
    saveManifest({{"8", {"8", "New", "tesmar2"}}});
    EXPECT_EQ(readFile(dir / "downloads.json.damaged"), damaged);
    EXPECT_EQ(loadManifest().count("8"), 1u);

    // A readable manifest is replaced without another copy.
    saveManifest({{"9", {"9", "Next", "tesmar2"}}});
    EXPECT_EQ(readFile(dir / "downloads.json.damaged"), damaged);
}

}  // namespace
