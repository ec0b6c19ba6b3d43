// Standard file serving as pure functions: ranges, conditionals, dates and multipart framing.
#include "httpfile.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <limits>
#include <random>

#include "text.h"

namespace {

// Works out the answer to a request for a file without touching the file itself. httpFilePlan
// first checks the request's conditions against the file's tag and time, then resolves the byte
// ranges, and returns a status, headers and a body made of literal text and spans of the file.
// Because the body is only described, its length is known before any of it is read. The parsers
// beneath give nullopt for malformed text and leave the consequence to their caller: a malformed
// range set, for instance, is ignored as a whole. Between calls only the random generator of
// httpRandomBoundary is kept, one per thread.
constexpr std::uint64_t kNoNumber = std::numeric_limits<std::uint64_t>::max();

// Space and tab are the optional white space of HTTP header values; a line break is not trimmed.
bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}


bool isDigit(char c) { return c >= '0' && c <= '9'; }

// All of `s` as a decimal number, saturating at kNoNumber - 1 (a position past any real file);
// nullopt when `s` is empty or holds anything but digits.
std::optional<std::uint64_t> parseDecimal(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : s) {
        if (!isDigit(c)) return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // The limit is rearranged so that the test itself cannot overflow. Once saturated, the
        // value stays so for the digits that follow, but the loop goes on so that a later
        // non-digit still rejects the text.
        if (value > (kNoNumber - 1 - digit) / 10) {
            // One below kNoNumber, because kNoNumber itself marks a range without an end.
            value = kNoNumber - 1;
        } else {
            value = value * 10 + digit;
        }
    }
    return value;
}

// One element of a range set: [first, last] with last == kNoNumber for "first-", or a suffix length.
struct RangeSpec {
    // For a suffix, `last` holds the number of bytes wanted from the end and `first` is not used.
    bool suffix = false;
    std::uint64_t first = 0;
    std::uint64_t last = kNoNumber;
};

// "500-" gives first 500 and an open end, "-500" a suffix of 500. A lone "-", "5-3", "1-2-3" and
// blanks around the dash are malformed. Whether the range fits the file is left to httpParseRange.
std::optional<RangeSpec> parseRangeSpec(std::string_view s) {
    const std::size_t dash = s.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const std::string_view before = s.substr(0, dash);
    const std::string_view after = s.substr(dash + 1);
    RangeSpec rangeItem;
    if (before.empty()) {
        auto length = parseDecimal(after);
        // "-0" passes here: it is well-formed, though httpParseRange finds no byte for it.
        if (!length) return std::nullopt;
        rangeItem.suffix = true;
        rangeItem.last = *length;
        return rangeItem;
    }
    auto first = parseDecimal(before);
    if (!first) return std::nullopt;
    rangeItem.first = *first;
    if (!after.empty()) {
        auto last = parseDecimal(after);
        if (!last || *last < *first) return std::nullopt;
        rangeItem.last = *last;
    }
    return rangeItem;
}

// An entity tag at the front of `s`: {weak, opaque tag with quotes, rest}; nullopt when malformed.
struct ScannedTag {
    bool weak = false;
    std::string_view opaque;
    std::string_view rest;
};

// Reads one tag and hands back what follows, so that a list can be walked. `W/"a1", "b"` gives
// weak, the opaque part "a1" with its quotes, and `, "b"` as the rest. A backslash is an ordinary
// character, not an escape.
std::optional<ScannedTag> scanETag(std::string_view s) {
    ScannedTag tag;
    if (s.substr(0, 2) == "W/") {
        tag.weak = true;
        s.remove_prefix(2);
    }
    if (s.size() < 2 || s.front() != '"') return std::nullopt;
    for (std::size_t i = 1; i < s.size(); ++i) {
        // Unsigned, since bytes from 0x80 up are allowed and would be negative in a signed char.
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '"') {
            tag.opaque = s.substr(0, i + 1);
            tag.rest = s.substr(i + 1);
            return tag;
        }
        // etagc: "!" / %x23-7E / obs-text
        if (!(c == 0x21 || (c >= 0x23 && c <= 0x7E) || c >= 0x80)) return std::nullopt;
    }
    return std::nullopt;
}

