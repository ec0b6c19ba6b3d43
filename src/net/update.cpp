// Update check: reads the newest version from the update site (its app page first, its catalogue second)
// and compares it with the built-in one. No state outlives a check but the compiled version pattern.
#include "update.h"

#include <re2/re2.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include "debug.h"
#include "deployment.h"
#include "json.h"
#include "text.h"
#include "vasl.h"

namespace {

// checkForUpdate runs one check: fetchSiteVersion narrows the caller's deadline to the site's
// share, tries versionFromPage and then versionFromAPI, and both fetch through updateHTTPGet. A
// page that fails is passed over in silence, while a catalogue that fails ends the check with its
// message in UpdateInfo::error. The version found is compared with the built-in one part by part,
// as numbers. The two limits are atomics because setUpdateLimits may run while another thread
// checks. updateCheckLimit only reports the overall limit; the deadline itself comes from the
// caller.
constexpr const char* kPageUserAgent =
    "User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64) TesmarSongManager";
constexpr const char* kPageAccept = "Accept: text/html,application/json,*/*";
constexpr std::size_t kMaxPageBody = 2 * 1024 * 1024;

std::atomic<std::int64_t> gCheckLimitMs{20000};
std::atomic<std::int64_t> gSiteLimitMs{12000};

// RE2 runs in time linear in the page, whatever the page holds; a backtracking engine does not.
const RE2& versionPattern() {
    // Never deleted, so the reference stays valid for a thread still checking while statics are
    // destroyed at exit.
    static const RE2* pattern = [] {
        RE2::Options options;
        options.set_log_errors(false);
        // The class list needs "version" as a whole word: "app-version" matches, "versions" does
        // not. From `<span class="version"> v2.4.1-beta` the capture is "2.4.1": the v stays
        // outside and the capture ends at the first character that doesn't continue the number.
        return new RE2(
            R"re((?is)<span[^>]*\bclass\s*=\s*["'][^"']*\bversion\b[^"']*["'][^>]*>\s*v?\s*([0-9]+(?:\.[0-9]+)*))re",
            options);
    }();
    return *pattern;
}
// Compiled at start-up rather than inside the first check.
[[maybe_unused]] const RE2& gPatternAtStart = versionPattern();

SteadyTime earlier(SteadyTime a, SteadyTime b) {
    return a < b ? a : b;
}

// One part of a version as a decimal integer with an optional sign; anything else is 0, and a number out of
// range is the nearest end of the range.
std::int64_t versionPart(const std::string& raw) {
    std::string part = trimSpace(raw);
    // Index of the first digit, past a sign if there is one; an empty part or a lone sign ends the
    // function on the next line.
    std::size_t digits = (!part.empty() && (part[0] == '+' || part[0] == '-')) ? 1 : 0;
    if (digits == part.size()) return 0;
    for (std::size_t i = digits; i < part.size(); ++i) {
        // Checked by hand because strtoll would stop quietly at the first bad character and read
        // "3-beta" as 3; here it is 0.
        if (part[i] < '0' || part[i] > '9') return 0;
    }
    long long value = std::strtoll(part.c_str(), nullptr, 10);  // clamps to the range on overflow
    return value;
}

// Empty parts are kept, so positions hold: "2..1" gives "2", "", "1", and an empty text gives one
// empty part.
std::vector<std::string> splitDots(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = text.find('.', start);
        parts.push_back(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) return parts;
        start = dot + 1;
    }
}

struct CatalogueEntry {
    std::string id;
    std::string version;
};

