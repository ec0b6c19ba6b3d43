// Update check: compares the built-in version with the one the update site lists.
#pragma once

#include <string>

#include "deliver.h"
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

UpdateInfo checkForUpdate(SteadyTime limit);
Result<std::string> fetchSiteVersion(SteadyTime limit);
std::string versionFromPage(SteadyTime limit);
Result<std::string> versionFromAPI(SteadyTime limit);
Result<std::string> updateHTTPGet(SteadyTime limit, const std::string& address);
int compareVersions(const std::string& a, const std::string& b);
std::string updateInfoJSON(const UpdateInfo& info);

// Binding mCheckUpdate: starts a thread of its own and returns at once.
void bridgeCheckUpdateAsync(const std::string& reqID, DeliverFunc deliver);
