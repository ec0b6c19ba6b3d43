// The pure file-serving logic: Range parsing, conditional requests, HTTP dates and multipart framing.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "httpfile.h"

namespace {

using Kind = HttpRangeSet::Kind;

// Turns the kind into a word so that a failed comparison prints something readable. With no
// default in the switch, compilers that check enum switches can point out a kind added later.
std::string kindName(Kind kind) {
    switch (kind) {
        case Kind::Ignore: return "ignore";
        case Kind::Satisfiable: return "satisfiable";
        case Kind::Unsatisfiable: return "unsatisfiable";
    }
    // Reached only by a value outside the three named kinds.
    return "?";
}

std::string header(const HttpFilePlan& plan, const std::string& name) {
    for (const auto& [n, v] : plan.headers) {
        if (n == name) return v;
    }
    return "<none>";
}

// The body a GET would send, with file spans read from `file`.
std::string render(const HttpFilePlan& plan, const std::string& file) {
    std::string out;
    // Pieces are joined in plan order. Each is either literal text, such as part headers, or a
    // span that stands for bytes of the file.
    for (const auto& piece : plan.body) {
        if (const auto* text = std::get_if<std::string>(&piece)) {
            out += *text;
        } else {
            const auto span = std::get<HttpByteSpan>(piece);
            // substr throws if the offset lies past the end and silently shortens a span that runs
            // over it. So `file` has to be as long as the size the plan was made for, and plans
            // for huge sizes are not rendered.
            out += file.substr(span.offset, span.length);
        }
    }
    return out;
}

// The header names first and last byte, both included, while a span holds offset and length. So
// "0-1023" becomes {0, 1024}, and the suffix "-3" of a 10-byte file becomes {7, 3}.
TEST(HttpParseRange, Table) {
    struct Case {
        const char* header;
        std::uint64_t size;
        Kind kind;
        std::vector<HttpByteSpan> spans;
    };
    // A merge can cascade. In "6-7,0-1,3-4,2-2" the range 2-2 touches both 0-1 and 3-4, so the
    // three become {0, 5} in the place of 0-1, while 6-7 keeps its place in front. At size 2^64-1
    // the last byte is 2^64-2, so even the full length still fits in 64 bits.
    const std::vector<Case> cases = {
        // Single ranges.
        {"bytes=0-1023", 10000, Kind::Satisfiable, {{0, 1024}}},
        {"bytes=0-0", 10, Kind::Satisfiable, {{0, 1}}},
        {"bytes=9-9", 10, Kind::Satisfiable, {{9, 1}}},
        {"bytes=5-", 10, Kind::Satisfiable, {{5, 5}}},
        {"bytes=-3", 10, Kind::Satisfiable, {{7, 3}}},
        {"bytes=-30", 10, Kind::Satisfiable, {{0, 10}}},                          // suffix longer than the file
        {"bytes=2-99999999999999999999999", 10, Kind::Satisfiable, {{2, 8}}},  // last past the end: cut
        {"BYTES=1-2", 10, Kind::Satisfiable, {{1, 2}}},                          // unit without regard to case
        {"  bytes=1-2  ", 10, Kind::Satisfiable, {{1, 2}}},
        // Several ranges, in the order asked, with blanks and empty elements.
        {"bytes=0-1, 4-5", 10, Kind::Satisfiable, {{0, 2}, {4, 2}}},
        {"bytes=4-5,0-1", 10, Kind::Satisfiable, {{4, 2}, {0, 2}}},
        {"bytes=0-1,,\t,8-", 10, Kind::Satisfiable, {{0, 2}, {8, 2}}},
        {"bytes=0-1,20-30", 10, Kind::Satisfiable, {{0, 2}}},  // the unsatisfiable one is dropped
        // Unsatisfiable: well-formed, nothing overlaps.
        {"bytes=10-", 10, Kind::Unsatisfiable, {}},
        {"bytes=10-20", 10, Kind::Unsatisfiable, {}},
        {"bytes=-0", 10, Kind::Unsatisfiable, {}},
        {"bytes=0-", 0, Kind::Unsatisfiable, {}},
        {"bytes=-5", 0, Kind::Unsatisfiable, {}},
        {"bytes=99999999999999999999999-", 10, Kind::Unsatisfiable, {}},
        // Ranges that overlap or touch are merged where the first of them stood; the rest keep their order.
        {"bytes=0-,0-", 10, Kind::Satisfiable, {{0, 10}}},
        {"bytes=0-5,3-9", 10, Kind::Satisfiable, {{0, 10}}},
        {"bytes=0-1,2-3", 10, Kind::Satisfiable, {{0, 4}}},
        {"bytes=8-9,0-1,1-2", 10, Kind::Satisfiable, {{8, 2}, {0, 3}}},
        {"bytes=6-7,0-1,3-4,2-2", 10, Kind::Satisfiable, {{6, 2}, {0, 5}}},
        {"bytes=0-1,4-5,2-3", 10, Kind::Satisfiable, {{0, 6}}},  // the third joins the first two
        {"bytes=-5,0-", 10, Kind::Satisfiable, {{0, 10}}},
        // Sizes near the top of 64 bits: no length or end wraps around.
        {"bytes=0-,0-", 18446744073709551615u, Kind::Satisfiable, {{0, 18446744073709551615u}}},
        {"bytes=0-,0-", 9223372036854775808u, Kind::Satisfiable, {{0, 9223372036854775808u}}},
        {"bytes=-18446744073709551615,0-0", 18446744073709551615u, Kind::Satisfiable, {{0, 18446744073709551615u}}},
        {"bytes=18446744073709551614-99999999999999999999", 18446744073709551615u, Kind::Satisfiable,
         {{18446744073709551614u, 1}}},
        // Sixteen ranges are served; a seventeenth makes the whole list ignored, empty elements not counted.
        {"bytes=0-0,2-2,4-4,6-6,8-8,10-10,12-12,14-14,16-16,18-18,20-20,22-22,24-24,26-26,28-28,30-30,,", 100,
         Kind::Satisfiable,
         {{0, 1}, {2, 1}, {4, 1}, {6, 1}, {8, 1}, {10, 1}, {12, 1}, {14, 1}, {16, 1}, {18, 1}, {20, 1}, {22, 1},
          {24, 1}, {26, 1}, {28, 1}, {30, 1}}},
        {"bytes=0-0,2-2,4-4,6-6,8-8,10-10,12-12,14-14,16-16,18-18,20-20,22-22,24-24,26-26,28-28,30-30,32-32", 100,
         Kind::Ignore, {}},
        {"bytes=0-0,1-1,2-2,3-3,4-4,5-5,6-6,7-7,8-8,9-9,10-10,11-11,12-12,13-13,14-14,15-15,16-16", 100,
         Kind::Ignore, {}},  // counted as listed, before any merging
        // Ignored: absent, other units, not well-formed.
        {"", 10, Kind::Ignore, {}},
        {"items=0-1", 10, Kind::Ignore, {}},
        {"bytes 0-1", 10, Kind::Ignore, {}},
        {"bytes=", 10, Kind::Ignore, {}},
        {"bytes=,", 10, Kind::Ignore, {}},
        {"bytes=5-1", 10, Kind::Ignore, {}},
        {"bytes=a-b", 10, Kind::Ignore, {}},
        {"bytes=1-2x", 10, Kind::Ignore, {}},
        {"bytes=-", 10, Kind::Ignore, {}},
        {"bytes=+1-2", 10, Kind::Ignore, {}},
        {"bytes=0-1,x", 10, Kind::Ignore, {}},  // one bad element spoils the whole header
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("Range: ") + c.header + " size " + std::to_string(c.size));
        const HttpRangeSet got = httpParseRange(c.header, c.size);
        EXPECT_EQ(kindName(got.kind), kindName(c.kind));
        // The vectors are compared element by element, so the order of the spans is checked too,
        // and the ignored and unsatisfiable rows must leave none behind.
        EXPECT_EQ(got.spans, c.spans);
    }
}

