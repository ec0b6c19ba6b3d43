// The host end of the bindings: argument decoding, the binding table, window commands and the delivery script.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bindings.h"
#include "bridge.h"
#include "bridgetest.h"
#include "deployment.h"
#include "json.h"
#include "testutil.h"

namespace {

// The table over a runner that delivers nowhere, for the bindings that answer at once.
struct QuickTable {
    // Members are initialised in declaration order, so the window and the runner must stay above
    // the context built from them, and the context above the table.
    FakeWindow window;
    AsyncRunner runner{nullptr};
    BridgeContext context{runner, window};
    std::vector<Binding> table = bridgeBindings(context);
};

// Returns a reference into the caller's table, so the table must outlive its use. An unknown name
// fails the test without stopping it and yields an empty binding.
const Binding& find(const std::vector<Binding>& table, const std::string& name) {
    for (const Binding& b : table) {
        if (b.name == name) return b;
    }
    // Static because the function returns a reference, which would dangle if this were an ordinary
    // local.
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
    // The count and the type are rejected with different messages: ["x"] against a count of 2 is a
    // mismatch, while ["r1",5] has the right count and fails on the number.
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
            // Fatal, because the next line reads the error, which is there only when the call was
            // rejected. The other branch guards its value the same way.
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
        // Naming Final must give the same text as leaving the kind out, which pins the default
        // that the line above relies on.
        EXPECT_EQ(bridgeDeliveryScript(c.reqID, c.payload, DeliveryKind::Final), c.want);
        // A progress report is the same call with a third argument, so the page need not read its shape.
        const std::string progress = c.want.substr(0, c.want.size() - 2) + R"(,"progress");)";
        // The expected text is derived from the final form by cutting its last two characters, the
        // closing ");", and adding the third argument. For r2, window.__deliver("r2",""); becomes
        // window.__deliver("r2","","progress");.
        EXPECT_EQ(bridgeDeliveryScript(c.reqID, c.payload, DeliveryKind::Progress), progress);
    }
    // Written out in full, so the progress form is also checked against a literal that is not
    // built from another expectation.
    EXPECT_EQ(bridgeDeliveryScript("p1", R"({"done":1,"total":3,"failed":0})", DeliveryKind::Progress),
              R"(window.__deliver("p1","{\"done\":1,\"total\":3,\"failed\":0}","progress");)");
}

TEST(BridgeBindings, InRegistrationOrderWithTheirArgumentCounts) {
    QuickTable quick;
    const auto& table = quick.table;
    // Position counts as well as name and argument count: a binding that is added, moved or given
    // another parameter needs the same change at the same place here.
    const std::vector<std::pair<std::string, std::size_t>> want = {
        {"mInit", 0},          {"mSettings", 1},     {"mVpnStatus", 0},      {"mPlaylists", 0},
        {"mPlaylistAction", 3}, {"mOpenURL", 1},      {"mDownloadSong", 2},   {"mDownloadPlaylist", 2},
        {"mListDownloaded", 0}, {"mIsDownloaded", 1}, {"mWinDrag", 0},        {"mWinMinimize", 0},
        {"mWinMaximize", 0},   {"mWinIsMaximized", 0}, {"mWinClose", 0},      {"mSearch", 2},
        {"mResolve", 5},       {"mRelated", 3},      {"mCheckUpdate", 1},    {"mListLibrary", 1},
        {"mRemoveDownload", 2},
    };
    // Fatal, since the loop indexes the table by the length of this list and would read past the
    // end of a shorter table.
    ASSERT_EQ(table.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(table[i].name, want[i].first);
        EXPECT_EQ(table[i].argCount, want[i].second);
    }
}

TEST(BridgeBindings, WindowCommandsAnswerAsThePageExpects) {
    // One window serves the whole test and keeps its state between calls, so the order below
    // matters: the first mWinMaximize maximizes and the second restores.
    QuickTable quick;
    const auto& table = quick.table;
    FakeWindow& window = quick.window;
    // The answers are JSON text, hence the quotes inside the expected strings. The check is not
    // fatal because a fatal one cannot be used in a lambda that returns a value; a failed call
    // gives an empty string instead.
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
    // Seven calls leave five entries: the two mWinIsMaximized queries log nothing, and the two
    // mWinMaximize calls show up as "maximize" and "restore".
    EXPECT_EQ(window.log, (std::vector<std::string>{"maximize", "restore", "drag", "minimize", "close"}));
}

