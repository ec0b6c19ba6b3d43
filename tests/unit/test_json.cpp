/*
 * Pins down the exact text the JSON writers produce and what the readers accept, by comparing
 * results with literals. Strings and records go through jsonStringLiteral, jsonCompact and
 * jsonIndented, while jsonParse, jsonReadString and the track readers cover the way back. Reading
 * is strict about types and loose about the case of member names, and invalid UTF-8 is repaired in
 * both directions. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "json.h"
#include "track.h"

TEST(JsonWrite, EscapesMarkupAndLineSeparatorsEverywhere) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"<script>", R"("\u003cscript\u003e")"},
        {"Tom & Jerry", R"("Tom \u0026 Jerry")"},
        {"a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
        {"quote \" back \\ nl \n tab \t", R"("quote \" back \\ nl \n tab \t")"},
        {"\x01", R"("\u0001")"},
        {"فارسی", "\"فارسی\""},
        {"bad \xff byte", "\"bad \xEF\xBF\xBD byte\""},
        {"cut \xE2\x80", "\"cut \xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(jsonStringLiteral(c.in), c.out);
        JsonRecord obj = JsonRecord::object();
        obj[c.in] = c.in;  // names are escaped the same way as values
        EXPECT_EQ(jsonCompact(obj), "{" + c.out + ":" + c.out + "}");
    }
}

TEST(JsonWrite, IndentedLayoutForFiles) {
    JsonRecord rec = JsonRecord::object();
    rec["theme"] = "ocean";
    rec["language"] = "fa";
    rec["songs"] = JsonRecord::array();
    // The empty strings of this track are left out of the layout, while the 5 is kept. An empty
    // list stays on one line as [].
    rec["nested"] = JsonRecord::array({trackToJson(Track{"1", "A<B", "C", "", "", "", 5, ""})});
    EXPECT_EQ(jsonIndented(rec),
              "{\n"
              "  \"theme\": \"ocean\",\n"
              "  \"language\": \"fa\",\n"
              "  \"songs\": [],\n"
              "  \"nested\": [\n"
              "    {\n"
              "      \"id\": \"1\",\n"
              "      \"title\": \"A\\u003cB\",\n"
              "      \"artist\": \"C\",\n"
              "      \"duration_ms\": 5\n"
              "    }\n"
              "  ]\n"
              "}");
}

TEST(JsonWrite, AppendedMembersKeepTheCallersOrderWithoutDeduplication) {
    JsonRecord obj = JsonRecord::object();
    for (const char* name : {"a", "b", "c"}) jsonAppendMember(obj, name, name);
    EXPECT_EQ(jsonCompact(obj), R"({"a":"a","b":"b","c":"c"})");
}

TEST(JsonRead, MemberNamesIgnoreCaseAndExactNameWins) {
    auto v = jsonParse(R"({"TITLE":"upper","Other":1,"title2":"x"})");
    ASSERT_TRUE(v);
    std::string title;
    ASSERT_TRUE(jsonReadString(*v, "title", title));
    EXPECT_EQ(title, "upper");

    // The folded name comes first in the text, so taking the first match would give "folded".
    auto both = jsonParse(R"({"Title":"folded","title":"exact"})");
    ASSERT_TRUE(both);
    ASSERT_TRUE(jsonReadString(*both, "title", title));
    EXPECT_EQ(title, "exact");
}

TEST(JsonRead, StrictTypes) {
    // 2.0 and 1e3 are whole numbers in value but are refused for how they are written.
    // 18446744073709551615 is above the signed 64-bit maximum and must fail, not wrap to -1. A
    // null document or member reads as absent, which leaves the duration at 0.
    struct Case {
        const char* text;
        bool ok;
        std::int64_t duration;
    } cases[] = {
        {R"({"duration_ms": 215999})", true, 215999},
        {R"({"duration_ms": null})", true, 0},
        {R"({})", true, 0},
        {R"({"duration_ms": 1.5})", false, 0},
        {R"({"duration_ms": 2.0})", false, 0},
        {R"({"duration_ms": 1e3})", false, 0},
        {R"({"duration_ms": "5"})", false, 0},
        {R"({"duration_ms": 18446744073709551615})", false, 0},
        {R"({"duration_ms": -9223372036854775808})", true, INT64_MIN},
        {R"({"title": 5})", false, 0},
        {R"({"title": null, "unknown": [1,2,3]})", true, 0},
        {R"([])", false, 0},
        {R"(null)", true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto t = trackFromText(c.text);
        ASSERT_EQ(t.has_value(), c.ok) << (t ? "" : t.error().message);
        if (t) EXPECT_EQ(t->duration_ms, c.duration);
        else EXPECT_EQ(t.error().message.rfind("json: ", 0), 0u);
    }
}

TEST(JsonRead, MalformedTextAndInvalidUtf8) {
    EXPECT_FALSE(jsonParse("{\"a\":"));
    EXPECT_FALSE(jsonParse(""));
    auto e = jsonParse("nope");
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().message.find("[json.exception"), std::string::npos);

    auto v = jsonParse("{\"title\":\"a\xff\"}");
    ASSERT_TRUE(v);
    std::string title;
    ASSERT_TRUE(jsonReadString(*v, "title", title));
    EXPECT_EQ(title, "a\xEF\xBF\xBD");
}

TEST(TrackJson, OptionalMembersLeftOutAndRoundTrip) {
    // The id, title and artist are written even when empty, as the title is here. The other
    // members are dropped when empty or 0.
    Track bare{"7", "", "—", "", "", "", 0, ""};
    EXPECT_EQ(jsonCompact(trackToJson(bare)), R"({"id":"7","title":"","artist":"—"})");
    Track full{"1", "T", "A", "Al", "http://c/x.jpg", "http://c/x.jpg", 215999, "http://c/a.mp3"};
    auto back = trackFromText(jsonCompact(trackToJson(full)));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, full);
    auto list = tracksFromText(jsonCompact(tracksToJson({full, bare})));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), 2u);
    EXPECT_EQ(jsonCompact(tracksToJson({})), "[]");
    // A document of the wrong kind is an error, whereas empty text on the next line counts as an
    // empty list.
    EXPECT_FALSE(tracksFromText("{}"));
    EXPECT_TRUE(tracksFromText("")->empty());
}
