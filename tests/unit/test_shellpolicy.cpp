// The web view's rules, as both shells apply them: which navigations go ahead and whose binding calls are
// answered, each against the page's address of either shell.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "shellpolicy.h"

namespace {

// Each rule is checked by calling its function directly on plain values, with no window or web
// view. The two policy tests build their rows from the page address, so one table runs against
// both of these entries. Both end in a slash, which the rows that cut off the last character rely
// on. The last test needs no page address: it runs call messages through small bindings and
// compares the script that comes back.
constexpr const char* kPages[] = {"tesmar-app://page/", "https://tesmar-app.invalid/"};

TEST(ShellPolicy, OnlyTheShellsOwnLoadOfThePageNavigates) {
    // Copied into a std::string so that the rows below can append to it and cut it.
    for (const std::string page : kPages) {
        SCOPED_TRACE(page);
        struct Case {
            const char* what;
            NavigationKind kind;
            std::string address;
            bool startedByShell;
            bool allowed;
        };
        const Case cases[] = {
            {"the shell's load of the page", NavigationKind::TopDocument, page, true, true},
            {"the page's address, asked by the page or the user", NavigationKind::TopDocument, page, false, false},
            {"the page's address in a frame", NavigationKind::Frame, page, true, false},
            {"the page's address in a new window", NavigationKind::NewWindow, page, true, false},
            {"another address the shell was not asked for", NavigationKind::TopDocument, "https://example.com/", true,
             false},
            {"a link the page shows", NavigationKind::TopDocument, "https://example.com/", false, false},
            {"a file dropped on the window", NavigationKind::TopDocument, "file:///C:/Users/x/song.mp3", false, false},
            {"a longer path on the page's origin", NavigationKind::TopDocument, page + "other", true, false},
            {"the page with a query", NavigationKind::TopDocument, page + "?x=1", true, false},
            {"the page's address as a prefix of another host", NavigationKind::TopDocument,
             page.substr(0, page.size() - 1) + ".evil.example/", true, false},
            {"the stream relay", NavigationKind::TopDocument, "http://127.0.0.1:4000/local?id=1", true, false},
            {"about:blank", NavigationKind::TopDocument, "about:blank", true, false},
            {"a new window for anything", NavigationKind::NewWindow, "https://example.com/", false, false},
            {"a frame for anything", NavigationKind::Frame, "about:srcdoc", false, false},
            {"an empty address", NavigationKind::TopDocument, "", true, false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(shellAllowsNavigation(page, NavigationAsk{c.kind, c.address, c.startedByShell}), c.allowed);
        }
    }
}

// With no page address, an empty address equals it, so a plain comparison would say yes; the
// expected answer is still no.
TEST(ShellPolicy, NoPageAddressAllowsNothing) {
    EXPECT_FALSE(shellAllowsNavigation("", NavigationAsk{NavigationKind::TopDocument, "", true}));
    EXPECT_FALSE(shellAnswersSender("", "", true));
}

TEST(ShellPolicy, OnlyThePagesTopDocumentIsAnswered) {
    for (const std::string page : kPages) {
        SCOPED_TRACE(page);
        struct Case {
            const char* what;
            std::string sender;
            bool top;
            bool answered;
        };
        const Case cases[] = {
            {"the page", page, true, true},
            {"the page at a fragment", page + "#player", true, true},
            {"the page in a frame", page, false, false},
            {"another document on the page's origin", page + "other", true, false},
            {"the page with a query", page + "?x=1", true, false},
            {"a foreign document", "https://example.com/", true, false},
            {"a host that begins like the page's", page.substr(0, page.size() - 1) + ".evil.example/", true, false},
            {"about:blank", "about:blank", true, false},
            {"no address", "", true, false},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(shellAnswersSender(page, c.sender, c.top), c.answered);
        }
    }
}


// A posted call is answered by the script that settles its promise; only a call's shape is answered at all.
TEST(ShellPolicy, ACallIsSettledWithItsBindingsAnswerAndNothingElseIsAnswered) {
    // Written only by mEcho, which copies the view it is given, so the text can still be compared
    // after the call has returned.
    std::string seenArgs;
    const std::map<std::string, BindingHandler> bindings = {
        {"mEcho", [&](std::string_view args) -> Result<std::string> { seenArgs = args; return std::string("{\"ok\":1}"); }},
        {"mFail", [](std::string_view) -> Result<std::string> { return Error{"no \"luck\""}; }},
    };
    struct Case {
        const char* what;
        std::string message;
        // nullopt means no script at all, which differs from a script that rejects: an unknown
        // name still settles its promise.
        std::optional<std::string> script;
        // What mEcho received; empty means it did not run, since a call without args hands it
        // "[]".
        std::string args;
    };
    // The last argument of settle is a string holding JSON text. The answer {"ok":1} is JSON
    // already and is quoted once; an error message is plain text and is quoted twice, first into a
    // JSON string and then into the script.
    const Case cases[] = {
        {"an answer resolves, the answer as a string", R"({"id":"c1","name":"mEcho","args":["r1",2]})",
         R"(window.__tesmarHost.settle("c1",true,"{\"ok\":1}");)", R"(["r1",2])"},
        {"no args are an empty list", R"({"id":"c2","name":"mEcho"})",
         R"(window.__tesmarHost.settle("c2",true,"{\"ok\":1}");)", "[]"},
        {"an error rejects with its message as a string literal", R"({"id":"c3","name":"mFail","args":[]})",
         R"(window.__tesmarHost.settle("c3",false,"\"no \\\"luck\\\"\"");)", ""},
        {"an unknown name rejects", R"({"id":"c4","name":"mNope","args":[]})",
         R"(window.__tesmarHost.settle("c4",false,"\"function not found\"");)", ""},
        {"an id that closes the script stays inside its string", R"({"id":"\");alert(1);//","name":"mNope"})",
         R"(window.__tesmarHost.settle("\");alert(1);//",false,"\"function not found\"");)", ""},
        {"not JSON", "{", std::nullopt, ""},
        {"not an object", R"(["c5","mEcho"])", std::nullopt, ""},
        {"an id that is not text", R"({"id":5,"name":"mEcho"})", std::nullopt, ""},
        {"no name", R"({"id":"c6"})", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, the "[]" left by the second row would still be there in the third, where
        // mFail runs and nothing is expected.
        seenArgs.clear();
        EXPECT_EQ(shellAnswerCall(bindings, c.message), c.script);
        EXPECT_EQ(seenArgs, c.args);
    }
}

}  // namespace
