// Settings store: the file's exact layout, the reader's rules, patches, the token's protection at rest and
// the safety of the file against damage and interrupted saves. Also the app data folder.
#include <optional>
#include <regex>

#include <gtest/gtest.h>

#include "bindings.h"
#include "config.h"
#include "json.h"
#include "storetest.h"
#include "tokenprotect.h"

namespace fs = std::filesystem;

namespace {

// The tests search the file, the answers and the error texts for this exact string, so it must not
// occur in them for any other reason; one test also searches for its first four characters alone.
constexpr const char* secret = "tok-3f9a1c77e2b94d51";

// Fixture for the settings tests. The settings live behind free functions and outlast a test
// object, so each test loads them afresh before it starts. Tests then go through the same calls as
// the host: bridgeSettings() applies and saves a patch, bridgeInit() answers with the visible
// settings, and loadConfig() stands for the next start of the program.
class Settings : public StoreHome {
protected:
    void SetUp() override { loadConfig(); }

    // Built by hand instead of taken from configPath(), so that the first test can hold the two
    // against each other.
    fs::path file() const { return home / ".tesmarsongmanager_config.json"; }
    // Replaces the whole file and reads it as a new start would. Anything an earlier step saved is
    // gone, so only the given content and the defaults can show up afterwards.
    void reload(const std::string& content) {
        writeFile(file(), content);
        loadConfig();
    }
    std::string stored() const { return readFile(file()); }
    // The stored token as the file holds it.
    std::string storedToken() const {
        // A file that does not parse or has no token gives an empty string, so the caller's check
        // fails with a readable message instead of an exception.
        auto parsed = jsonParse(stored());
        if (!parsed || !parsed->contains("vasl_token")) return {};
        return (*parsed)["vasl_token"].get<std::string>();
    }
};

// The answer carries neither last_query, which is left out while empty, nor the token, so the
// token has to be read through currentConfig().
TEST_F(Settings, NoFileGivesDefaults) {
    EXPECT_EQ(bridgeInit(), R"({"theme":"tesmar","language":"en"})");
    EXPECT_EQ(currentConfig().vasl_token, "");
    EXPECT_EQ(configPath(), file().string());
}

TEST_F(Settings, FileIsWrittenByteExactForAFixedRecord) {
    EXPECT_EQ(bridgeSettings(R"({"theme":"midnight","language":"fa","last_query":"<b>Rock & \"Roll\"</b> ☂"})"),
              R"({"theme":"midnight","language":"fa","last_query":"\u003cb\u003eRock \u0026 \"Roll\"\u003c/b\u003e ☂"})");
    // The comparison covers every byte: member order, indentation, and no line break after the
    // closing brace.
    EXPECT_EQ(stored(),
              "{\n"
              "  \"theme\": \"midnight\",\n"
              "  \"language\": \"fa\",\n"
              "  \"last_query\": \"\\u003cb\\u003eRock \\u0026 \\\"Roll\\\"\\u003c/b\\u003e ☂\"\n"
              "}");
    EXPECT_EQ(modeOf(file()), 0644u);

    // The token is the last member, protected; an empty last query is left out.
    bridgeSettings(std::string(R"({"last_query":"","vasl_token":")") + secret + "\"}");
    // The sealed text differs at each save, so only its shape can be checked: the prefix, base64
    // characters, then padding. regex_match must cover the whole file, so a leftover last_query or
    // a trailing line break would fail.
    std::regex layout("\\{\n  \"theme\": \"midnight\",\n  \"language\": \"fa\",\n"
                      "  \"vasl_token\": \"protected:v1:[A-Za-z0-9+/]+=*\"\n\\}");
    EXPECT_TRUE(std::regex_match(stored(), layout)) << stored();
}