// The order matters: httpFormatDate indexes this by weekday with Sunday as 0, and the months by
// number less one.
const std::array<const char*, 7> kShortDays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const std::array<const char*, 7> kLongDays{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                           "Thursday", "Friday", "Saturday"};
const std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A tiny cursor over date text.
struct DateCursor {
    // What is still to be read. A successful reader takes its match off the front; timeOfDay can
    // fail half way, so httpParseDate starts a new cursor for each format.
    std::string_view s;

    // Exact in case, unlike name() below.
    bool literal(std::string_view lit) {
        if (s.substr(0, lit.size()) != lit) return false;
        s.remove_prefix(lit.size());
        return true;
    }
    // Exactly `n` digits.
    std::optional<int> digits(std::size_t n) {
        if (s.size() < n) return std::nullopt;
        int value = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (!isDigit(s[i])) return std::nullopt;
            value = value * 10 + (s[i] - '0');
        }
        s.remove_prefix(n);
        return value;
    }
    // Gives the index of the first entry that starts the text. "Sunday" therefore matches "Sun"
    // among the short names, and it is the literal after it that turns the format down.
    template <std::size_t N>
    std::optional<int> name(const std::array<const char*, N>& names) {
        for (std::size_t i = 0; i < N; ++i) {
            const std::string_view candidate = names[i];
            if (s.size() >= candidate.size() && equalsIgnoreAsciiCase(s.substr(0, candidate.size()), candidate)) {
                s.remove_prefix(candidate.size());
                return static_cast<int>(i);
            }
        }
        return std::nullopt;
    }
    // "hh:mm:ss" as seconds of the day.
    std::optional<int> timeOfDay() {
        auto h = digits(2);
        if (!h || !literal(":")) return std::nullopt;
        auto m = digits(2);
        if (!m || !literal(":")) return std::nullopt;
        auto sec = digits(2);
        // A leap second, written as 60, is refused.
        if (!sec || *h > 23 || *m > 59 || *sec > 59) return std::nullopt;
        return *h * 3600 + *m * 60 + *sec;
    }
};

// `month0` counts from 0, as DateCursor::name returns it. The weekday written in a date is not
// compared with the day it names.
std::optional<std::int64_t> civilToUnix(int year, int month0, int day, int secondsOfDay) {
    using namespace std::chrono;
    const year_month_day ymd{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month0 + 1)},
                             std::chrono::day{static_cast<unsigned>(day)}};
    // Rejects days such as 0 or 30 February, which the digit parser lets through.
    if (!ymd.ok()) return std::nullopt;
    const sys_days days{ymd};
    // Widened before multiplying, because the seconds outgrow 32 bits in 2038. One day and 10
    // seconds after the epoch gives 86410.
    return static_cast<std::int64_t>(days.time_since_epoch().count()) * 86400 + secondsOfDay;
}

// The last position is inclusive: offset 0 and length 500 of 1234 bytes is "bytes 0-499/1234". The
// span must not be empty, or the subtraction would go below its start; httpParseRange makes no
// empty ones.
std::string contentRange(HttpByteSpan span, std::uint64_t size) {
    return "bytes " + std::to_string(span.offset) + "-" + std::to_string(span.offset + span.length - 1) + "/" +
           std::to_string(size);
}

// The multipart/byteranges body of `spans`; empty when its length would not fit in 64 bits.
std::vector<HttpBodyPiece> multipartBody(const std::vector<HttpByteSpan>& spans, const HttpFileInfo& info,
                                         std::string_view boundary) {
    std::vector<HttpBodyPiece> body;
    std::uint64_t total = 0;
    auto add = [&total](std::uint64_t n) {
        // Compared with the room left before adding, so the sum never wraps.
        if (n > std::numeric_limits<std::uint64_t>::max() - total) return false;
        total += n;
        return true;
    };
    bool first = true;
    for (const HttpByteSpan& span : spans) {
        // The line break before a delimiter belongs to the delimiter, not to the part before it,
        // so the first part goes without.
        std::string head = first ? "" : "\r\n";
        first = false;
        head += "--";
        head += boundary;
        head += "\r\n";
        if (!info.contentType.empty()) head += "Content-Type: " + info.contentType + "\r\n";
        head += "Content-Range: " + contentRange(span, info.size) + "\r\n\r\n";
        // Gives up the whole body, and httpFilePlan takes the empty result as the sign to send the
        // full file.
        if (!add(head.size()) || !add(span.length)) return {};
        body.emplace_back(std::move(head));
        body.emplace_back(span);
    }
    std::string tail = "\r\n--" + std::string(boundary) + "--\r\n";
    if (!add(tail.size())) return {};
    body.emplace_back(std::move(tail));
    return body;
}