// One malformed entry fails the whole catalogue, even when this app's own entry is sound. Without
// an apps list the result is empty, not an error.
Result<std::vector<CatalogueEntry>> readCatalogue(const std::string& body) {
    Result<JsonValue> parsed = jsonParse(body);
    if (!parsed) return parsed.error();
    Result<void> isObject = jsonExpectObject(*parsed, "catalogue");
    if (!isObject) return isObject.error();
    std::vector<CatalogueEntry> entries;
    const JsonValue* apps = jsonMember(*parsed, "apps");
    if (apps == nullptr) return entries;
    if (!apps->is_array()) return Error{"json: cannot read " + std::string(apps->type_name()) + " into apps"};
    entries.reserve(apps->size());
    for (const JsonValue& app : *apps) {
        Result<void> entryIsObject = jsonExpectObject(app, "apps entry");
        if (!entryIsObject) return entryIsObject.error();
        CatalogueEntry entry;
        for (auto [name, out] :
             {std::pair<const char*, std::string*>{"id", &entry.id}, {"version", &entry.version}}) {
            Result<void> r = jsonReadString(app, name, *out);
            if (!r) return r.error();
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace

std::string updateAppPageURL() {
    return deployment().update_site_base + "/app?id=" + kUpdateAppID;
}

std::string updateCatalogueURL() {
    return deployment().update_site_base + "/api/content";
}

void setUpdateLimits(std::chrono::milliseconds check, std::chrono::milliseconds site) {
    gCheckLimitMs = check.count();
    gSiteLimitMs = site.count();
}

Result<std::string> updateHTTPGet(SteadyTime limit, const std::string& address, std::stop_token stop) {
    HttpOptions options;
    options.timeout = std::chrono::milliseconds(gSiteLimitMs.load());
    // The timeout bounds this request alone; the deadline is shared with whatever ran before it.
    options.deadline = limit;
    options.maxBody = kMaxPageBody;
    options.direct = true;
    options.stop = std::move(stop);
    Result<HttpResponse> response = httpGet(address, {kPageUserAgent, kPageAccept}, options);
    if (!response) return response.error();
    if (response->status != 200) {
        return Error{"GET " + address + ": HTTP " + std::to_string(response->status)};
    }
    return std::move(response->body);
}

std::string versionInPage(std::string_view page) {
    std::string version;
    if (!RE2::PartialMatch(page, versionPattern(), &version)) return "";
    return trimSpace(version);
}

std::string versionFromPage(SteadyTime limit, std::stop_token stop) {
    Result<std::string> body = updateHTTPGet(limit, updateAppPageURL(), std::move(stop));
    if (!body) return "";
    return versionInPage(*body);
}

Result<std::string> versionFromAPI(SteadyTime limit, std::stop_token stop) {
    Result<std::string> body = updateHTTPGet(limit, updateCatalogueURL(), std::move(stop));
    if (!body) return Error{"update check: " + body.error().message};
    Result<std::vector<CatalogueEntry>> entries = readCatalogue(*body);
    if (!entries) return Error{"update check: bad catalogue: " + entries.error().message};
    for (const CatalogueEntry& entry : *entries) {
        // The first entry with this id decides: if its version is blank the check fails, and a
        // later duplicate is not looked at.
        if (entry.id != kUpdateAppID) continue;
        std::string version = trimSpace(entry.version);
        if (version.empty()) return Error{"update check: no version listed for " + dbgQuote(kUpdateAppID)};
        return version;
    }
    return Error{"update check: " + dbgQuote(kUpdateAppID) + " not found in catalogue"};
}

Result<std::string> fetchSiteVersion(SteadyTime limit, std::stop_token stop) {
    // One deadline for both requests: with the usual 12 s, a page that takes 9 s leaves the
    // catalogue 3 s.
    const SteadyTime site =
        earlier(limit, std::chrono::steady_clock::now() + std::chrono::milliseconds(gSiteLimitMs.load()));
    // The token is copied here because the catalogue request below still needs it.
    std::string version = versionFromPage(site, stop);
    if (!version.empty()) return version;
    return versionFromAPI(site, std::move(stop));
}

std::chrono::milliseconds updateCheckLimit() {
    return std::chrono::milliseconds(gCheckLimitMs.load());
}

UpdateInfo checkForUpdate(SteadyTime limit, std::stop_token stop) {
    UpdateInfo info;
    const std::string current = trimSpace(kAppVersion);
    // Filled in before the fetch, so a failed check still carries the current version and the page
    // address.
    info.currentVersion = current;
    info.url = updateAppPageURL();
    Result<std::string> latest = fetchSiteVersion(limit, std::move(stop));
    if (!latest) {
        dbg("checkForUpdate: %v", latest.error());
        info.error = latest.error().message;
        return info;
    }
    info.latestVersion = *latest;
    // Only a strictly newer site version counts; an equal or older one leaves this false.
    info.updateNeeded = compareVersions(*latest, current) == 1;
    dbg("checkForUpdate: current=%s latest=%s updateNeeded=%v", current, info.latestVersion,
        info.updateNeeded);
    return info;
}

int compareVersions(const std::string& a, const std::string& b) {
    std::vector<std::string> pa = splitDots(a), pb = splitDots(b);
    // The shorter version is padded with zeros, so "2.2" equals "2.2.0".
    const std::size_t n = std::max(pa.size(), pb.size());
    for (std::size_t i = 0; i < n; ++i) {
        std::int64_t x = i < pa.size() ? versionPart(pa[i]) : 0;
        std::int64_t y = i < pb.size() ? versionPart(pb[i]) : 0;
        // The leftmost difference decides, by number and not by text: "2.10" against "2.2"
        // compares 10 with 2 and gives 1.
        if (x != y) return x > y ? 1 : -1;
    }
    return 0;
}
