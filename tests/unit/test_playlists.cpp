// Playlist store: the file's exact layout, the reader's rules, every action's answers and errors, and the
// safety of the file against damage and interrupted saves.
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "bindings.h"
#include "json.h"
#include "playlists.h"
#include "storetest.h"

namespace fs = std::filesystem;

namespace {

const char* const fixedFile =
    "[\n"
    "  {\n"
    "    \"id\": \"p1\",\n"
    "    \"name\": \"Road \\u003ctrip\\u003e \\u0026 \\\"more\\\"\",\n"
    "    \"songs\": [\n"
    "      {\n"
    "        \"id\": \"s1\",\n"
    "        \"title\": \"Shab\",\n"
    "        \"artist\": \"Ava \\u0026 Co\",\n"
    "        \"album\": \"Nights\",\n"
    "        \"cover\": \"https://cdn.example/c.jpg\",\n"
    "        \"artwork_url\": \"https://cdn.example/a.jpg\",\n"
    "        \"duration_ms\": 215000,\n"
    "        \"audio_url\": \"https://cdn.example/s1.mp3\"\n"
    "      },\n"
    "      {\n"
    "        \"id\": \"s2\",\n"
    "        \"title\": \"\",\n"
    "        \"artist\": \"\"\n"
    "      }\n"
    "    ]\n"
    "  },\n"
    "  {\n"
    "    \"id\": \"p2\",\n"
    "    \"name\": \"آهنگ‌های من\",\n"
    "    \"songs\": []\n"
    "  }\n"
    "]";

// The store is reached through free functions and keeps its list between calls, so the fixture
// loads it anew for each test. The helpers go through the same bridge calls that answer in JSON,
// which lets the tests compare whole answers, and they read the file separately to see what was
// really saved.
class Playlists : public StoreHome {
protected:
    void SetUp() override { loadPlaylists(); }

    // Spelled out here and not taken from playlistsPath(), so that the store's own idea of the
    // path can be checked against it.
    fs::path file() const { return home / ".tesmarsongmanager_playlists.json"; }
    // The order matters: the load is what brings the new content into the store, and it replaces
    // the list held so far.
    void reload(const std::string& content) {
        writeFile(file(), content);
        loadPlaylists();
    }
    std::string stored() const { return readFile(file()); }
    std::string act(const std::string& action, const std::string& id = "", const std::string& payload = "") {
        return bridgePlaylistAction(action, id, payload);
    }
    // Returns an empty string if the answer is not JSON. An answer without a text id, such as an
    // error, makes get throw and fails the test at once.
    std::string createID(const std::string& payload) {
        auto created = jsonParse(act("create", "", payload));
        return created ? (*created)["id"].get<std::string>() : std::string();
    }
    // An unknown playlist and an empty one both give an empty list here; a test that must tell
    // them apart asks playlistSongs itself.
    std::vector<std::string> songIDs(const std::string& id) {
        std::vector<std::string> ids;
        auto songs = playlistSongs(id);
        if (songs) {
            for (const Track& t : *songs) ids.push_back(t.id);
        }
        return ids;
    }
};

// Version 4 in lower case: the third group starts with 4 and the fourth with 8, 9, a or b.
const std::regex uuidV4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

TEST_F(Playlists, NoFileMeansNoPlaylists) {
    EXPECT_EQ(bridgePlaylists(), "[]");
    EXPECT_EQ(playlistsPath(), file().string());
    // Neither loading nor listing creates the file; it first appears with a saved change.
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(Playlists, FileIsWrittenByteExactForAFixedList) {
    reload(fixedFile);
    // A change that leaves the content as it was rewrites the file in the host's own layout.
    EXPECT_EQ(act("rename", "p1", R"({"name":"Road <trip> & \"more\""})"), R"({"ok":"1"})");
    // The payload had plain "<", ">" and "&", so the escapes in the file come from the writer and
    // not from text carried over unread.
    EXPECT_EQ(stored(), fixedFile);
    EXPECT_EQ(modeOf(file()), 0644u);
    // The listing holds only id and name; songs are fetched per playlist with getSongs. Both
    // answers are compact but use the same escapes as the file.
    EXPECT_EQ(bridgePlaylists(),
              R"([{"id":"p1","name":"Road \u003ctrip\u003e \u0026 \"more\""},{"id":"p2","name":"آهنگ‌های من"}])");
    EXPECT_EQ(act("getSongs", "p1"),
              R"([{"id":"s1","title":"Shab","artist":"Ava \u0026 Co","album":"Nights","cover":"https://cdn.example/c.jpg",)"
              R"("artwork_url":"https://cdn.example/a.jpg","duration_ms":215000,"audio_url":"https://cdn.example/s1.mp3"},)"
              R"({"id":"s2","title":"","artist":""}])");
}