HttpFilePlan notModified(const HttpFileInfo& info) {
    HttpFilePlan plan;
    plan.status = 304;
    plan.sendBody = false;
    // A 304 repeats the validator the cache keys on; Last-Modified only when there is no entity tag.
    if (!info.etag.empty()) {
        plan.headers.emplace_back("ETag", info.etag);
    } else if (info.modified) {
        plan.headers.emplace_back("Last-Modified", httpFormatDate(*info.modified));
    }
    return plan;
}

// If-Range holds when it names the file's current version exactly: a strong tag equal to ours, or the
// file's modification time to the second.
bool ifRangeHolds(std::string_view ifRange, const HttpFileInfo& info) {
    ifRange = trimBlanks(ifRange);
    if (!ifRange.empty() && (ifRange.front() == '"' || ifRange.substr(0, 2) == "W/")) {
        auto tag = scanETag(ifRange);
        // Only a single tag is allowed here. httpETagListMatches would accept a list, so anything
        // behind the first tag is ruled out beforehand.
        if (!tag || !trimBlanks(tag->rest).empty()) return false;
        return httpETagListMatches(ifRange, info.etag, true);
    }
    auto date = httpParseDate(ifRange);
    // Equality, not "no later than": a file put back with an older time is a different version as
    // well. An unreadable date also counts as not holding, which leads to the whole file.
    return date && info.modified && *date == *info.modified;
}

}  // namespace

// Has three outcomes: the untouched result for a header to ignore, Unsatisfiable when it is
// well-formed but reaches no byte, and otherwise the spans, clamped to the file and merged.
HttpRangeSet httpParseRange(std::string_view header, std::uint64_t size) {
    HttpRangeSet result;
    header = trimBlanks(header);
    const std::size_t eq = header.find('=');
    if (eq == std::string_view::npos || !equalsIgnoreAsciiCase(header.substr(0, eq), "bytes")) return result;
    std::string_view set = header.substr(eq + 1);

    std::vector<HttpByteSpan> spans;
    std::size_t listed = 0;
    while (true) {
        const std::size_t comma = set.find(',');
        const std::string_view element = trimBlanks(set.substr(0, comma));
        // Empty list elements, as in "0-1,,5-6", are skipped and not counted.
        if (!element.empty()) {
            // Counts ranges outside the file too. Beyond the cap the header is ignored, which also
            // bounds the pairwise merging below.
            if (++listed > kHttpMaxRanges) return result;
            auto rangeItem = parseRangeSpec(element);
            if (!rangeItem) return result;  // not well-formed: the whole header is ignored
            HttpByteSpan span;
            bool satisfiable = false;
            if (rangeItem->suffix) {
                if (rangeItem->last > 0 && size > 0) {
                    // With 1000 bytes, "-300" gives offset 700 and length 300, and "-5000" is cut
                    // to the whole file.
                    span.length = std::min(rangeItem->last, size);
                    span.offset = size - span.length;
                    satisfiable = true;
                }
            } else if (rangeItem->first < size) {
                // first < size means size is at least 1, so size - 1 cannot wrap. The open end is
                // clamped here: "900-" of 1000 bytes ends at 999 and has length 100.
                const std::uint64_t last = std::min(rangeItem->last, size - 1);
                span.offset = rangeItem->first;
                span.length = last - rangeItem->first + 1;
                satisfiable = true;
            }
            // A range outside the file is dropped without spoiling the others.
            if (satisfiable) spans.push_back(span);
        }
        if (comma == std::string_view::npos) break;
        set.remove_prefix(comma + 1);
    }
    // "bytes=" or a set of bare commas asks for nothing, so it is ignored rather than answered
    // with 416.
    if (listed == 0) return result;
    if (spans.empty()) {
        result.kind = HttpRangeSet::Kind::Unsatisfiable;
        return result;
    }
    // Every span lies inside the file, so no end below passes `size`: the merged spans are disjoint and
    // their lengths add up to at most the file's.
    for (std::size_t i = 0; i < spans.size(); ++i) {
        for (std::size_t j = i + 1; j < spans.size();) {
            const std::uint64_t iEnd = spans[i].offset + spans[i].length;
            const std::uint64_t jEnd = spans[j].offset + spans[j].length;
            // The ends are exclusive, so ranges that merely touch are merged too: 0-99 and 100-199
            // have iEnd 100 and offset 100, and become 0-199.
            if (spans[j].offset > iEnd || spans[i].offset > jEnd) {
                ++j;
                continue;
            }
            const std::uint64_t from = std::min(spans[i].offset, spans[j].offset);
            spans[i] = HttpByteSpan{from, std::max(iEnd, jEnd) - from};
            spans.erase(spans.begin() + static_cast<std::ptrdiff_t>(j));
            // With 0-9, 30-39, 5-35 the second is passed over first; the third widens the first to
            // 0-35, which now reaches 30-39 and takes it in as 0-39.
            j = i + 1;  // the wider span may now reach one passed over before
        }
    }
    result.kind = HttpRangeSet::Kind::Satisfiable;
    result.spans = std::move(spans);
    return result;
}

