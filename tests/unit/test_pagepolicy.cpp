// The page's build step and policy: the sections joined into the skeleton and the pages it must refuse to
// join, the hash of the inline script (checked against digests computed elsewhere), the pages it must refuse
// to build, and the development host's widening.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pagepolicy.h"

namespace {

// Puts a line end after the head tag and after the body tag only, so the pieces passed in must
// bring their own. The head comes first, which lets a test place the policy before or after the
// script.
std::string page(const std::string& head, const std::string& body) {
    return "<!DOCTYPE html>\n<html><head>\n" + head + "</head><body>\n" + body + "</body></html>\n";
}

// The placeholder covers only the Base64 digest: the quotes and the "sha256-" in front of it
// already stand in the policy.
const std::string kMeta =
    R"(<meta http-equiv="Content-Security-Policy" content="default-src 'none'; script-src 'sha256-@PAGE_SCRIPT_SHA256@'">)"
    "\n";

// Both section markers have a line to themselves, as the join demands, while the version
// placeholder may sit in the middle of a text.
const std::string kSkeleton =
    "<head>\n<style>\n@PAGE_STYLE_SECTIONS@\n</style>\n</head>\n<footer>v@APP_VERSION@</footer>\n"
    "<script>\n\"use strict\";\n@PAGE_SCRIPT_SECTIONS@\n</script>\n";

TEST(PageJoin, SectionsGoInTheirOrderWithAnEmptyLineBetween) {
    // A section without a line end at its end gets one, so the next one never starts on its last line (a
    // trailing line comment would swallow it).
    auto joined = joinPage(
        kSkeleton, {{"a.css", "a {}\n"}, {"b.css", "b {}"}},
        {{"one.js", "var one = 1; // one\n"}, {"two.js", "var two = 2; // two"}, {"three.js", "f();\n"}},
        "2.2");
    ASSERT_TRUE(joined) << joined.error().message;
    // The last section's line end and the marker's own do not add up, so no empty line appears
    // before "</style>" or "</script>". Only neighbouring sections are set apart: "b {}" gains a
    // line end, "f();\n" gets no second one.
    EXPECT_EQ(*joined,
              "<head>\n<style>\na {}\n\nb {}\n</style>\n</head>\n<footer>v2.2</footer>\n"
              "<script>\n\"use strict\";\nvar one = 1; // one\n\nvar two = 2; // two\n\nf();\n</script>\n");
}

TEST(PageJoin, RefusesSkeletonsAndSectionsItCannotJoin) {
    // Replaces the first match only, and with the default it deletes it. The text is taken by
    // value, so kSkeleton stays whole for the next case. The searched text must occur, as replace
    // throws when given the npos of a failed find.
    auto edited = [](std::string text, const std::string& from, const std::string& to = "") {
        return text.replace(text.find(from), from.size(), to);
    };
    struct Case {
        const char* what;
        std::string skeleton;
        std::vector<PageSection> script;
        std::string version;
        const char* error;
    };
    const std::vector<PageSection> script = {{"a.js", "f();\n"}};
    // Each case breaks one thing and leaves the rest joinable, so the error can come from nowhere
    // else. The pattern ";\n@PAGE" hits the script marker alone, since the style marker follows a
    // ">". The last case writes "</SCRIPT>" in capitals: the search for an end tag ignores letter
    // case, and the message names the section at fault.
    const std::vector<Case> cases = {
        {"no style marker", edited(kSkeleton, "@PAGE_STYLE_SECTIONS@\n"), script, "2.2",
         "no @PAGE_STYLE_SECTIONS@"},
        {"no script marker", edited(kSkeleton, "@PAGE_SCRIPT_SECTIONS@\n"), script, "2.2",
         "no @PAGE_SCRIPT_SECTIONS@"},
        {"script marker twice", kSkeleton + "<p>\n@PAGE_SCRIPT_SECTIONS@\n</p>\n", script, "2.2",
         "more than once"},
        {"marker sharing its line", edited(kSkeleton, ";\n@PAGE", "; @PAGE"), script, "2.2",
         "line of its own"},
        {"no version placeholder", edited(kSkeleton, "@APP_VERSION@"), script, "2.2", "no @APP_VERSION@"},
        {"a version that is not a number", kSkeleton, script, "2.2<b>", "not digits and dots"},
        {"no version", kSkeleton, script, "", "not digits and dots"},
        {"a section that ends the script",
         kSkeleton,
         {{"a.js", "f();\n"}, {"b.js", "s = \"</SCRIPT>\";\n"}},
         "2.2",
         "b.js holds </script"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto joined = joinPage(c.skeleton, {{"a.css", "a {}\n"}}, c.script, c.version);
        ASSERT_FALSE(joined);
        // Only a telling part of the message is compared, so its wording around that part may
        // change.
        EXPECT_NE(joined.error().message.find(c.error), std::string::npos) << joined.error().message;
    }
    // Style sections follow the same rule with their own end tag: "</style" would close the
    // element early and turn the rest of the sheet into markup.
    auto closesStyle = joinPage(kSkeleton, {{"a.css", "a {}\n</style><p>"}}, script, "2.2");
    ASSERT_FALSE(closesStyle);
    EXPECT_NE(closesStyle.error().message.find("a.css holds </style"), std::string::npos);
}

TEST(PagePolicy, HashOfTheScriptAsTheBrowserReadsIt) {
    // The line ends right after the opening tag and right before the closing one belong to the
    // hashed text. Trimming them would give a digest the browser does not compute.
    EXPECT_EQ(cspScriptHash("\nvar a = 1;\n"), "'sha256-UXNer4npOCf/F4eCtHkKG99a5wMJMyYh4BeQWH3QeYQ='");
    // The parser turns CR LF and a lone CR into LF before the browser hashes the text.
    EXPECT_EQ(cspScriptHash("a\r\nb\rc"), "'sha256-6n+wi3otxGGf+3x7s42VogR5NfoWXXGxLv04UqLm0Mw='");
    EXPECT_EQ(cspScriptHash(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
}

TEST(PagePolicy, FillsTheHashOfTheOneInlineScript) {
    // Markup that only looks like a script (in a comment, in a style sheet, in an attribute value) is not one.
    const std::string source = page(kMeta + "<style>/* <script> */</style>\n<!-- <script>no</script> -->\n"
                                            "<title>a <script> title</title>\n",
                                    "<div data-x=\"<script>\">x</div>\n<SCRIPT type=\"text/javascript\">\nvar a = 1;\n"
                                    "</SCRIPT>\n");
    auto built = pageWithScriptHash(source);
    // The build must pick the one real script although its tags are in capitals and carry a type
    // attribute. Its text is "\nvar a = 1;\n", the same as in the hash test above, so the same
    // digest is expected.
    ASSERT_TRUE(built) << built.error().message;
    std::string expected = source;
    // Swaps the placeholder in a copy of the source; comparing whole pages then proves that the
    // build alters no other byte.
    expected.replace(expected.find(kPageScriptHashPlaceholder), kPageScriptHashPlaceholder.size(),
                     "UXNer4npOCf/F4eCtHkKG99a5wMJMyYh4BeQWH3QeYQ=");
    EXPECT_EQ(*built, expected);
}

TEST(PagePolicy, RefusesPagesThePolicyCouldNotCover) {
    const std::string script = "<script>var a = 1;</script>\n";
    struct Case {
        const char* what;
        std::string page;
        const char* error;
    };
    // The script file case also holds a valid inline script, so the src attribute alone causes the
    // refusal. In the last case the order is at fault: a policy in a meta element does not govern
    // scripts that stand before it. A placeholder must occur exactly once, or a policy would go
    // out without its hash or with two places to fill.
    const std::vector<Case> cases = {
        {"no script", page(kMeta, "<p>x</p>"), "0 inline scripts"},
        {"two scripts", page(kMeta, script + script), "2 inline scripts"},
        {"a script file", page(kMeta, script + "<script src=\"x.js\"></script>"), "script file"},
        {"no placeholder", page("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'\">", script),
         "no @PAGE_SCRIPT_SHA256@"},
        {"placeholder twice", page(kMeta + kMeta, script), "more than once"},
        {"policy after the script", page("", script + kMeta), "after its script"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto built = pageWithScriptHash(c.page);
        ASSERT_FALSE(built);
        EXPECT_NE(built.error().message.find(c.error), std::string::npos) << built.error().message;
    }
}

TEST(PagePolicy, FindsThePolicyOfThePage) {
    const std::string policy = "default-src 'none'; img-src http:";
    const std::string html =
        page("<meta charset=\"utf-8\">\n<META HTTP-EQUIV='content-security-policy' CONTENT=\"" + policy + "\">\n", "");
    // The result is a pair of offsets into the page, with end one past the last character, so end
    // minus begin is the length. Tag and attribute names, the header name and the kind of quotes
    // may all vary.
    auto range = findPagePolicy(html);
    ASSERT_TRUE(range.has_value());
    EXPECT_EQ(html.substr(range->begin, range->end - range->begin), policy);
    // A meta element of another kind is no policy, and the answer is an empty optional, which
    // differs from a policy with empty content.
    EXPECT_FALSE(findPagePolicy(page("<meta name=\"viewport\" content=\"width=device-width\">", "")).has_value());
}

TEST(PagePolicy, WidensOnlyScriptAndConnections) {
    const std::string app =
        "default-src 'none'; script-src 'sha256-AAA='; style-src 'unsafe-inline'; connect-src 'none'; "
        "frame-src 'none'";
    // The new script source is added behind the existing hash, so the app's own script stays
    // allowed, while the 'none' of connect-src gives way to 'self'. Directives other than these
    // two come out as they went in.
    EXPECT_EQ(widenPolicy(app, "'sha256-BBB='", "'self'"),
              "default-src 'none'; script-src 'sha256-AAA=' 'sha256-BBB='; style-src 'unsafe-inline'; "
              "connect-src 'self'; frame-src 'none'");
    // 'none' cannot stand beside a source, and a directive the policy lacks is added.
    EXPECT_EQ(widenPolicy("default-src 'none'; script-src 'none';", "'sha256-BBB='", "'self'"),
              "default-src 'none'; script-src 'sha256-BBB='; connect-src 'self'");
}

}  // namespace