TEST_F(Playlists, EmptyListIsWrittenAsEmptyArray) {
    std::string id = createID("{}");
    EXPECT_EQ(act("delete", id), R"({"ok":"1"})");
    EXPECT_EQ(stored(), "[]");
}

TEST_F(Playlists, ReaderRules) {
    struct Case {
        const char* name;
        const char* file;
        const char* listing;
        // Null where the file gives no playlist "p" to ask about, and the songs check is then
        // skipped.
        const char* songsOfP;
    };
    // Member names match in any letter case, unknown ones are ignored, and a null songs list
    // counts as empty. The file is taken whole or not at all: one value of the wrong type, even in
    // the second of two playlists, leaves an empty list and not a partly filled one.
    const Case cases[] = {
        {"names in any letter case", R"([{"ID":"p","Name":"n","SONGS":[{"Id":"s","TITLE":"t","Duration_MS":5}]}])",
         R"([{"id":"p","name":"n"}])", R"([{"id":"s","title":"t","artist":"","duration_ms":5}])"},
        {"unknown and null members", R"([{"id":"p","name":"n","color":"red","songs":null}])",
         R"([{"id":"p","name":"n"}])", "[]"},
        {"null file", "null", "[]", nullptr},
        {"not JSON", "[{\"id\":\"p\"", "[]", nullptr},
        {"an object instead of a list", R"({"id":"p"})", "[]", nullptr},
        {"a name that is not text", R"([{"id":"p","name":1}])", "[]", nullptr},
        {"a duration with a fraction", R"([{"id":"p","songs":[{"id":"s","duration_ms":1.5}]}])", "[]", nullptr},
        {"one bad playlist drops them all", R"([{"id":"ok","name":"fine"},{"id":"p","songs":"x"}])", "[]", nullptr},
    };
    // Every case replaces the list of the one before, so an expected "[]" also shows that nothing
    // from the previous file stays behind.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reload(c.file);
        EXPECT_EQ(bridgePlaylists(), c.listing);
        if (c.songsOfP) {
            EXPECT_EQ(act("getSongs", "p"), c.songsOfP);
        }
    }
}

TEST_F(Playlists, CreateAnswersTheNewPlaylist) {
    struct Case {
        const char* name;
        const char* payload;
        const char* wantName;
    };
    // Creating never fails over its payload: whatever gives no usable name falls back to the
    // default. Renaming is stricter and answers "empty name" to the same input. Spaces are kept as
    // typed.
    const Case cases[] = {
        {"name given", R"({"name":"Gym"})", "Gym"},
        {"name kept untrimmed", R"({"name":"  Late night  "})", "  Late night  "},
        {"empty payload", "", "New Playlist"},
        {"empty name", R"({"name":""})", "New Playlist"},
        {"no name member", R"({"title":"x"})", "New Playlist"},
        {"unparsable payload", "{name", "New Playlist"},
        {"name of another type", R"({"name":3})", "New Playlist"},
    };
    std::vector<std::string> ids;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The id argument has no part in creating; the answer must hold a fresh UUID in place of
        // "ignored".
        std::string answer = act("create", "ignored", c.payload);
        auto parsed = jsonParse(answer);
        ASSERT_TRUE(parsed) << answer;
        std::string id = (*parsed)["id"].get<std::string>();
        EXPECT_TRUE(std::regex_match(id, uuidV4)) << id;
        JsonRecord want = JsonRecord::object();
        want["id"] = id;
        want["name"] = c.wantName;
        want["songs"] = JsonRecord::array();
        // Compared as text, so the order of the members and the missing spaces count too, as does
        // the empty songs list.
        EXPECT_EQ(answer, jsonCompact(want));
        ids.push_back(id);
    }
    // Same names are allowed; ids differ; the order is creation order, in memory and in the file.
    auto all = allPlaylists();
    // The test began with an empty list, so there is one playlist per case. Stopping here on a
    // mismatch keeps the loops below within ids.
    ASSERT_EQ(all.size(), std::size(cases));
    for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i].id, ids[i]);
    // A set drops repeats, so equal sizes mean that all ids differ.
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
    // Loading again replaces the list in memory with what the file holds, so the names compared
    // next have been through a save.
    loadPlaylists();
    auto reloaded = allPlaylists();
    ASSERT_EQ(reloaded.size(), all.size());
    for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(reloaded[i].name, all[i].name);
}