std::string httpFormatDate(std::int64_t unixSeconds) {
    using namespace std::chrono;
    const sys_seconds t{seconds{unixSeconds}};
    // Rounds down rather than towards zero, so a time before 1970 lands on the right day: -1 is 31
    // December 1969 with 86399 seconds of the day, not a negative remainder.
    const sys_days days = floor<std::chrono::days>(t);
    const year_month_day ymd{days};
    const weekday wd{days};
    const auto secondsOfDay = (t - days).count();
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02u %s %04d %02d:%02d:%02d GMT", kShortDays[wd.c_encoding()],
                  static_cast<unsigned>(ymd.day()), kMonths[static_cast<unsigned>(ymd.month()) - 1],
                  static_cast<int>(ymd.year()), static_cast<int>(secondsOfDay / 3600),
                  static_cast<int>(secondsOfDay / 60 % 60), static_cast<int>(secondsOfDay % 60));
    return text;
}

// Tries the three date forms HTTP knows. Each must use up the whole text, so callers trim blanks
// first. Once a form fits, its result is final, even if the calendar day does not exist.
std::optional<std::int64_t> httpParseDate(std::string_view text) {
    // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT"
    {
        DateCursor c{text};
        if (c.name(kShortDays) && c.literal(", ")) {
            auto day = c.digits(2);
            if (day && c.literal(" ")) {
                auto month = c.name(kMonths);
                if (month && c.literal(" ")) {
                    auto year = c.digits(4);
                    if (year && c.literal(" ")) {
                        auto tod = c.timeOfDay();
                        if (tod && c.literal(" GMT") && c.s.empty()) return civilToUnix(*year, *month, *day, *tod);
                    }
                }
            }
        }
    }
    // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"; a two-digit year below 70 is in this century.
    {
        DateCursor c{text};
        if (c.name(kLongDays) && c.literal(", ")) {
            auto day = c.digits(2);
            if (day && c.literal("-")) {
                auto month = c.name(kMonths);
                if (month && c.literal("-")) {
                    auto year = c.digits(2);
                    if (year && c.literal(" ")) {
                        auto tod = c.timeOfDay();
                        if (tod && c.literal(" GMT") && c.s.empty()) {
                            // 94 becomes 1994, 69 becomes 2069 and 70 becomes 1970.
                            return civilToUnix(*year < 70 ? 2000 + *year : 1900 + *year, *month, *day, *tod);
                        }
                    }
                }
            }
        }
    }
    // asctime: "Sun Nov  6 08:49:37 1994"
    {
        DateCursor c{text};
        if (c.name(kShortDays) && c.literal(" ")) {
            auto month = c.name(kMonths);
            if (month && c.literal(" ")) {
                std::optional<int> day;
                // The blank after the month is already taken, so a second one is the padding of a
                // one-digit day: "Nov  6" against "Nov 16".
                if (c.literal(" ")) {
                    day = c.digits(1);
                } else {
                    day = c.digits(2);
                }
                if (day && c.literal(" ")) {
                    auto tod = c.timeOfDay();
                    if (tod && c.literal(" ")) {
                        auto year = c.digits(4);
                        // This form names no zone; its time is taken as GMT like the others.
                        if (year && c.s.empty()) return civilToUnix(*year, *month, *day, *tod);
                    }
                }
            }
        }
    }
    return std::nullopt;
}

