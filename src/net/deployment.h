// Deployment values: fixed for a build (CMake cache variables) or an installation (deployment.json beside
// the executable); not user settings.
#pragma once

#include <string>

struct Deployment {
    std::string vasl_api_base;       // music service API base URL, no trailing slash
    std::string vasl_cdn_base;       // file store base URL, with its trailing slash
    std::string vasl_default_token;  // bearer token when the settings hold none
    std::string update_site_base;    // update site base address
};

// The built-in values overlaid by `path` (a JSON object with any of the four members). A missing file means
// the built-in values; an unreadable or malformed one is reported on standard error and ignored.
// Call once at start-up, before any reader; an empty path means deployment.json beside the executable.
void loadDeployment(const std::string& path = "");
// Sets the values directly (tests and the development host).
void setDeployment(const Deployment& values);
const Deployment& deployment();
