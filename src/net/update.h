// Update check: compares the built-in version with the one the update site lists.
#pragma once

#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>

#include "httpclient.h"
#include "result.h"

inline constexpr const char* kAppVersion = "2.2";

struct UpdateInfo {
    bool updateNeeded = false;
    std::string currentVersion;
    std::string latestVersion;
    std::string url;
    std::string error;  // left out of the JSON when empty
};

inline constexpr const char* kUpdateAppID = "tesmar-song-manager";

// The app page and the catalogue on the deployment's update site.
std::string updateAppPageURL();
std::string updateCatalogueURL();

// One check within `limit`, given up when `stop` is requested; failures come back inside the answer. Writes
// one log line. Any thread; blocks.
UpdateInfo checkForUpdate(SteadyTime limit, std::stop_token stop = {});
// The check's overall limit (20 s unless shortened), counted from when the check begins.
std::chrono::milliseconds updateCheckLimit();
// The site's version: the app page's, else the catalogue's; both within 12 s inside `limit`.
Result<std::string> fetchSiteVersion(SteadyTime limit, std::stop_token stop = {});
// The version the app page shows; "" when the page fails or shows none.
std::string versionFromPage(SteadyTime limit, std::stop_token stop = {});
// The version the first marked span of `page` shows (the version pattern's capture, trimmed); "" for none.
std::string versionInPage(std::string_view page);
// The catalogue's version for this app; errors read "update check: …".
Result<std::string> versionFromAPI(SteadyTime limit, std::stop_token stop = {});
// GET without proxy on a connection of its own, 12 s at most, at most 2 MiB of body; any status but 200
// is the error "GET %s: HTTP %d".
Result<std::string> updateHTTPGet(SteadyTime limit, const std::string& address, std::stop_token stop = {});
// 1 when a is newer than b, -1 when older, 0 when equal; parts that are not numbers count as 0.
int compareVersions(const std::string& a, const std::string& b);

// The check's overall limit (20 s) and the site's share of it (12 s, also each request's own limit); tests
// shorten them.
void setUpdateLimits(std::chrono::milliseconds check, std::chrono::milliseconds site);