bool httpETagListMatches(std::string_view list, std::string_view etag, bool strong) {
    list = trimBlanks(list);
    // Matches whatever `etag` is, even an empty one.
    if (list == "*") return true;
    auto ours = scanETag(etag);
    // An empty tag of ours does not scan, so it matches no listed tag. A weak one never matches in
    // a strong comparison.
    if (!ours || (strong && ours->weak)) return false;
    while (true) {
        while (!list.empty() && (isBlank(list.front()) || list.front() == ',')) list.remove_prefix(1);
        if (list.empty()) return false;
        auto theirs = scanETag(list);
        // A malformed entry ends the search: tags before it have been compared, those behind it
        // are not looked at.
        if (!theirs) return false;
        // Without `strong`, W/"a" and "a" are equal, as only the opaque parts count; with it,
        // neither side may be weak.
        if (theirs->opaque == ours->opaque && !(strong && theirs->weak)) return true;
        list = theirs->rest;
    }
}

// Adds without an overflow test: multipartBody has checked its own sum, and the other bodies are
// one piece.
std::uint64_t HttpFilePlan::contentLength() const {
    std::uint64_t total = 0;
    for (const auto& piece : body) {
        if (const auto* text = std::get_if<std::string>(&piece)) {
            total += text->size();
        } else {
            total += std::get<HttpByteSpan>(piece).length;
        }
    }
    return total;
}