TEST_F(Playlists, ErrorsOfEveryAction) {
    reload(fixedFile);
    // Every refused action must leave these bytes as they are: an error may not lead to a save,
    // not even one in the host's own layout.
    const std::string before = stored();
    struct Case {
        const char* action;
        const char* id;
        const char* payload;
        std::string answer;
    };
    const std::string notFound = R"({"error":"playlist not found","code":"not_found"})";
    const std::string emptyName = R"({"error":"empty name","code":"invalid"})";
    const std::string notInPlaylist = R"({"error":"song not in playlist","code":"not_found"})";
    // The order of the checks shows in the answers: renaming an unknown playlist to an empty name
    // reports the name, so that is looked at first. Ids match in exact letter case, unlike member
    // names, so "P1" is not "p1". A removeSong payload that cannot be read counts as one without a
    // song id. An unknown action is quoted inside the message and then escaped for JSON, hence
    // "\\n" for a line break.
    const Case cases[] = {
        {"delete", "nope", "", notFound},
        {"delete", "P1", "", notFound},
        {"rename", "nope", R"({"name":"x"})", notFound},
        {"rename", "nope", R"({"name":""})", emptyName},
        {"rename", "p1", R"({"name":""})", emptyName},
        {"rename", "p1", "{bad", emptyName},
        {"addSong", "nope", R"({"id":"s9"})", notFound},
        {"addSong", "p1", R"({"id":"s9","title":7})",
         R"({"error":"json: cannot read number 7 into text member \"title\"","code":"invalid"})"},
        {"removeSong", "nope", R"({"song_id":"s1"})", notFound},
        {"removeSong", "p1", R"({"song_id":"s9"})", notInPlaylist},
        {"removeSong", "p1", "", notInPlaylist},
        {"removeSong", "p1", "{bad", notInPlaylist},
        {"getSongs", "nope", "", notFound},
        {"Create", "", R"({"name":"x"})", R"({"error":"unknown playlist action \"Create\"","code":"invalid"})"},
        {"", "", "", R"({"error":"unknown playlist action \"\"","code":"invalid"})"},
        {"add\nSong", "p1", "", R"({"error":"unknown playlist action \"add\\nSong\"","code":"invalid"})"},
        {"حذف", "p1", "", R"({"error":"unknown playlist action \"حذف\"","code":"invalid"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " " + c.id + " " + c.payload);
        EXPECT_EQ(act(c.action, c.id, c.payload), c.answer);
        EXPECT_EQ(stored(), before);
    }
    // An addSong payload that is not JSON answers the reader's own message.
    std::string answer = act("addSong", "p1", "{oops");
    EXPECT_EQ(answer.rfind(R"({"error":"json: )", 0), 0u) << answer;
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(allPlaylists().size(), 2u);
    EXPECT_EQ(songIDs("p1"), (std::vector<std::string>{"s1", "s2"}));
}

TEST_F(Playlists, AddSongKeepsIdsUniqueAndGivesMissingOnes) {
    std::string id = createID(R"({"name":"Mix"})");
    const std::string track = R"({"id":"v-1","title":"Baran","artist":"Sima","duration_ms":180000})";
    EXPECT_EQ(act("addSong", id, track), R"({"ok":"1"})");
    const std::string afterFirst = stored();
    // A known id makes this a success without effect: the song already stored wins, and its title
    // is not replaced by the new one.
    EXPECT_EQ(act("addSong", id, R"({"id":"v-1","title":"Other title"})"), R"({"ok":"1"})");
    EXPECT_EQ(stored(), afterFirst);  // no change, no save

    // Without an id the same song can go in again and again, each time under a new UUID.
    EXPECT_EQ(act("addSong", id, R"({"title":"No id"})"), R"({"ok":"1"})");
    EXPECT_EQ(act("addSong", id, R"({"title":"No id","id":""})"), R"({"ok":"1"})");
    // Unlike the unreadable "{oops" above, an empty payload is accepted and counts as a song with
    // no members set.
    EXPECT_EQ(act("addSong", id, ""), R"({"ok":"1"})");

    auto songs = playlistSongs(id);
    ASSERT_TRUE(songs);
    // One entry for "v-1", although it was sent twice, and three for the songs without an id.
    ASSERT_EQ(songs->size(), 4u);
    EXPECT_EQ((*songs)[0], (Track{"v-1", "Baran", "Sima", "", "", "", 180000, ""}));
    for (std::size_t i = 1; i < 4; ++i) EXPECT_TRUE(std::regex_match((*songs)[i].id, uuidV4)) << (*songs)[i].id;
    EXPECT_NE((*songs)[1].id, (*songs)[2].id);
    // The id is random and therefore compared with itself; the line really checks that all other
    // fields are at their empty defaults.
    EXPECT_EQ((*songs)[3], (Track{(*songs)[3].id, "", "", "", "", "", 0, ""}));

    loadPlaylists();
    // The given ids are part of the saved file: a reload returns the same ones and does not make
    // up new UUIDs.
    EXPECT_EQ(*playlistSongs(id), *songs);
}

