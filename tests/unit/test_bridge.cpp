// The host end of the bindings: argument decoding, the binding table, window commands and the delivery script.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "bridge.h"
#include "deployment.h"
#include "json.h"
#include "testutil.h"

namespace {

// Records the commands the bindings pass on; maximising follows the request at once.
class FakeWindow : public WindowCommands {
public:
    void drag() override { log.push_back("drag"); }
    void minimize() override { log.push_back("minimize"); }
    bool toggleMaximize() override {
        maximized = !maximized;
        log.push_back(maximized ? "maximize" : "restore");
        return maximized;
    }
    bool isMaximized() override { return maximized; }
    void close() override { log.push_back("close"); }
    void openURL(const std::string& address) override { log.push_back("open " + address); }

    bool maximized = false;
    std::vector<std::string> log;
};

const Binding& find(const std::vector<Binding>& table, const std::string& name) {
    for (const Binding& b : table) {
        if (b.name == name) return b;
    }
    static Binding none;
    ADD_FAILURE() << "no binding " << name;
    return none;
}

}  // namespace

TEST(BridgeDecodeArgs, TableOfCalls) {
    struct Case {
        const char* json;
        std::size_t count;
        std::vector<std::string> want;  // when accepted
        const char* rejected;           // nullptr when accepted
    };
    const Case cases[] = {
        {"[]", 0, {}, nullptr},
        {R"(["r1","top songs"])", 2, {"r1", "top songs"}, nullptr},
        {R"(["r1",null])", 2, {"r1", ""}, nullptr},                 // null (or undefined) is empty text
        {R"([null,null,null])", 3, {"", "", ""}, nullptr},
        {R"(["a\u0000b"])", 1, {std::string("a\0b", 3)}, nullptr},  // text is taken whole
        {R"(["x"])", 2, {}, kArgumentsMismatch},                    // too few
        {R"(["x","y","z"])", 2, {}, kArgumentsMismatch},            // too many
        {R"([])", 1, {}, kArgumentsMismatch},
        {R"(["r1",5])", 2, {}, kArgumentNotText},
        {R"(["r1",true])", 2, {}, kArgumentNotText},
        {R"(["r1",{"q":"x"}])", 2, {}, kArgumentNotText},
        {R"(["r1",["x"]])", 2, {}, kArgumentNotText},
        {R"({"0":"x"})", 1, {}, kArgumentsMismatch},                // not an array
        {"", 0, {}, kArgumentsMismatch},
        {"[\"x\"", 1, {}, kArgumentsMismatch},                      // truncated
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "args " << c.json << " expecting " << c.count);
        auto got = bridgeDecodeArgs(c.json, c.count);
        if (c.rejected) {
            ASSERT_FALSE(got.has_value());
            EXPECT_EQ(got.error().message, c.rejected);
        } else {
            ASSERT_TRUE(got.has_value()) << got.error().message;
            EXPECT_EQ(*got, c.want);
        }
    }
}

TEST(BridgeDeliveryScript, ExactTextWithEscapes) {
    struct Case {
        std::string reqID, payload, want;
    };
    const Case cases[] = {
        {"r1", R"({"ok":"1"})", R"(window.__deliver("r1","{\"ok\":\"1\"}");)"},
        {"r2", "", R"(window.__deliver("r2","");)"},
        // Markup characters cannot close a script element or open a comment inside the literal.
        {"r3", R"({"title":"</script><b>&amp;"})",
         R"(window.__deliver("r3","{\"title\":\"\u003c/script\u003e\u003cb\u003e\u0026amp;\"}");)"},
        // Line breaks and the two separators that end a line in script but not in JSON.
        {"r4", "a\nb\r\u2028\u2029\\", R"(window.__deliver("r4","a\nb\r\u2028\u2029\\");)"},
        {"r\"5", "x", R"(window.__deliver("r\"5","x");)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reqID);
        EXPECT_EQ(bridgeDeliveryScript(c.reqID, c.payload), c.want);
    }
}

TEST(BridgeBindings, NineteenInRegistrationOrderWithTheirArgumentCounts) {
    FakeWindow window;
    auto table = bridgeBindings([](const std::string&, const std::string&) {}, window);
    const std::vector<std::pair<std::string, std::size_t>> want = {
        {"mInit", 0},          {"mSettings", 1},     {"mVpnStatus", 0},      {"mPlaylists", 0},
        {"mPlaylistAction", 3}, {"mOpenURL", 1},      {"mDownloadSong", 2},   {"mDownloadPlaylist", 2},
        {"mListDownloaded", 0}, {"mIsDownloaded", 1}, {"mWinDrag", 0},        {"mWinMinimize", 0},
        {"mWinMaximize", 0},   {"mWinIsMaximized", 0}, {"mWinClose", 0},      {"mSearch", 2},
        {"mResolve", 5},       {"mRelated", 3},      {"mCheckUpdate", 1},
    };
    ASSERT_EQ(table.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(table[i].name, want[i].first);
        EXPECT_EQ(table[i].argCount, want[i].second);
    }
}

