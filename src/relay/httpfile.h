// Standard file serving as pure functions: byte ranges, conditional requests, HTTP dates and the
// multipart/byteranges framing. A server asks httpFilePlan for the whole answer (status, header fields and
// a list of body pieces, each either literal text or a span of the file) and then streams that plan; the
// relay and the demo music service share it. Nothing here touches the network or the disk, and nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

// A run of bytes of a file: `length` bytes from `offset`.
struct HttpByteSpan {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    bool operator==(const HttpByteSpan&) const = default;
};

// A "Range" header read against a file of known size.
struct HttpRangeSet {
    enum class Kind {
        Ignore,         // absent, another unit, or not well-formed: serve the whole file
        Satisfiable,    // `spans` holds the satisfiable ranges in the order asked
        Unsatisfiable,  // well-formed, but no range overlaps the file: 416
    };
    Kind kind = Kind::Ignore;
    std::vector<HttpByteSpan> spans;
};

// Most ranges one request may list; a longer list is ignored (the whole file is served), since no player
// needs more and each part costs a part header.
constexpr std::size_t kHttpMaxRanges = 16;

// Reads a "Range" header ("bytes=0-99,200-,-50"; the unit without regard to letter case, blanks around the
// commas and empty list elements allowed). Ranges that start past the end are dropped; ends past the end
// are cut to it; a suffix range longer than the file means the whole file. Ranges that overlap or touch are
// merged into one, in the place of the first of them, so no byte is sent twice; the others keep the order
// asked. More than kHttpMaxRanges ranges: ignored.
HttpRangeSet httpParseRange(std::string_view header, std::uint64_t size);

// "Sun, 06 Nov 1994 08:49:37 GMT" for seconds since the Unix epoch.
std::string httpFormatDate(std::int64_t unixSeconds);
// Reads the three date forms HTTP allows (IMF-fixdate, the obsolete RFC 850 and asctime forms); nullopt when
// the text is none of them or names an impossible date.
std::optional<std::int64_t> httpParseDate(std::string_view text);

// Entity-tag comparison over a list field such as If-Match ("*", or tags separated by commas). `strong`
// asks for the strong comparison (If-Match, If-Range), otherwise the weak one (If-None-Match). A list that is
// not well-formed matches only up to where it stops being so.
bool httpETagListMatches(std::string_view list, std::string_view etag, bool strong);

// What a file answer needs to know about the request. Empty views mean the header was absent.
struct HttpFileRequest {
    std::string_view method = "GET";
    std::string_view range;
    std::string_view ifMatch;
    std::string_view ifNoneMatch;
    std::string_view ifModifiedSince;
    std::string_view ifUnmodifiedSince;
    std::string_view ifRange;
};

// What a file answer needs to know about the file.
struct HttpFileInfo {
    std::uint64_t size = 0;
    std::optional<std::int64_t> modified;  // seconds since the epoch; none: no Last-Modified, no date checks
    std::string etag;                      // with its quotes ("\"abc\"" or "W/\"abc\""); empty: none
    std::string contentType;               // kept as given; empty: no Content-Type for the file's bytes
};

// One piece of an answer's body: literal bytes, or a span of the file to copy from disk.
using HttpBodyPiece = std::variant<std::string, HttpByteSpan>;

// The whole answer to send.
struct HttpFilePlan {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // Content-Length included, in sending order
    std::vector<HttpBodyPiece> body;                           // what a GET sends; sum = Content-Length
    bool sendBody = true;  // false for HEAD and for 304: send the headers only
    std::uint64_t contentLength() const;
};

// The answer to `request` for a file described by `info`. The conditional headers are checked in the
// standard order (If-Match, If-Unmodified-Since, If-None-Match, If-Modified-Since) and give 412 or 304;
// If-Range decides whether a Range still applies; then 200, 206 (one range, with Content-Range), 206
// multipart/byteranges (several ranges, parts separated by `boundary`) or 416 ("Content-Range: bytes */size").
// Ranges apply to GET and HEAD only; a multipart answer whose length would not fit in 64 bits is a 200. Error answers (412, 416) carry a short text body with
// "Content-Type: text/plain; charset=utf-8" and "X-Content-Type-Options: nosniff".
HttpFilePlan httpFilePlan(const HttpFileRequest& request, const HttpFileInfo& info, std::string_view boundary);

// A short text answer in the error form servers share: the status, "Content-Type: text/plain;
// charset=utf-8", "X-Content-Type-Options: nosniff" and the message followed by one line feed.
HttpFilePlan httpTextPlan(int status, std::string_view message, bool sendBody = true);

// A fresh random boundary for multipart answers (hex text, 32 characters).
std::string httpRandomBoundary();

// A strong entity tag derived from a file's size and modification time in nanoseconds, which changes
// whenever the file is rewritten or replaced.
std::string httpFileETag(std::uint64_t size, std::int64_t modifiedNanoseconds);