TEST_F(Playlists, RemoveSongTakesTheFirstMatchOnly) {
    // A loaded file may hold the same song id twice; uniqueness is enforced on adding, not on
    // reading. From a, dup, b, dup the removal takes the second entry and leaves a, b and the
    // "dup" titled "two".
    reload(R"([{"id":"p","name":"n","songs":[{"id":"a"},{"id":"dup","title":"one"},{"id":"b"},{"id":"dup","title":"two"}]}])");
    EXPECT_EQ(act("removeSong", "p", R"({"song_id":"dup"})"), R"({"ok":"1"})");
    EXPECT_EQ(act("getSongs", "p"),
              R"([{"id":"a","title":"","artist":""},{"id":"b","title":"","artist":""},{"id":"dup","title":"two","artist":""}])");
    // The payload's member names are read in any letter case, as in the file, so "Song_ID" works
    // as song_id.
    EXPECT_EQ(act("removeSong", "p", R"({"Song_ID":"a"})"), R"({"ok":"1"})");
    loadPlaylists();
    EXPECT_EQ(songIDs("p"), (std::vector<std::string>{"b", "dup"}));
}

TEST_F(Playlists, RenameDeleteAndGetSongs) {
    std::string a = createID(R"({"name":"A"})"), b = createID(R"({"name":"B"})"), c = createID(R"({"name":"C"})");
    EXPECT_EQ(act("getSongs", b), "[]");
    EXPECT_EQ(act("rename", b, R"({"name":" Bee "})"), R"({"ok":"1"})");
    EXPECT_EQ(act("delete", a), R"({"ok":"1"})");
    // The ids are random, so the expected text is put together from them. It also shows that a
    // renamed playlist keeps its place and its spaces, and that B and C keep their order once A is
    // gone.
    std::string listing = "[{\"id\":\"" + b + "\",\"name\":\" Bee \"},{\"id\":\"" + c + "\",\"name\":\"C\"}]";
    EXPECT_EQ(bridgePlaylists(), listing);
    // Looks for the id anywhere in the file, so no trace of the deleted playlist may remain.
    EXPECT_EQ(stored().find(a), std::string::npos);
    loadPlaylists();
    EXPECT_EQ(bridgePlaylists(), listing);
}

TEST_F(Playlists, SongListIsACopy) {
    std::string id = createID("{}");
    ASSERT_TRUE(playlistAddSong(id, Track{"x", "X", "", "", "", "", 0, ""}));
    // Taken between the two additions. After the next two calls the store holds only "y", so a
    // result that still holds "x" alone cannot share memory with the store's list.
    auto songs = playlistSongs(id);
    ASSERT_TRUE(playlistAddSong(id, Track{"y", "Y", "", "", "", "", 0, ""}));
    ASSERT_TRUE(playlistRemoveSong(id, "x"));
    ASSERT_TRUE(songs);
    ASSERT_EQ(songs->size(), 1u);
    EXPECT_EQ((*songs)[0].id, "x");
}

TEST_F(Playlists, DamagedFileIsKeptBeforeTheFirstOverwrite) {
    // Cut off inside a string, as after an interrupted write. The reader drops such a file whole,
    // so without a copy the next save would wipe out all that could still be rescued from it.
    const std::string damaged = R"([{"id":"p1","name":"Years of songs","songs":[{"id":"s1","title":"Only)";
    reload(damaged);
    EXPECT_EQ(bridgePlaylists(), "[]");
    EXPECT_EQ(stored(), damaged);  // loading touches nothing

    std::string id = createID(R"({"name":"Fresh"})");
    // The first save after a damaged load puts the old bytes aside under the added ending before
    // the new list takes the file's name.
    EXPECT_EQ(readFile(home / ".tesmarsongmanager_playlists.json.damaged"), damaged);
    EXPECT_EQ(stored(), "[\n  {\n    \"id\": \"" + id + "\",\n    \"name\": \"Fresh\",\n    \"songs\": []\n  }\n]");

    createID(R"({"name":"Second"})");
    // By the second save the file itself is sound. Copying it aside again would overwrite the only
    // copy of the damaged one.
    EXPECT_EQ(readFile(home / ".tesmarsongmanager_playlists.json.damaged"), damaged);
    // Exactly two entries: no working file of a save may stay behind.
    EXPECT_EQ(homeEntries(), (std::vector<std::string>{".tesmarsongmanager_playlists.json",
                                                       ".tesmarsongmanager_playlists.json.damaged"}));
}