TEST(HttpDate, FormatsAndParsesTheThreeForms) {
    // The number is seconds since the start of 1970, in UTC. The same instant serves as the file's
    // modification time in the plan tests below.
    EXPECT_EQ(httpFormatDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(httpFormatDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
    // 2000 is a leap year because it divides by 400, the exception to the rule that full centuries
    // are not.
    EXPECT_EQ(httpFormatDate(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");

    struct Case {
        const char* text;
        std::optional<std::int64_t> want;
    };
    // The first three rows are one instant in the three forms HTTP knows. The third pads a
    // one-digit day with a blank, while the first needs two digits, so "6 Nov" is refused.
    // Two-digit years split at 70: 94 is 1994 and 15 is 2015.
    const std::vector<Case> cases = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
        {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
        {"Sun Nov  6 08:49:37 1994", 784111777},
        {"Tue, 29 Feb 2000 00:00:00 GMT", 951782400},
        {"Thursday, 01-Jan-15 00:00:00 GMT", 1420070400},  // a two-digit year below 70 is this century
        {"Mon, 30 Feb 2015 00:00:00 GMT", std::nullopt},  // no such day
        {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 GMT trailing", std::nullopt},
        {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
        {"yesterday", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(httpParseDate(c.text), c.want);
    }
    // Formatting and parsing must undo each other. The last value is the final second of 2099,
    // past what a signed 32-bit count of seconds can hold.
    for (std::int64_t t : {0LL, 784111777LL, 1700000000LL, 4102444799LL}) {
        EXPECT_EQ(httpParseDate(httpFormatDate(t)), t) << t;
    }
}

TEST(HttpETag, StrongAndWeakComparison) {
    struct Case {
        const char* list;
        const char* etag;
        // Strong comparison needs both tags to be free of the W/ prefix. Weak comparison ignores
        // the prefix and looks only at the quoted part.
        bool strong;
        bool want;
    };
    // An empty etag stands for a file that has none: no listed tag matches it, but "*" does. In
    // the last row the text after "x" breaks the list, so the "a" behind it is never reached,
    // although it would match.
    const std::vector<Case> cases = {
        {"\"a\"", "\"a\"", true, true},
        {"\"a\"", "\"b\"", true, false},
        {"\"x\", \"a\"", "\"a\"", true, true},
        {"W/\"a\"", "\"a\"", true, false},  // a weak tag never matches strongly
        {"W/\"a\"", "\"a\"", false, true},
        {"\"a\"", "W/\"a\"", false, true},
        {"\"a\"", "W/\"a\"", true, false},
        {"*", "\"a\"", true, true},
        {"*", "", false, true},  // "*" asks whether the file exists at all
        {"\"a\"", "", false, false},
        {"a", "\"a\"", false, false},           // unquoted: not an entity tag
        {"\"x\" junk, \"a\"", "\"a\"", false, false},  // matching stops where the list stops being well-formed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.list) + " vs " + c.etag + (c.strong ? " strong" : " weak"));
        EXPECT_EQ(httpETagListMatches(c.list, c.etag, c.strong), c.want);
    }
}

class HttpFilePlanTest : public ::testing::Test {
protected:
    HttpFilePlanTest() {
        // The alphabet repeats every 26 bytes, so the content tells its offset: byte 10 is 'K' and
        // byte 95 is 'R'. A span that starts in the wrong place shows up in the rendered body.
        for (int i = 0; i < 100; ++i) file.push_back(static_cast<char>('A' + i % 26));
        // Taken from the string itself, so that render never reads past its end. A test that
        // changes info.size gives up that match.
        info.size = file.size();
        info.modified = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
        // The quotes are part of the tag, as they are in the header.
        info.etag = "\"v1\"";
        info.contentType = "audio/mpeg";
    }
    std::string file;
    // Tests change this freely; each one gets its own fixture, so nothing carries over to the
    // next.
    HttpFileInfo info;
};

TEST_F(HttpFilePlanTest, WholeFile) {
    // An empty request acts as a GET with no range and no conditions. "B" is the multipart
    // boundary, which only an answer with several parts uses.
    const HttpFilePlan plan = httpFilePlan({}, info, "B");
    EXPECT_EQ(plan.status, 200);
    EXPECT_TRUE(plan.sendBody);
    EXPECT_EQ(header(plan, "Accept-Ranges"), "bytes");
    EXPECT_EQ(header(plan, "Content-Length"), "100");
    EXPECT_EQ(header(plan, "Content-Type"), "audio/mpeg");
    EXPECT_EQ(header(plan, "Last-Modified"), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(header(plan, "ETag"), "\"v1\"");
    EXPECT_EQ(render(plan, file), file);
}

TEST_F(HttpFilePlanTest, HeadSendsTheSameHeadersWithoutBody) {
    HttpFileRequest request;
    request.method = "HEAD";
    request.range = "bytes=10-19";
    const HttpFilePlan plan = httpFilePlan(request, info, "B");
    // HEAD takes the range into account just as GET does: status, length and Content-Range
    // describe the ten bytes that a GET would have sent. Only sendBody differs.
    EXPECT_EQ(plan.status, 206);
    EXPECT_FALSE(plan.sendBody);
    EXPECT_EQ(header(plan, "Content-Length"), "10");
    EXPECT_EQ(header(plan, "Content-Range"), "bytes 10-19/100");
}

TEST_F(HttpFilePlanTest, SingleRange) {
    HttpFileRequest request;
    request.range = "bytes=-5";
    const HttpFilePlan plan = httpFilePlan(request, info, "B");
    EXPECT_EQ(plan.status, 206);
    // The last five of 100 bytes start at 100 - 5 = 95, and the header names the last byte itself,
    // 99, not the one after it.
    EXPECT_EQ(header(plan, "Content-Range"), "bytes 95-99/100");
    EXPECT_EQ(header(plan, "Content-Type"), "audio/mpeg");
    EXPECT_EQ(render(plan, file), file.substr(95));
    EXPECT_EQ(header(plan, "Content-Length"), "5");
}

TEST_F(HttpFilePlanTest, SeveralRangesAreMultipart) {
    HttpFileRequest request;
    request.range = "bytes=0-2,10-11";
    const HttpFilePlan plan = httpFilePlan(request, info, "XYZ");
    EXPECT_EQ(plan.status, 206);
    EXPECT_EQ(header(plan, "Content-Type"), "multipart/byteranges; boundary=XYZ");
    // With several parts each one states its own range, so the answer as a whole has no
    // Content-Range.
    EXPECT_EQ(header(plan, "Content-Range"), "<none>");
    // The first delimiter has no line break before it, the later ones do, and the closing one ends
    // in "--". Bytes 0-2 are "ABC" and bytes 10-11 are "KL".
    const std::string want =
        "--XYZ\r\nContent-Type: audio/mpeg\r\nContent-Range: bytes 0-2/100\r\n\r\nABC"
        "\r\n--XYZ\r\nContent-Type: audio/mpeg\r\nContent-Range: bytes 10-11/100\r\n\r\nKL"
        "\r\n--XYZ--\r\n";
    EXPECT_EQ(render(plan, file), want);
    // The length covers the delimiters and part headers as well as the five file bytes.
    EXPECT_EQ(header(plan, "Content-Length"), std::to_string(want.size()));
}

// What the answer costs is bounded by the file: many ranges, repeated ranges and lengths near 64 bits.
TEST_F(HttpFilePlanTest, AnswerSizeIsBounded) {
    // The largest size the type can express. Its last byte has the number kTop - 1, which is why
    // the expected range ends in ...614 and the total in ...615.
    constexpr std::uint64_t kTop = std::numeric_limits<std::uint64_t>::max();
    std::string hundred = "bytes=";
    // Takes the even offsets 0 to 198. The one-byte gaps keep the ranges from being merged, and a
    // size of 200 makes all of them satisfiable, so it is their number alone that decides.
    for (int i = 0; i < 100; ++i) hundred += (i ? "," : "") + std::to_string(i * 2) + "-" + std::to_string(i * 2);
    std::string sixteen = "bytes=";
    // Offsets 0, 3, 6 up to 45: sixteen ranges, exactly the number still served, none touching
    // another and all inside the 100-byte file.
    for (int i = 0; i < 16; ++i) sixteen += (i ? "," : "") + std::to_string(i * 3) + "-" + std::to_string(i * 3);
    struct Case {
        const char* name;
        std::string range;
        std::uint64_t size;
        int status;
        std::string contentLength;
        std::string contentRange;
    };
    // A hundred ranges exceed the limit of sixteen, so the header is ignored and the status is
    // 200. In the last row the parts hold 1 and kTop - 2 bytes, which leaves room for a single
    // byte of framing below 2^64, so the plan falls back to the whole file.
    const std::vector<Case> cases = {
        {"100 one-byte ranges: the whole file", hundred, 200, 200, "200", "<none>"},
        {"the file twice: once", "bytes=0-,0-", 100, 206, "100", "bytes 0-99/100"},
        {"the file twice on a huge size", "bytes=0-,0-", kTop, 206, std::to_string(kTop),
         "bytes 0-18446744073709551614/18446744073709551615"},
        {"the file twice on 2^63", "bytes=0-,0-", 9223372036854775808u, 206, "9223372036854775808",
         "bytes 0-9223372036854775807/9223372036854775808"},
        // Two parts whose bytes alone nearly fill 64 bits: with their part headers the length would wrap.
        {"multipart past 64 bits: the whole file", "bytes=0-0,2-", kTop, 200, std::to_string(kTop), "<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpFileRequest request;
        request.range = c.range;
        // The string `file` no longer matches this size, so the loop checks headers and lengths
        // but renders nothing.
        info.size = c.size;
        const HttpFilePlan plan = httpFilePlan(request, info, "B");
        EXPECT_EQ(plan.status, c.status);
        EXPECT_EQ(header(plan, "Content-Length"), c.contentLength);
        EXPECT_EQ(header(plan, "Content-Range"), c.contentRange);
        // The length worked out from the plan has to agree with the header the client is told.
        EXPECT_EQ(std::to_string(plan.contentLength()), c.contentLength);
    }

    // Sixteen separate one-byte ranges: a multipart answer of sixteen parts, each a few dozen bytes.
    HttpFileRequest request;
    request.range = sixteen;
    // Puts the real size back after the loop, because the body is rendered from here on.
    info.size = file.size();
    const HttpFilePlan plan = httpFilePlan(request, info, "B");
    EXPECT_EQ(plan.status, 206);
    const std::string body = render(plan, file);
    std::size_t parts = 0;
    // Each part carries one Content-Range line, so counting them counts the parts. Searching on
    // from at + 1 keeps find from returning the same hit forever.
    for (std::size_t at = body.find("Content-Range: "); at != std::string::npos; at = body.find("Content-Range: ", at + 1)) {
        ++parts;
    }
    EXPECT_EQ(parts, 16u);
    // With this short boundary a part takes at most 68 bytes including its single file byte, so
    // sixteen parts and the closing line stay well below 1600.
    EXPECT_LT(body.size(), 16u * 100);
    EXPECT_EQ(header(plan, "Content-Length"), std::to_string(body.size()));
}

TEST_F(HttpFilePlanTest, UnsatisfiableRange) {
    HttpFileRequest request;
    // Bytes are numbered from 0 to 99, so 100 is the first offset that does not exist.
    request.range = "bytes=100-";
    const HttpFilePlan plan = httpFilePlan(request, info, "B");
    EXPECT_EQ(plan.status, 416);
    // The star stands in for a range, and the total after it tells the client which offsets would
    // have worked.
    EXPECT_EQ(header(plan, "Content-Range"), "bytes */100");
    // The body is now a short message and not the file, so the file's own audio type must not be
    // sent with it.
    EXPECT_EQ(header(plan, "Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(header(plan, "X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(render(plan, file), "range not satisfiable\n");
}

TEST_F(HttpFilePlanTest, RangesApplyToGetAndHeadOnly) {
    HttpFileRequest request;
    request.method = "POST";
    request.range = "bytes=0-1";
    const HttpFilePlan plan = httpFilePlan(request, info, "B");
    // For a POST the range is passed over as if it were absent, giving the whole file and not an
    // error.
    EXPECT_EQ(plan.status, 200);
    EXPECT_EQ(render(plan, file), file);
}

TEST_F(HttpFilePlanTest, Conditionals) {
    // The three dates are one day before the file's modification time, exactly at it, and one day
    // after it.
    const std::string before = "Sat, 05 Nov 1994 08:49:37 GMT";
    const std::string same = "Sun, 06 Nov 1994 08:49:37 GMT";
    const std::string after = "Mon, 07 Nov 1994 08:49:37 GMT";
    struct Case {
        const char* name;
        HttpFileRequest request;
        int status;
    };
    // Builds a request from the defaults and lets the given function change it, so each row shows
    // only the fields that matter to it.
    auto req = [](auto&& set) {
        HttpFileRequest r;
        set(r);
        return r;
    };
    // If-Match outranks If-Unmodified-Since, and If-None-Match outranks If-Modified-Since. A match
    // on If-None-Match gives 304 for a GET but 412 for a POST. Only after these does the range
    // count, and If-Range keeps it only for a strong tag match or the exact date. In the last row
    // "bytes=500-" alone would give 416, but the failed If-Range drops the range, so the answer is
    // 200.
    const std::vector<Case> cases = {
        {"If-Match equal", req([](auto& r) { r.ifMatch = "\"v1\""; }), 200},
        {"If-Match other", req([](auto& r) { r.ifMatch = "\"v0\""; }), 412},
        {"If-Match weak", req([](auto& r) { r.ifMatch = "W/\"v1\""; }), 412},
        {"If-Match star", req([](auto& r) { r.ifMatch = "*"; }), 200},
        {"If-Unmodified-Since before", req([&](auto& r) { r.ifUnmodifiedSince = before; }), 412},
        {"If-Unmodified-Since same", req([&](auto& r) { r.ifUnmodifiedSince = same; }), 200},
        {"If-Unmodified-Since invalid date ignored", req([](auto& r) { r.ifUnmodifiedSince = "soon"; }), 200},
        {"If-Match wins over If-Unmodified-Since",
         req([&](auto& r) { r.ifMatch = "\"v1\""; r.ifUnmodifiedSince = before; }), 200},
        {"If-None-Match equal", req([](auto& r) { r.ifNoneMatch = "\"v1\""; }), 304},
        {"If-None-Match weak equal", req([](auto& r) { r.ifNoneMatch = "W/\"v1\""; }), 304},
        {"If-None-Match other", req([](auto& r) { r.ifNoneMatch = "\"v0\""; }), 200},
        {"If-None-Match star", req([](auto& r) { r.ifNoneMatch = "*"; }), 304},
        {"If-None-Match on POST", req([](auto& r) { r.method = "POST"; r.ifNoneMatch = "\"v1\""; }), 412},
        {"If-Modified-Since same", req([&](auto& r) { r.ifModifiedSince = same; }), 304},
        {"If-Modified-Since after", req([&](auto& r) { r.ifModifiedSince = after; }), 304},
        {"If-Modified-Since before", req([&](auto& r) { r.ifModifiedSince = before; }), 200},
        {"If-Modified-Since invalid date ignored", req([](auto& r) { r.ifModifiedSince = "x"; }), 200},
        {"If-None-Match wins over If-Modified-Since",
         req([&](auto& r) { r.ifNoneMatch = "\"v0\""; r.ifModifiedSince = after; }), 200},
        {"If-Modified-Since on POST ignored", req([&](auto& r) { r.method = "POST"; r.ifModifiedSince = after; }), 200},
        {"304 beats a range", req([](auto& r) { r.ifNoneMatch = "\"v1\""; r.range = "bytes=0-1"; }), 304},
        {"412 beats a range", req([](auto& r) { r.ifMatch = "\"v0\""; r.range = "bytes=0-1"; }), 412},
        {"If-Range etag equal", req([](auto& r) { r.range = "bytes=0-1"; r.ifRange = "\"v1\""; }), 206},
        {"If-Range etag other", req([](auto& r) { r.range = "bytes=0-1"; r.ifRange = "\"v0\""; }), 200},
        {"If-Range weak etag", req([](auto& r) { r.range = "bytes=0-1"; r.ifRange = "W/\"v1\""; }), 200},
        {"If-Range date equal", req([&](auto& r) { r.range = "bytes=0-1"; r.ifRange = same; }), 206},
        {"If-Range date later", req([&](auto& r) { r.range = "bytes=0-1"; r.ifRange = after; }), 200},
        {"If-Range garbage", req([](auto& r) { r.range = "bytes=0-1"; r.ifRange = "nonsense"; }), 200},
        {"If-Range guards 416 too", req([](auto& r) { r.range = "bytes=500-"; r.ifRange = "\"v0\""; }), 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpFilePlan plan = httpFilePlan(c.request, info, "B");
        EXPECT_EQ(plan.status, c.status);
        EXPECT_EQ(std::to_string(plan.contentLength()), c.status == 304 ? "0" : header(plan, "Content-Length"));
        if (c.status == 304) {
            EXPECT_FALSE(plan.sendBody);
            EXPECT_EQ(header(plan, "ETag"), "\"v1\"");
            EXPECT_EQ(header(plan, "Content-Length"), "<none>");
        }
        if (c.status == 200) {
            // Also covers the rows where If-Range failed: the client must then get the complete
            // file, not the part it asked for.
            EXPECT_EQ(render(plan, file), file);
        }
    }
}

TEST_F(HttpFilePlanTest, WithoutValidators) {
    // No entity tag and no modification time: no Last-Modified, date conditions ignored, a tag never matches
    // except "*", and a 304 carries nothing but itself.
    info.etag.clear();
    // The time is optional, and empty means unknown. That is different from 0, which is a valid
    // date in 1970.
    info.modified.reset();
    HttpFileRequest request;
    request.ifModifiedSince = "Mon, 07 Nov 1994 08:49:37 GMT";
    HttpFilePlan plan = httpFilePlan(request, info, "B");
    EXPECT_EQ(plan.status, 200);
    EXPECT_EQ(header(plan, "Last-Modified"), "<none>");
    EXPECT_EQ(header(plan, "ETag"), "<none>");

    // Starts again from an empty request, so the condition of the previous step cannot affect this
    // one.
    request = {};
    request.ifMatch = "\"v1\"";
    // The client insists on a certain tag and the file has none, so the condition fails.
    EXPECT_EQ(httpFilePlan(request, info, "B").status, 412);

    request = {};
    request.ifNoneMatch = "*";
    plan = httpFilePlan(request, info, "B");
    // "*" matches any file that exists, so it needs no tag.
    EXPECT_EQ(plan.status, 304);
    EXPECT_TRUE(plan.headers.empty());
}

TEST_F(HttpFilePlanTest, NotModifiedWithoutETagRepeatsLastModified) {
    info.etag.clear();
    HttpFileRequest request;
    request.ifModifiedSince = "Sun, 06 Nov 1994 08:49:37 GMT";
    const HttpFilePlan plan = httpFilePlan(request, info, "B");
    EXPECT_EQ(plan.status, 304);
    // Without a tag the date is the only validator left, so the 304 has to carry it.
    EXPECT_EQ(header(plan, "Last-Modified"), "Sun, 06 Nov 1994 08:49:37 GMT");
}

TEST_F(HttpFilePlanTest, EmptyFileAndEmptyContentType) {
    info.size = 0;
    info.contentType.clear();
    const HttpFilePlan plan = httpFilePlan({}, info, "B");
    EXPECT_EQ(plan.status, 200);
    EXPECT_EQ(header(plan, "Content-Length"), "0");
    EXPECT_EQ(header(plan, "Content-Type"), "<none>");
    // A size of 0 gives no pieces at all, not a span of length 0. Without a range it is an
    // ordinary 200, and an unknown content type is left out, not sent empty.
    EXPECT_TRUE(plan.body.empty());
}

TEST(HttpFileHelpers, BoundaryAndETag) {
    const std::string a = httpRandomBoundary();
    const std::string b = httpRandomBoundary();
    EXPECT_EQ(a.size(), 32u);
    // Two calls in a row must differ. With 32 random hex digits, a chance repeat is too unlikely
    // to upset the test.
    EXPECT_NE(a, b);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);

    // Both numbers are written in hex with the second argument first: 100 is 0x64, so (100, 5)
    // gives 5-64. The quotes are included, so the result can be used as a header value directly.
    EXPECT_EQ(httpFileETag(100, 5), "\"5-64\"");
    // A change in either argument alone has to give a new tag, or a client could go on using a
    // stale copy.
    EXPECT_NE(httpFileETag(100, 5), httpFileETag(100, 6));
    EXPECT_NE(httpFileETag(100, 5), httpFileETag(101, 5));
}

}  // namespace