HttpFilePlan httpFilePlan(const HttpFileRequest& request, const HttpFileInfo& info, std::string_view boundary) {
    const bool isHead = request.method == "HEAD";
    const bool isGetOrHead = isHead || request.method == "GET";

    // Preconditions, in the order that lets a strong validator override a date.
    if (!request.ifMatch.empty()) {
        // Needs a strong match, so a file whose tag is weak or empty passes only for "*". When
        // If-Match is present, If-Unmodified-Since is not looked at.
        if (!httpETagListMatches(request.ifMatch, info.etag, true)) return httpTextPlan(412, "precondition failed", !isHead);
    } else if (!request.ifUnmodifiedSince.empty() && info.modified) {
        auto date = httpParseDate(trimBlanks(request.ifUnmodifiedSince));
        // An unreadable date is treated as if the header were absent.
        if (date && *info.modified > *date) return httpTextPlan(412, "precondition failed", !isHead);
    }
    if (!request.ifNoneMatch.empty()) {
        if (httpETagListMatches(request.ifNoneMatch, info.etag, false)) {
            // For GET and HEAD a match means the client's copy is still good; for other methods it
            // means the condition failed.
            return isGetOrHead ? notModified(info) : httpTextPlan(412, "precondition failed", true);
        }
    } else if (isGetOrHead && !request.ifModifiedSince.empty() && info.modified) {
        auto date = httpParseDate(trimBlanks(request.ifModifiedSince));
        if (date && *info.modified <= *date) return notModified(info);
    }

    HttpRangeSet ranges;
    // An If-Range that no longer holds is no error: the range is dropped and the client gets the
    // whole current file.
    if (isGetOrHead && !request.range.empty() && (request.ifRange.empty() || ifRangeHolds(request.ifRange, info))) {
        ranges = httpParseRange(request.range, info.size);
    }

    if (ranges.kind == HttpRangeSet::Kind::Unsatisfiable) {
        HttpFilePlan plan = httpTextPlan(416, "range not satisfiable", !isHead);
        plan.headers.emplace(plan.headers.begin(), "Content-Range", "bytes */" + std::to_string(info.size));
        return plan;
    }

    HttpFilePlan plan;
    plan.sendBody = !isHead;
    plan.headers.emplace_back("Accept-Ranges", "bytes");
    if (info.modified) plan.headers.emplace_back("Last-Modified", httpFormatDate(*info.modified));
    if (!info.etag.empty()) plan.headers.emplace_back("ETag", info.etag);

    std::vector<HttpBodyPiece> parts;
    if (ranges.kind == HttpRangeSet::Kind::Satisfiable && ranges.spans.size() > 1) {
        parts = multipartBody(ranges.spans, info, boundary);
        // A length past 64 bits cannot be sent: such a request gets the whole file instead.
        if (parts.empty()) ranges.kind = HttpRangeSet::Kind::Ignore;
    }

    if (ranges.kind == HttpRangeSet::Kind::Ignore) {
        plan.status = 200;
        if (!info.contentType.empty()) plan.headers.emplace_back("Content-Type", info.contentType);
        // An empty file gets no piece at all, and its Content-Length comes out as 0.
        if (info.size > 0) plan.body.emplace_back(HttpByteSpan{0, info.size});
    } else if (ranges.spans.size() == 1) {
        // Several ranges that merged into one also end here and are answered without multipart
        // framing.
        plan.status = 206;
        if (!info.contentType.empty()) plan.headers.emplace_back("Content-Type", info.contentType);
        plan.headers.emplace_back("Content-Range", contentRange(ranges.spans.front(), info.size));
        plan.body.emplace_back(ranges.spans.front());
    } else {
        plan.status = 206;
        // The file's own type is written in each part instead, since this header has to name the
        // boundary.
        plan.headers.emplace_back("Content-Type", "multipart/byteranges; boundary=" + std::string(boundary));
        plan.body = std::move(parts);
    }
    // Comes after the body is settled, because it is summed from it. HEAD reports the same length
    // as GET, as only sendBody differs.
    plan.headers.emplace_back("Content-Length", std::to_string(plan.contentLength()));
    return plan;
}

HttpFilePlan httpTextPlan(int status, std::string_view message, bool sendBody) {
    HttpFilePlan plan;
    plan.status = status;
    std::string body(message);
    body += '\n';
    plan.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    plan.headers.emplace_back("X-Content-Type-Options", "nosniff");
    // Counts the added line feed, so "precondition failed" gives 20, and has to be taken before
    // the text is moved away on the next line.
    plan.headers.emplace_back("Content-Length", std::to_string(body.size()));
    plan.body.emplace_back(std::move(body));
    plan.sendBody = sendBody;
    return plan;
}

std::string httpRandomBoundary() {
    // One generator per thread, seeded at its first use there, so concurrent calls need no lock.
    thread_local std::mt19937_64 generator{std::random_device{}()};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string boundary(32, '0');
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < boundary.size(); ++i) {
        // One draw holds 16 hex digits of 4 bits, so the 32 digits take two draws, at 0 and 16.
        if (i % 16 == 0) bits = generator();
        boundary[i] = kHex[bits & 0xF];
        bits >>= 4;
    }
    return boundary;
}

// Joins time and size in hex, so a change of either gives another tag: 255 and 1000 make "ff-3e8",
// quotes included. A time before 1970 is printed as its unsigned 64-bit pattern and stays
// distinct. With no W/ in front the tag counts as strong.
std::string httpFileETag(std::uint64_t size, std::int64_t modifiedNanoseconds) {
    char text[64];
    std::snprintf(text, sizeof text, "\"%llx-%llx\"", static_cast<unsigned long long>(modifiedNanoseconds),
                  static_cast<unsigned long long>(size));
    return text;
}