TEST_F(Playlists, EveryChangeThatCannotBeSavedIsReportedAndUndone) {
    reload(fixedFile);
    // Done before the snapshots are taken, so that file and memory agree on one state, to which
    // every failed action below must return.
    act("rename", "p2", R"({"name":"Mine"})");  // the file in the host's own layout
    const std::string before = stored();
    const std::string listing = bridgePlaylists();
    const std::string songsOfP1 = act("getSongs", "p1");
    struct Case {
        const char* action;
        const char* id;
        const char* payload;
    };
    // Removing the first playlist and the first song checks that an undone removal goes back in its place.
    const Case cases[] = {
        {"create", "", R"({"name":"Not on disk"})"},
        {"delete", "p1", ""},
        {"rename", "p1", R"({"name":"Not on disk"})"},
        {"rename", "p2", R"({"name":"Mine"})"},
        {"addSong", "p1", R"({"id":"new","title":"Not on disk"})"},
        {"addSong", "p2", R"({"title":"No id"})"},
        {"removeSong", "p1", R"({"song_id":"s1"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " " + c.id);
        std::string answer;
        {
            // The block ends the limit before the checks run, and each case gets its own. Deleting
            // "p1" leaves the shortest list, and that is still well over 20 bytes.
            FileSizeLimit full(20);  // smaller than any list left after a change
            answer = act(c.action, c.id, c.payload);
        }
        // The cause names the failed step, here "write", then the path; the system's own wording
        // after it is left open.
        EXPECT_EQ(saveFailureCause(answer).rfind("write " + file().string() + ": ", 0), 0u) << answer;
        // Memory must be rolled back as well: otherwise the page would show a change that is gone
        // after the next start, or the next successful save would write it after all.
        EXPECT_EQ(bridgePlaylists(), listing);
        EXPECT_EQ(act("getSongs", "p1"), songsOfP1);
        EXPECT_EQ(act("getSongs", "p2"), "[]");
        // The real file still has its full old content, so a failed write may not have touched it,
        // and the line below shows that no half-written file is left beside it.
        EXPECT_EQ(stored(), before);
        EXPECT_EQ(homeEntries(), std::vector<std::string>{".tesmarsongmanager_playlists.json"});
    }

    // A song already there needs no save, so nothing can fail.
    {
        FileSizeLimit full(20);
        EXPECT_EQ(act("addSong", "p1", R"({"id":"s1"})"), R"({"ok":"1"})");
    }
    // With room again, a change is saved whole and holds nothing of the undone ones.
    EXPECT_EQ(act("rename", "p2", R"({"name":"Mine again"})"), R"({"ok":"1"})");
    // Reloads so that the last checks read what was saved. A leftover of an undone change would
    // show up as an extra, missing or moved entry.
    loadPlaylists();
    EXPECT_EQ(bridgePlaylists(), R"([{"id":"p1","name":"Road \u003ctrip\u003e \u0026 \"more\""},{"id":"p2","name":"Mine again"}])");
    EXPECT_EQ(act("getSongs", "p1"), songsOfP1);
}

TEST_F(Playlists, UnwritableFileIsReportedAndLogged) {
    fs::create_directories(file() / "blocker");  // a folder cannot be replaced by a file, even by root
    const std::string answer = act("create", "", R"({"name":"Gym"})");
    const std::string cause = saveFailureCause(answer);
    // The cause begins with "replace" and not "write": writing the new content works, and only
    // putting it in the file's place fails.
    EXPECT_EQ(cause.rfind("replace " + file().string() + ": ", 0), 0u) << answer;
    // The new playlist was taken out of memory again, just as after a failed write.
    EXPECT_EQ(bridgePlaylists(), "[]");
    const std::string log = readFile(appData() / "tesmar-debug.log");
    // The log line repeats the cause given to the page inside the full message, and the line end
    // in the searched text makes sure nothing follows it.
    EXPECT_NE(log.find("] playlists: save FAILED: \"couldn't save: " + cause + "\"\n"), std::string::npos) << log;
}

TEST_F(Playlists, WithoutHomeTheFileIsInTheWorkingDirectory) {
    // One variable is set but empty and the other is not set at all; both must count as having no
    // home. The path is then the bare file name, which is relative to the working directory.
    ScopedEnv profile("USERPROFILE", ""), homeVar("HOME", std::nullopt);
    EXPECT_EQ(playlistsPath(), ".tesmarsongmanager_playlists.json");
}

}  // namespace