TEST(BridgeBindings, WindowCommandsAnswerAsThePageExpects) {
    FakeWindow window;
    auto table = bridgeBindings([](const std::string&, const std::string&) {}, window);
    auto call = [&](const std::string& name, const std::string& args = "[]") {
        auto answer = bridgeInvoke(find(table, name), args);
        EXPECT_TRUE(answer.has_value()) << name << ": " << answer.error().message;
        return answer ? *answer : std::string();
    };
    EXPECT_EQ(call("mWinIsMaximized"), "false");
    EXPECT_EQ(call("mWinMaximize"), "\"maximized\"");
    EXPECT_EQ(call("mWinIsMaximized"), "true");
    EXPECT_EQ(call("mWinMaximize"), "\"restored\"");
    EXPECT_EQ(call("mWinDrag"), "\"ok\"");
    EXPECT_EQ(call("mWinMinimize"), "\"ok\"");
    EXPECT_EQ(call("mWinClose"), "\"ok\"");
    EXPECT_EQ(window.log, (std::vector<std::string>{"maximize", "restore", "drag", "minimize", "close"}));
}

TEST(BridgeBindings, OpenURLOpensOnlyWebAddressesAndAlwaysAnswersOk) {
    struct Case {
        const char* address;
        bool opened;
    };
    const Case cases[] = {
        {"https://example.test/app?id=tesmar-song-manager", true},
        {"http://127.0.0.1:8080/", true},
        {"/etc/passwd", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"HTTPS://example.test/", false},
        {" https://example.test/", false},
        {"https:/", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        FakeWindow window;
        auto table = bridgeBindings([](const std::string&, const std::string&) {}, window);
        auto answer = bridgeInvoke(find(table, "mOpenURL"), jsonCompact(JsonRecord::array({c.address})));
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(*answer, "\"ok\"");
        if (c.opened) {
            EXPECT_EQ(window.log, std::vector<std::string>{std::string("open ") + c.address});
        } else {
            EXPECT_TRUE(window.log.empty());
        }
    }
}

TEST(BridgeBindings, RejectedCallsNeverReachTheHost) {
    FakeWindow window;
    auto table = bridgeBindings([](const std::string&, const std::string&) {}, window);
    auto tooFew = bridgeInvoke(find(table, "mOpenURL"), "[]");
    ASSERT_FALSE(tooFew.has_value());
    EXPECT_EQ(tooFew.error().message, kArgumentsMismatch);
    auto notText = bridgeInvoke(find(table, "mOpenURL"), R"([{"href":"https://x.test/"}])");
    ASSERT_FALSE(notText.has_value());
    EXPECT_EQ(notText.error().message, kArgumentNotText);
    auto extra = bridgeInvoke(find(table, "mWinClose"), R"([null])");
    ASSERT_FALSE(extra.has_value());
    EXPECT_TRUE(window.log.empty());
}

TEST(BridgeBindings, AsynchronousBindingAnswersOkAndDeliversUnderItsRequestID) {
    // An update site that refuses connections: the check fails quickly and still delivers exactly once.
    TempDir home;
    ScopedEnv h("HOME", home.path().string());
    ScopedEnv p("USERPROFILE", std::nullopt);
    ScopedEnv l("LOCALAPPDATA", (home / "appdata").string());
    Deployment d = deployment();
    d.update_site_base = "http://127.0.0.1:1";
    setDeployment(d);

    std::mutex mu;
    std::vector<std::pair<std::string, std::string>> deliveries;  // guarded by mu
    FakeWindow window;
    auto table = bridgeBindings(
        [&](const std::string& reqID, const std::string& payload) {
            std::lock_guard lock(mu);
            deliveries.emplace_back(reqID, payload);
        },
        window);
    auto answer = bridgeInvoke(find(table, "mCheckUpdate"), R"(["r7"])");
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, "\"ok\"");
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(mu);
        return !deliveries.empty();
    }, std::chrono::seconds(30)));
    std::lock_guard lock(mu);
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].first, "r7");
    auto payload = jsonParse(deliveries[0].second);
    ASSERT_TRUE(payload.has_value()) << deliveries[0].second;
    const JsonValue* error = jsonMember(*payload, "error");
    ASSERT_NE(error, nullptr) << deliveries[0].second;
    EXPECT_FALSE(error->get<std::string>().empty());
}