TEST(BridgeBindings, OpenURLOpensOnlyWebAddressesAndAlwaysAnswersOk) {
    struct Case {
        const char* address;
        bool opened;
    };
    // The scheme must match from the first character and in lower case, so a leading space or
    // HTTPS is refused, and so is "https:/" with its single slash.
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
        // A fresh table and window for each address, so the log can hold only what this one call
        // did.
        QuickTable quick;
        const FakeWindow& window = quick.window;
        auto answer = bridgeInvoke(find(quick.table, "mOpenURL"), jsonCompact(JsonRecord::array({c.address})));
        ASSERT_TRUE(answer.has_value());
        // The answer is the same for a refused address, so the window's log is the only thing that
        // tells the two outcomes apart.
        EXPECT_EQ(*answer, "\"ok\"");
        if (c.opened) {
            EXPECT_EQ(window.log, std::vector<std::string>{std::string("open ") + c.address});
        } else {
            EXPECT_TRUE(window.log.empty());
        }
    }
}

TEST(BridgeBindings, RejectedCallsNeverReachTheHost) {
    QuickTable quick;
    const auto& table = quick.table;
    const FakeWindow& window = quick.window;
    auto tooFew = bridgeInvoke(find(table, "mOpenURL"), "[]");
    ASSERT_FALSE(tooFew.has_value());
    EXPECT_EQ(tooFew.error().message, kArgumentsMismatch);
    auto notText = bridgeInvoke(find(table, "mOpenURL"), R"([{"href":"https://x.test/"}])");
    ASSERT_FALSE(notText.has_value());
    EXPECT_EQ(notText.error().message, kArgumentNotText);
    // A null decodes as empty text, so it is not the type that is wrong here: mWinClose takes no
    // arguments and was given one.
    auto extra = bridgeInvoke(find(table, "mWinClose"), R"([null])");
    ASSERT_FALSE(extra.has_value());
    // Checked once after all three calls, so it covers the two mOpenURL rejections as well as this
    // one.
    EXPECT_TRUE(window.log.empty());
}

TEST(BridgeBindings, AsynchronousBindingAnswersOkAndDeliversUnderItsRequestID) {
    // An update site that refuses connections: the check fails quickly and still delivers exactly once.
    TempDir home;
    ScopedEnv h("HOME", home.path().string());
    ScopedEnv p("USERPROFILE", std::nullopt);
    ScopedEnv l("LOCALAPPDATA", (home / "appdata").string());
    // Starts from the current deployment and changes only the update site, before the harness
    // exists and the check can start.
    Deployment d = deployment();
    d.update_site_base = "http://127.0.0.1:1";
    setDeployment(d);

    BridgeHarness bridge;
    // This answer says only that the call was taken on; the outcome arrives later as a delivery
    // under r7.
    EXPECT_EQ(bridge.call("mCheckUpdate", {"r7"}), "\"ok\"");
    const std::string delivered = bridge.deliveries.wait("r7", std::chrono::seconds(30));
    // The runner is stopped before the deliveries are counted, so no work is left that could add a
    // second one after the count.
    ASSERT_TRUE(bridge.runner.stop(std::chrono::seconds(5)));
    auto all = bridge.deliveries.all("r7");
    ASSERT_EQ(all.size(), 1u);
    // The failure has to come as the final delivery, not as a progress report.
    EXPECT_EQ(all[0].kind, DeliveryKind::Final);
    EXPECT_EQ(all[0].payload, delivered);
    auto payload = jsonParse(delivered);
    ASSERT_TRUE(payload.has_value()) << delivered;
    const JsonValue* error = jsonMember(*payload, "error");
    // Fatal, because the next line dereferences the member.
    ASSERT_NE(error, nullptr) << delivered;
    EXPECT_FALSE(error->get<std::string>().empty());
}

TEST(ErrorJson, IsTheMessageAndItsCodeWhenItHasOne) {
    EXPECT_EQ(okJSON(), R"({"ok":"1"})");
    EXPECT_EQ(errorJSON(Error{"playlist not found"}), R"({"error":"playlist not found"})");
    EXPECT_EQ(errorJSON(Error{"<&>"}), R"({"error":"\u003c\u0026\u003e"})");
    EXPECT_EQ(errorJSON(Error{"couldn't save: <x>", kErrorWriteFailed}),
              R"({"error":"couldn't save: \u003cx\u003e","code":"write_failed"})");
}

TEST(ErrorJson, WrappingKeepsTheFirstKnownCode) {
    const Error timedOut{"GET x: time limit reached", kErrorTimeout};
    // wrapError puts its prefix before the message and keeps the code. withCode only fills a gap:
    // this error already carries timeout, so unreachable is ignored.
    EXPECT_EQ(errorJSON(withCode(wrapError("download failed: ", timedOut), kErrorUnreachable)),
              R"({"error":"download failed: GET x: time limit reached","code":"timeout"})");
    // The inner error has no code here, so the one given to withCode is used.
    EXPECT_EQ(errorJSON(withCode(wrapError("download failed: ", Error{"no response"}), kErrorUnreachable)),
              R"({"error":"download failed: no response","code":"unreachable"})");
}
