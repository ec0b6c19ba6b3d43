// The Windows side of the host's ties to the system: durable replacement while readers hold the file, paths
// with Persian names through every store and the library, the app's places from the environment, the token's
// protection in the settings file, and ids.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "bindings.h"
#include "config.h"
#include "debug.h"
#include "fileutil.h"
#include "libraryfolder.h"
#include "lookups.h"
#include "manifest.h"
#include "paths.h"
#include "playlists.h"
#include "storetest.h"
#include "tokenprotect.h"
#include "uuid.h"
#include "wintext.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr const char* persian = "\xd8\xa2\xd9\x87\xd9\x86\xda\xaf\xe2\x80\x8c\xd9\x87\xd8\xa7";  // آهنگ‌ها

// A file held open by another reader, with or without delete sharing, until it lets go.
class HeldReader {
public:
    HeldReader(const std::string& path, bool shareDelete) {
        const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | (shareDelete ? FILE_SHARE_DELETE : 0);
        handle_ = ::CreateFileW(wideText(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    ~HeldReader() { release(); }
    bool open() const { return handle_ != INVALID_HANDLE_VALUE; }
    void release() {
        if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }
    // What the held handle reads from the start: the file it opened, whatever the name leads to by now.
    std::string content() const {
        char buffer[256];
        DWORD got = 0;
        OVERLAPPED at{};
        if (!::ReadFile(handle_, buffer, sizeof buffer, &got, &at)) return "";
        return std::string(buffer, got);
    }

private:
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

std::vector<std::string> namesIn(const std::string& dir) {
    std::vector<std::string> names;
    listFolderFiles(dir, "", [&](std::string_view name) { names.emplace_back(name); });
    return names;
}

}  // namespace

class DurableReplace : public StoreHome {
protected:
    std::string target() const { return (home / "store.json").string(); }
};

// A reader that holds the store file for the whole write stops the replace, with or without delete sharing (the
// classic rename semantics, which Wine has too): the write waits a while, then fails, and the old file and no
// temporary file are left.
TEST_F(DurableReplace, ReaderHoldingTheFileThroughoutFailsTheWriteAfterItsRetries) {
    for (const bool shareDelete : {false, true}) {
        SCOPED_TRACE(shareDelete ? "reader shares deletion" : "reader does not share deletion");
        ASSERT_TRUE(writeFileDurably(target(), "old").has_value());
        HeldReader reader(target(), shareDelete);
        ASSERT_TRUE(reader.open());

        const auto started = std::chrono::steady_clock::now();
        const Result<void> written = writeFileDurably(target(), "new");
        const auto waited = std::chrono::steady_clock::now() - started;
        ASSERT_FALSE(written.has_value());
        EXPECT_EQ(written.error().message.rfind("replace " + target() + ": ", 0), 0u) << written.error().message;
        // It waited for the reader a while before giving up, and not for ever.
        EXPECT_GE(waited, 300ms);
        EXPECT_LT(waited, 5s);
        EXPECT_EQ(reader.content(), "old");
        reader.release();
        EXPECT_EQ(readWholeFile(target()).value_or("?"), "old");
        EXPECT_EQ(namesIn(home.path().string()), std::vector<std::string>{"store.json"}) << "a temporary file was left";
    }
}

TEST_F(DurableReplace, ReaderThatLetsGoInTimeIsWaitedOut) {
    for (const bool shareDelete : {false, true}) {
        SCOPED_TRACE(shareDelete ? "reader shares deletion" : "reader does not share deletion");
        ASSERT_TRUE(writeFileDurably(target(), "old").has_value());
        auto reader = std::make_unique<HeldReader>(target(), shareDelete);
        ASSERT_TRUE(reader->open());
        std::thread letGo([&] {
            std::this_thread::sleep_for(150ms);
            reader->release();
        });
        const Result<void> written = writeFileDurably(target(), "new");
        letGo.join();
        EXPECT_TRUE(written.has_value()) << written.error().message;
        EXPECT_EQ(readWholeFile(target()).value_or("?"), "new");
    }
}

// Every store and the library under folders with Persian names: the names reach the system intact.
class PersianHome : public ::testing::Test {
protected:
    TempDir root;
    std::string homeDir = (root.path().string() + "\\") + persian;
    ScopedEnv userProfile{"USERPROFILE", homeDir};
    ScopedEnv homeEnv{"HOME", std::nullopt};
    ScopedEnv localAppData{"LOCALAPPDATA", homeDir + "\\" + persian + " data"};

    static bool isFolder(const std::string& path) {
        const DWORD attributes = ::GetFileAttributesW(wideText(path).c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    }
    static bool isFile(const std::string& path) {
        const DWORD attributes = ::GetFileAttributesW(wideText(path).c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
    }
};

TEST_F(PersianHome, StoresAndLogLiveUnderTheNamedFolders) {
    ASSERT_TRUE(makeDirs(homeDir).has_value());
    loadConfig();
    EXPECT_EQ(configPath(), homeDir + "\\.tesmarsongmanager_config.json");
    EXPECT_EQ(bridgeSettings(std::string(R"({"last_query":")") + persian + "\"}"),
              std::string(R"({"theme":"tesmar","language":"en","last_query":")") + persian + "\"}");
    EXPECT_TRUE(isFile(configPath()));
    loadConfig();
    EXPECT_EQ(currentConfig().last_query, persian);

    loadPlaylists();
    const Result<Playlist> created = playlistCreate(persian);
    ASSERT_TRUE(created.has_value()) << created.error().message;
    EXPECT_TRUE(isFile(playlistsPath()));
    loadPlaylists();
    const auto all = allPlaylists();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].id, created->id);
    EXPECT_EQ(all[0].name, persian);

    const std::string appData = homeDir + "\\" + persian + " data\\TesmarSongManager";
    EXPECT_EQ(appDataDir(), appData);
    EXPECT_TRUE(isFolder(appData));
    dbg("search: begin reqID=%s query=%q", "r1", persian);
    EXPECT_EQ(debugLogPath(), appData + "\\tesmar-debug.log");
    const auto log = readWholeFile(appData + "\\tesmar-debug.log");
    ASSERT_TRUE(log.has_value()) << namesIn(appData).size();
    // The letters stay as they are; the zero-width non-joiner between the words is escaped.
    EXPECT_NE(log->find("query=\"\xd8\xa2\xd9\x87\xd9\x86\xda\xaf\\u200c\xd9\x87\xd8\xa7\""), std::string::npos) << *log;
}

TEST_F(PersianHome, LibraryFindsListsAndOpensFilesWithPersianNames) {
    const std::string dir = downloadsDir();
    EXPECT_EQ(dir, homeDir + "\\" + persian + " data\\TesmarSongManager\\downloads");
    EXPECT_TRUE(isFolder(dir));
    const std::string name = audioFileName(persian, "id7");
    ASSERT_TRUE(writeFileDurably(dir + "\\" + name, "ID3 bytes").has_value());
    saveManifest({{"id7", downloadEntry{"id7", persian, kSourceTag}}});

    EXPECT_EQ(namesIn(dir), (std::vector<std::string>{"downloads.json", name}));
    EXPECT_EQ(downloadedFilePathForCurrentSource("id7"), dir + "\\" + name);
    EXPECT_EQ(listDownloadedIDs(), std::optional<std::vector<std::string>>({"id7"}));
    const int fd = openDownloadedFileForCurrentSource("id7");
    ASSERT_GE(fd, 0) << "error " << -fd;
    char buffer[16];
    const int got = ::_read(fd, buffer, sizeof buffer);
    ::_close(fd);
    EXPECT_EQ(std::string(buffer, got > 0 ? got : 0), "ID3 bytes");
    EXPECT_EQ(openDownloadedFileForCurrentSource("other"), -ENOENT);
}

TEST(AppPlaces, FromTheEnvironmentAsWritten) {
    struct Case {
        const char* name;
        std::optional<std::string> localAppData, userProfile, home;
        std::string appData, config;
    };
    const Case cases[] = {
        {"local app data wins", "C:\\L", "C:\\U", "C:\\H", "C:\\L\\TesmarSongManager",
         "C:\\U\\.tesmarsongmanager_config.json"},
        {"user profile when local app data is unset", std::nullopt, "C:\\U", "C:\\H", "C:\\U\\TesmarSongManager",
         "C:\\U\\.tesmarsongmanager_config.json"},
        {"home for the settings when the user profile is unset", std::nullopt, std::nullopt, "C:\\H",
         "TesmarSongManager", "C:\\H\\.tesmarsongmanager_config.json"},
        {"bare names when nothing is set", std::nullopt, std::nullopt, std::nullopt, "TesmarSongManager",
         ".tesmarsongmanager_config.json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv local("LOCALAPPDATA", c.localAppData);
        ScopedEnv profile("USERPROFILE", c.userProfile);
        ScopedEnv home("HOME", c.home);
        EXPECT_EQ(appDataPath(), c.appData);
        EXPECT_EQ(configPath(), c.config);
    }
}

TEST(AppPlaces, ExecutableFolderHoldsThisTest) {
    const std::string dir = executableDir();
    ASSERT_GE(dir.size(), 3u);
    EXPECT_EQ(dir.substr(1, 2), ":\\") << dir;
    const DWORD attributes = ::GetFileAttributesW(wideText(dir + "\\test_winsystem.exe").c_str());
    EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES) << dir;
}

// The token in the settings file is the system's protected form, opened again on the next start; a marked
// value that does not open counts as no token.
class WinToken : public StoreHome {
protected:
    void SetUp() override { loadConfig(); }
    fs::path file() const { return home / ".tesmarsongmanager_config.json"; }
};

TEST_F(WinToken, ProtectedInTheFileAndOpenedOnLoad) {
    const std::string secret = "tok-5e1d0c9b";
    EXPECT_EQ(bridgeSettings(R"({"vasl_token":")" + secret + "\"}"), R"({"theme":"tesmar","language":"en"})");
    const std::string stored = readFile(file());
    EXPECT_EQ(stored.find(secret), std::string::npos) << stored;
    const std::regex layout("\\{\n  \"theme\": \"tesmar\",\n  \"language\": \"en\",\n"
                            "  \"vasl_token\": \"protected:v1:[A-Za-z0-9+/]+=*\"\n\\}");
    EXPECT_TRUE(std::regex_match(stored, layout)) << stored;
    loadConfig();
    EXPECT_EQ(currentConfig().vasl_token, secret);

    writeFile(file(), R"({"vasl_token":"protected:v1:AQAAAA=="})");
    loadConfig();
    EXPECT_EQ(currentConfig().vasl_token, "");
}

TEST(Ids, RandomVersionFourInLowerCase) {
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string id = newUUID();
        EXPECT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 100u);
}
