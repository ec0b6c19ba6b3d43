// The file-serving plan. The input is lines: the file's size, its modification time (seconds, or empty for
// none), its entity tag, the method, then the Range, If-Match, If-None-Match, If-Modified-Since,
// If-Unmodified-Since and If-Range fields (empty for absent). Whatever they hold, every span lies inside the
// file, ranges never add up to more than the file, Content-Length is the body's exact size with nothing
// wrapped around, and the date and entity-tag helpers agree with themselves.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzzsupport.h"
#include "httpfile.h"

namespace {

using Wide = unsigned __int128;

std::vector<std::string_view> lines(std::string_view text, std::size_t count) {
    std::vector<std::string_view> out;
    while (out.size() + 1 < count) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) break;
        out.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    out.push_back(text);
    out.resize(count);
    return out;
}

// The digits of `s` as a number, saturating at `most`.
std::uint64_t number(std::string_view s, std::uint64_t most) {
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') continue;
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        v = v > (most - d) / 10 ? most : v * 10 + d;
    }
    return v;
}

std::string spanText(const HttpByteSpan& s) { return std::to_string(s.offset) + "+" + std::to_string(s.length); }

void checkSpansInside(const std::vector<HttpByteSpan>& spans, std::uint64_t size, const std::string& context) {
    Wide total = 0;
    for (const HttpByteSpan& s : spans) {
        FUZZ_CHECK(s.length > 0, "empty span " + spanText(s) + " " + context);
        FUZZ_CHECK(static_cast<Wide>(s.offset) + s.length <= size,
                   "span " + spanText(s) + " outside a file of " + std::to_string(size) + " " + context);
        total += s.length;
    }
    FUZZ_CHECK(total <= size, "ranges add up to more than the file of " + std::to_string(size) + " " + context);
}

std::string header(const HttpFilePlan& plan, std::string_view name, int* count = nullptr) {
    std::string value;
    int n = 0;
    for (const auto& [k, v] : plan.headers) {
        if (k == name) {
            value = v;
            ++n;
        }
    }
    if (count != nullptr) *count = n;
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string_view> f = lines(input, 10);

    HttpFileInfo info;
    // Size and modification time come from the file system: any size a file's length (off_t) holds, and a
    // time within the years an HTTP date can name.
    info.size = number(f[0], INT64_MAX);
    if (!f[1].empty()) info.modified = static_cast<std::int64_t>(number(f[1], UINT64_MAX) % 253402300800ULL);
    info.etag = std::string(f[2]);
    info.contentType = "audio/mpeg";
    HttpFileRequest request;
    request.method = f[3].empty() ? std::string_view("GET") : f[3];
    request.range = f[4];
    request.ifMatch = f[5];
    request.ifNoneMatch = f[6];
    request.ifModifiedSince = f[7];
    request.ifUnmodifiedSince = f[8];
    request.ifRange = f[9];
    const std::string context = "for Range \"" + std::string(f[4]) + "\"";

    // The Range field alone.
    const HttpRangeSet ranges = httpParseRange(request.range, info.size);
    if (ranges.kind == HttpRangeSet::Kind::Satisfiable) {
        FUZZ_CHECK(!ranges.spans.empty(), "satisfiable without a range " + context);
        checkSpansInside(ranges.spans, info.size, context);
    } else {
        FUZZ_CHECK(ranges.spans.empty(), "spans kept for a range set that is not served " + context);
    }

    // The whole answer.
    const HttpFilePlan plan = httpFilePlan(request, info, "BOUNDARY");
    const int s = plan.status;
    FUZZ_CHECK(s == 200 || s == 206 || s == 304 || s == 412 || s == 416, "status " + std::to_string(s));
    Wide body = 0;
    std::vector<HttpByteSpan> spans;
    for (const HttpBodyPiece& piece : plan.body) {
        if (const auto* span = std::get_if<HttpByteSpan>(&piece)) {
            spans.push_back(*span);
            body += span->length;
        } else {
            body += std::get<std::string>(piece).size();
        }
    }
    int lengths = 0;
    const std::string length = header(plan, "Content-Length", &lengths);
    if (s == 304) {
        FUZZ_CHECK(lengths == 0 && plan.body.empty() && !plan.sendBody, "a 304 with a body");
    } else {
        FUZZ_CHECK(lengths == 1, std::to_string(lengths) + " Content-Length fields");
        FUZZ_CHECK(body <= UINT64_MAX && std::to_string(static_cast<std::uint64_t>(body)) == length &&
                       plan.contentLength() == body,
                   "Content-Length " + length + " for a body of another size " + context);
    }
    if (s == 200) {
        FUZZ_CHECK(spans.size() == (info.size > 0 ? 1u : 0u), "a 200 that is not the whole file");
        if (!spans.empty()) FUZZ_CHECK(spans[0].offset == 0 && spans[0].length == info.size, "a 200 that is not the whole file");
    }
    if (s == 206) {
        FUZZ_CHECK(!spans.empty(), "a 206 without a range");
        checkSpansInside(spans, info.size, context);
        if (spans.size() == 1) {
            const HttpByteSpan& one = spans[0];
            FUZZ_CHECK(header(plan, "Content-Range") == "bytes " + std::to_string(one.offset) + "-" +
                                                           std::to_string(one.offset + one.length - 1) + "/" +
                                                           std::to_string(info.size),
                       "Content-Range " + header(plan, "Content-Range") + " for " + spanText(one));
        }
    }
    if (s == 416) FUZZ_CHECK(header(plan, "Content-Range") == "bytes */" + std::to_string(info.size), context);
    if (request.method == "HEAD") FUZZ_CHECK(!plan.sendBody, "a body for HEAD");

    // Dates read back from their own form; a strong entity-tag match is also a weak one.
    for (std::string_view field : {request.ifModifiedSince, request.ifUnmodifiedSince, request.ifRange}) {
        if (auto date = httpParseDate(field); date && *date >= 0 && *date < 253402300800LL) {
            const std::string formatted = httpFormatDate(*date);
            FUZZ_CHECK(httpParseDate(formatted) == date, std::string(field) + " came back from " + formatted);
        }
    }
    for (std::string_view list : {request.ifMatch, request.ifNoneMatch, request.ifRange}) {
        if (httpETagListMatches(list, info.etag, true)) {
            FUZZ_CHECK(httpETagListMatches(list, info.etag, false), "strong match but no weak match");
        }
    }
    return 0;
}