TEST_F(Settings, ReaderRules) {
    struct Case {
        const char* name;
        const char* file;
        const char* init;
    };
    // Each load has to start from the defaults, not from the settings in memory: the first row
    // leaves the theme at ocean, and the second, with an empty theme, expects tesmar. In the
    // wrong-type row the valid language "fa" comes before the bad theme, yet "en" is expected, so
    // members read before the error must not stick.
    const Case cases[] = {
        {"names in any letter case", R"({"THEME":"ocean","Language":"fa","Last_Query":"q"})",
         R"({"theme":"ocean","language":"fa","last_query":"q"})"},
        {"empty text keeps the default", R"({"theme":"","language":"fa"})", R"({"theme":"tesmar","language":"fa"})"},
        {"null keeps the default", R"({"theme":null,"language":"fa"})", R"({"theme":"tesmar","language":"fa"})"},
        {"unknown members ignored", R"({"volume":3,"theme":"ocean","extra":{"a":[1]}})",
         R"({"theme":"ocean","language":"en"})"},
        {"a member of the wrong type drops the whole file", R"({"language":"fa","theme":7})",
         R"({"theme":"tesmar","language":"en"})"},
        {"a number where text belongs", R"({"last_query":1.5})", R"({"theme":"tesmar","language":"en"})"},
        {"not an object", R"(["ocean"])", R"({"theme":"tesmar","language":"en"})"},
        {"null file", "null", R"({"theme":"tesmar","language":"en"})"},
        {"not JSON", "{theme: ocean", R"({"theme":"tesmar","language":"en"})"},
        {"empty file", "", R"({"theme":"tesmar","language":"en"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reload(c.file);
        EXPECT_EQ(bridgeInit(), c.init);
    }
}

TEST_F(Settings, UnknownMembersAreDroppedAtTheNextSave) {
    reload(R"({"theme":"ocean","volume":3})");
    // An empty patch changes no field but still saves, which is enough to rewrite the file with
    // the known members only.
    bridgeSettings("{}");
    EXPECT_EQ(stored(), "{\n  \"theme\": \"ocean\",\n  \"language\": \"en\"\n}");
}

TEST_F(Settings, PatchRules) {
    reload(R"({"theme":"ocean","language":"fa","last_query":"old"})");
    struct Case {
        const char* name;
        const char* patch;
        const char* answer;
    };
    // The rows run in order on the same settings and build on each other. The second switches the
    // language from fa to en, so every later answer has en; the fourth clears the last query, so
    // the fifth lacks it. Moving a row changes the expected answers.
    const Case cases[] = {
        {"null member leaves the field", R"({"theme":null})", R"({"theme":"ocean","language":"fa","last_query":"old"})"},
        {"other members ignored", R"({"volume":9,"LANGUAGE":"en"})",
         R"({"theme":"ocean","language":"en","last_query":"old"})"},
        {"null patch is an empty one", "null", R"({"theme":"ocean","language":"en","last_query":"old"})"},
        {"empty text clears the last query", R"({"last_query":""})", R"({"theme":"ocean","language":"en"})"},
        {"empty text sets an empty theme", R"({"theme":""})", R"({"theme":"","language":"en"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bridgeSettings(c.patch), c.answer);
        EXPECT_EQ(bridgeInit(), c.answer);
    }
    // The empty theme is in the file, and the next start is back to the default.
    EXPECT_EQ(stored(), "{\n  \"theme\": \"\",\n  \"language\": \"en\"\n}");
    // Empty text is treated differently on the two ways in: a patch may set an empty theme, while
    // the reader takes an empty theme in the file as not given.
    loadConfig();
    EXPECT_EQ(bridgeInit(), R"({"theme":"tesmar","language":"en"})");
}

TEST_F(Settings, EmptyPatchRewritesTheFile) {
    // Loading without a file must not create one; otherwise the check below would not show that
    // the empty patch did the writing.
    ASSERT_FALSE(fs::exists(file()));
    EXPECT_EQ(bridgeSettings("{}"), R"({"theme":"tesmar","language":"en"})");
    EXPECT_EQ(stored(), "{\n  \"theme\": \"tesmar\",\n  \"language\": \"en\"\n}");
}

TEST_F(Settings, BadPatchChangesAndWritesNothing) {
    reload(R"({"theme":"ocean"})");
    // The fourth patch has a valid language ahead of a last_query of the wrong type. Neither may
    // take effect, so a patch has to be checked in full before any of it is applied.
    const char* patches[] = {"not json", "", R"({"theme":5})", R"({"language":"fa","last_query":[1]})", "[]",
                             R"("text")"};
    for (const char* patch : patches) {
        SCOPED_TRACE(patch);
        std::string answer = bridgeSettings(patch);
        auto parsed = jsonParse(answer);
        // These must be ASSERTs, since the lines below dereference the parsed value and read its
        // members.
        ASSERT_TRUE(parsed) << answer;
        ASSERT_TRUE(parsed->is_object() && parsed->size() == 2 && (*parsed)["error"].is_string()) << answer;
        // rfind with position 0 looks only at the start of the text, so a result of 0 means that
        // the message begins with this prefix.
        EXPECT_EQ((*parsed)["error"].get<std::string>().rfind("json: ", 0), 0u) << answer;
        EXPECT_EQ((*parsed)["code"], "invalid") << answer;
        EXPECT_EQ(bridgeInit(), R"({"theme":"ocean","language":"en"})");
        // The file is still the compact one-liner from reload(). Any save, even of unchanged
        // values, would have indented it and added the language, so equality proves that nothing
        // was written.
        EXPECT_EQ(stored(), R"({"theme":"ocean"})");
    }
}

TEST_F(Settings, TokenIsProtectedAtRestAndNeverAnswered) {
    std::string answer = bridgeSettings(std::string(R"({"vasl_token":")") + secret + "\"}");
    EXPECT_EQ(answer, R"({"theme":"tesmar","language":"en"})");
    EXPECT_EQ(currentConfig().vasl_token, secret);
    EXPECT_EQ(stored().find(secret), std::string::npos) << stored();
    EXPECT_TRUE(tokenIsProtected(storedToken())) << stored();
    EXPECT_EQ(bridgeInit().find(secret), std::string::npos);

    // The key is private to the user and lives in the app data folder.
    EXPECT_EQ(tokenKeyPath(), (appData() / "token.key").string());
    EXPECT_EQ(modeOf(appData() / "token.key"), 0600u);
    EXPECT_EQ(readFile(appData() / "token.key").size(), 32u);

    // Each save seals afresh, and the next start opens it again.
    std::string first = storedToken();
    // Only the theme changes here, but the save writes the whole record and so seals the token
    // again.
    bridgeSettings(R"({"theme":"ocean"})");
    EXPECT_NE(storedToken(), first);
    // Without this load the check would only see the token still held in memory, not the one
    // opened from the file.
    loadConfig();
    EXPECT_EQ(currentConfig().vasl_token, secret);
    EXPECT_EQ(currentConfig().theme, "ocean");
}

// Empty text clears last_query but does not clear the token: both an empty and a null token leave
// the stored one alone.
TEST_F(Settings, EmptyTokenInAPatchKeepsTheStoredOne) {
    bridgeSettings(std::string(R"({"vasl_token":")") + secret + "\"}");
    bridgeSettings(R"({"vasl_token":""})");
    bridgeSettings(R"({"vasl_token":null})");
    EXPECT_EQ(currentConfig().vasl_token, secret);
    loadConfig();
    EXPECT_EQ(currentConfig().vasl_token, secret);
}

TEST_F(Settings, PlainTokenIsReadAndWrittenProtected) {
    reload(std::string(R"({"theme":"ocean","vasl_token":")") + secret + "\"}");
    EXPECT_EQ(currentConfig().vasl_token, secret);
    EXPECT_EQ(bridgeInit(), R"({"theme":"ocean","language":"en"})");

    // The patch does not mention the token; saving any field is enough to turn the plain token in
    // the file into a protected one.
    std::string answer = bridgeSettings(R"({"language":"fa"})");
    EXPECT_EQ(answer.find(secret), std::string::npos);
    EXPECT_EQ(stored().find(secret), std::string::npos) << stored();
    EXPECT_TRUE(tokenIsProtected(storedToken()));
    loadConfig();
    EXPECT_EQ(currentConfig().vasl_token, secret);
}

TEST_F(Settings, TokenThatCannotBeOpenedCountsAsNone) {
    bridgeSettings(std::string(R"({"vasl_token":")") + secret + "\"}");
    std::string sealed = storedToken();
    struct Case {
        const char* name;
        std::string value;
        bool loseKey;
    };
    std::string tampered = sealed;
    std::size_t inside = tokenProtectedPrefix.size() + 30;
    // Swaps one character well inside the sealed text for a different one that is still valid
    // base64. The text therefore still decodes, and the box itself has to be what refuses to open.
    tampered[inside] = tampered[inside] == 'A' ? 'B' : 'A';
    // The row that deletes the key comes last, so the rows before it fail because of their own
    // value and not for want of a key. It uses the untouched sealed text, which leaves the missing
    // key as the only cause.
    const Case cases[] = {
        {"not base64", "protected:v1:!!not base64!!", false},
        {"too short for a box", "protected:v1:AAAA", false},
        {"tampered box", tampered, false},
        {"key lost", sealed, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.loseKey) fs::remove(appData() / "token.key");
        reload(R"({"theme":"ocean","vasl_token":")" + c.value + "\"}");
        EXPECT_EQ(currentConfig().vasl_token, "");
        // A token that cannot be opened costs only the token, unlike a member of the wrong type,
        // which drops the whole file.
        EXPECT_EQ(currentConfig().theme, "ocean");
    }
    // A new token can be stored again under a new key.
    bridgeSettings(R"({"vasl_token":"fresh-token"})");
    loadConfig();
    EXPECT_EQ(currentConfig().vasl_token, "fresh-token");
}

TEST_F(Settings, MalformedPatchDoesNotEchoTheToken) {
    // The closing quote and brace are missing, so parsing fails inside the token string, where a
    // parser's message is most likely to quote what it has just read.
    std::string answer = bridgeSettings(std::string(R"({"vasl_token":")") + secret);
    EXPECT_EQ(answer.rfind(R"({"error":"json: )", 0), 0u) << answer;
    EXPECT_EQ(answer.find(secret), std::string::npos) << answer;
    // Catches a message that repeats only the beginning of the token, which the search for the
    // full text would miss.
    EXPECT_EQ(answer.find("tok-"), std::string::npos) << answer;
}

TEST_F(Settings, DamagedFileIsKeptBeforeTheFirstOverwrite) {
    const std::string damaged = "{\"theme\": \"ocean\", \"language\": \"fa\"";  // cut short
    reload(damaged);
    EXPECT_EQ(bridgeInit(), R"({"theme":"tesmar","language":"en"})");
    EXPECT_EQ(stored(), damaged);  // loading alone touches nothing

    bridgeSettings(R"({"theme":"sunset"})");
    EXPECT_EQ(readFile(home / ".tesmarsongmanager_config.json.damaged"), damaged);
    EXPECT_EQ(stored(), "{\n  \"theme\": \"sunset\",\n  \"language\": \"en\"\n}");

    bridgeSettings(R"({"theme":"forest"})");
    // By now the file holds the sunset settings, so a second copy would have replaced the damaged
    // text with a good file and lost it.
    EXPECT_EQ(readFile(home / ".tesmarsongmanager_config.json.damaged"), damaged);
    EXPECT_EQ(homeEntries(), (std::vector<std::string>{".tesmarsongmanager_config.json",
                                                       ".tesmarsongmanager_config.json.damaged"}));
}

TEST_F(Settings, FullDiskIsReportedAndTheChangeUndone) {
    reload(R"({"theme":"ocean","language":"fa","last_query":"before"})");
    // Saves once so that the file is in the writer's own layout before its bytes are kept for
    // comparison.
    bridgeSettings(R"({"last_query":"before"})");
    const std::string before = stored();
    const std::string patch = R"({"theme":"sunset","last_query":"a query long enough to need more than twenty bytes"})";

    std::string answer;
    {
        // The limit of 20 bytes is confined to this block, because the same patch has to succeed
        // further down. Even the smallest settings file is longer than that, so the write has to
        // fail partway.
        FileSizeLimit full(20);
        answer = bridgeSettings(patch);
    }
    EXPECT_EQ(saveFailureCause(answer).rfind("write " + file().string() + ": ", 0), 0u) << answer;
    // This run goes on as the file stands, and the file keeps its last whole state.
    EXPECT_EQ(bridgeInit(), R"({"theme":"ocean","language":"fa","last_query":"before"})");
    EXPECT_EQ(stored(), before);
    // A failed save must also clear up after itself: no partly written file may remain beside the
    // settings.
    EXPECT_EQ(homeEntries(), std::vector<std::string>{".tesmarsongmanager_config.json"});

    // With room again, the same change is saved.
    EXPECT_EQ(bridgeSettings(patch),
              R"({"theme":"sunset","language":"fa","last_query":"a query long enough to need more than twenty bytes"})");
    loadConfig();
    EXPECT_EQ(currentConfig().theme, "sunset");
}

TEST_F(Settings, UnwritableFileIsReportedLoggedAndTheChangeUndone) {
    // A folder in the file's place cannot be replaced, even by root.
    fs::create_directories(file() / "blocker");
    const std::string answer = bridgeSettings(R"({"theme":"ocean"})");
    const std::string cause = saveFailureCause(answer);
    // Here the new content could be written and only putting it in place fails, so the cause
    // starts with "replace", where the full disk gives "write".
    EXPECT_EQ(cause.rfind("replace " + file().string() + ": ", 0), 0u) << answer;
    EXPECT_EQ(currentConfig().theme, "tesmar");
    EXPECT_TRUE(fs::is_directory(file() / "blocker"));
    const std::string log = readFile(appData() / "tesmar-debug.log");
    // The search starts at the closing bracket, so whatever the log puts in front is not compared.
    // The line break at the end makes sure that the entry stops after the cause.
    EXPECT_NE(log.find("] settings: save FAILED: \"couldn't save: " + cause + "\"\n"), std::string::npos) << log;
}

TEST_F(Settings, TokenThatCannotBeProtectedIsNeitherWrittenNorKept) {
    bridgeSettings(R"({"theme":"ocean"})");
    const std::string before = stored();
    // A folder in the key's place makes reading fail for every user, whereas file permissions
    // would not stop root.
    fs::create_directories(appData() / "token.key");  // a key that cannot be read
    const std::string answer = bridgeSettings(std::string(R"({"theme":"forest","vasl_token":")") + secret + "\"}");
    EXPECT_EQ(saveFailureCause(answer), "token key unreadable") << answer;
    EXPECT_EQ(answer.find(secret), std::string::npos);
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(currentConfig().vasl_token, "");
    // The theme came in the same patch and could have been saved by itself, but a change is kept
    // or refused as a whole.
    EXPECT_EQ(currentConfig().theme, "ocean");

    // Works because the folder is empty. With the path free again, the next save can make a key
    // and the same token is accepted.
    fs::remove(appData() / "token.key");
    EXPECT_EQ(bridgeSettings(std::string(R"({"vasl_token":")") + secret + "\"}"), R"({"theme":"ocean","language":"en"})");
    EXPECT_EQ(stored().find(secret), std::string::npos);
    EXPECT_TRUE(tokenIsProtected(storedToken()));
}

TEST(SettingsPaths, HomeFolderAndAppDataFolder) {
    TempDir root;
    struct Case {
        const char* name;
        // nullopt stands for a variable that is not set and "" for one that is set but empty; the
        // rows expect both to be passed over in the same way.
        std::optional<std::string> localAppData, userProfile, home, xdg;
        std::string config, appData;
    };
    std::string r = root.path().string();
    // The rows fix the order of choice. The settings file goes to USERPROFILE, then HOME, then a
    // bare name relative to the working directory. The app data folder goes to LOCALAPPDATA, then
    // USERPROFILE, then an absolute XDG_DATA_HOME, then .local/share under HOME. In "profile
    // only", for example, XDG_DATA_HOME is set but the profile still wins.
    const Case cases[] = {
        {"both set", r + "/local", r + "/profile", r + "/home", r + "/xdg", r + "/profile/.tesmarsongmanager_config.json",
         r + "/local/TesmarSongManager"},
        {"profile only", std::nullopt, r + "/profile", r + "/home", r + "/xdg",
         r + "/profile/.tesmarsongmanager_config.json", r + "/profile/TesmarSongManager"},
        {"empty local app data", "", r + "/profile", r + "/home", std::nullopt,
         r + "/profile/.tesmarsongmanager_config.json", r + "/profile/TesmarSongManager"},
        {"Linux desktop with XDG_DATA_HOME", std::nullopt, std::nullopt, r + "/home", r + "/xdg",
         r + "/home/.tesmarsongmanager_config.json", r + "/xdg/TesmarSongManager"},
        {"Linux desktop without XDG_DATA_HOME", std::nullopt, "", r + "/home", "",
         r + "/home/.tesmarsongmanager_config.json", r + "/home/.local/share/TesmarSongManager"},
        {"relative XDG_DATA_HOME is not trusted", std::nullopt, std::nullopt, r + "/home", "rel/xdg",
         r + "/home/.tesmarsongmanager_config.json", r + "/home/.local/share/TesmarSongManager"},
        {"no home at all", std::nullopt, std::nullopt, "", r + "/xdg", ".tesmarsongmanager_config.json",
         r + "/xdg/TesmarSongManager"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All four variables are given in each row, so the values of the machine running the test
        // cannot influence the result.
        ScopedEnv a("LOCALAPPDATA", c.localAppData), b("USERPROFILE", c.userProfile), h("HOME", c.home),
            x("XDG_DATA_HOME", c.xdg);
        EXPECT_EQ(configPath(), c.config);
        EXPECT_EQ(appDataDir(), c.appData);
        // Nothing in this test creates the folder, so asking for its path must have done so.
        EXPECT_TRUE(fs::is_directory(c.appData));
    }
    // The app data folder must not fall back to a bare name in the working directory, as the
    // settings file does in the last row.
    EXPECT_FALSE(fs::exists("TesmarSongManager"));
}

}  // namespace
