// Deployment values: the build's values (generated from the CMake cache) overlaid by deployment.json beside
// the executable. Owns the current record; every record ever set stays alive, because deployment() hands
// out references that readers on other threads may still hold.
#include "deployment.h"

#include <atomic>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <vector>

#include "deployment_values.h"
#include "fileutil.h"
#include "httpclient.h"
#include "json.h"
#include "paths.h"

namespace {

struct Store {
    std::mutex mutex;
    std::vector<std::unique_ptr<Deployment>> all;  // guarded by mutex: every record set so far
    std::atomic<const Deployment*> current{nullptr};
};

Store& store() {
    static Store* instance = new Store;  // never destroyed: readers may outlive static destruction
    return *instance;
}

void publish(const Deployment& values, bool onlyIfUnset = false) {
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (onlyIfUnset && s.current.load(std::memory_order_relaxed) != nullptr) return;
    s.all.push_back(std::make_unique<Deployment>(values));
    s.current.store(s.all.back().get(), std::memory_order_release);
}

Deployment builtIn() {
    return Deployment{TESMAR_VASL_API_BASE, TESMAR_VASL_CDN_BASE, TESMAR_VASL_DEFAULT_TOKEN,
                      TESMAR_UPDATE_SITE_BASE};
}

// A base URL from the file: absolute http(s), and plain http only for a loopback service, since the token
// and the answers would otherwise cross the network in the clear.
bool acceptableBase(const std::string& member, const std::string& value, const std::string& path) {
    Result<HttpURLInfo> info = httpParseURL(value);
    if (!info) {
        std::cerr << path << ": " << member << " is not a usable URL (" << info.error().message
                  << "); the built-in value stays\n";
        return false;
    }
    if (info->scheme == "http" && !info->loopback) {
        std::cerr << path << ": " << member
                  << " uses plain http for a service that is not on this machine; the built-in value stays\n";
        return false;
    }
    return true;
}

std::string withoutTrailingSlashes(std::string text) {
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

Result<Deployment> overlay(Deployment values, const std::string& text, const std::string& path) {
    Result<JsonValue> parsed = jsonParse(text);
    if (!parsed) return parsed.error();
    if (!parsed->is_object()) return Error{"not a JSON object"};
    std::string api, cdn, token, site;
    for (auto [name, out] : {std::pair<const char*, std::string*>{"vasl_api_base", &api},
                             {"vasl_cdn_base", &cdn},
                             {"vasl_default_token", &token},
                             {"update_site_base", &site}}) {
        Result<void> r = jsonReadString(*parsed, name, *out);
        if (!r) return r.error();
    }
    // An empty member is taken as absent: none of the four can be empty and work.
    if (!api.empty() && acceptableBase("vasl_api_base", api, path))
        values.vasl_api_base = withoutTrailingSlashes(api);
    if (!cdn.empty() && acceptableBase("vasl_cdn_base", cdn, path)) {
        values.vasl_cdn_base = withoutTrailingSlashes(cdn) + "/";
    }
    if (!token.empty()) values.vasl_default_token = token;
    if (!site.empty() && acceptableBase("update_site_base", site, path)) {
        values.update_site_base = withoutTrailingSlashes(site);
    }
    return values;
}

Deployment load(std::string path) {
    if (path.empty()) path = executableDir() + "/deployment.json";
    Deployment values = builtIn();
    std::error_code ec;
    if (!std::filesystem::exists(utf8Path(path), ec) && !ec) return values;
    if (!ec && !std::filesystem::is_regular_file(utf8Path(path), ec)) {
        std::cerr << path << ": not a regular file; the built-in values are used\n";
        return values;
    }
    const FileRead file = readFileBytes(path);
    if (!file.opened) {
        std::cerr << path << ": cannot be read (" << systemErrorText(file.error)
                  << "); the built-in values are used\n";
        return values;
    }
    if (!file.ok()) {
        std::cerr << path << ": cannot be read; the built-in values are used\n";
        return values;
    }
    Result<Deployment> read = overlay(values, file.content, path);
    if (!read) {
        std::cerr << path << ": " << read.error().message << "; the built-in values are used\n";
        return values;
    }
    return *read;
}

}  // namespace

void loadDeployment(const std::string& path) {
    publish(load(path));
}

void setDeployment(const Deployment& values) {
    publish(values);
}

const Deployment& deployment() {
    const Deployment* current = store().current.load(std::memory_order_acquire);
    if (current != nullptr) return *current;
    // Start-up loads the values first; a reader that comes earlier (a test, a tool) gets them loaded here.
    static std::once_flag once;
    std::call_once(once, [] { publish(load(""), true); });
    return *store().current.load(std::memory_order_acquire);
}
