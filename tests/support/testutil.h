// Small helpers for tests: temporary folders, environment overrides, file access and waiting on conditions.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

// A fresh folder under the system's temporary folder, removed with everything in it at destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Sets (or, with nullopt, unsets) an environment variable for the scope, restoring the old value after.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Clears every proxy variable for the scope, so the machine's proxy settings never reach a test's requests.
class NoProxyEnv {
private:
    ScopedEnv vars_[8]{{"HTTP_PROXY", std::nullopt},  {"http_proxy", std::nullopt}, {"HTTPS_PROXY", std::nullopt},
                       {"https_proxy", std::nullopt}, {"NO_PROXY", std::nullopt},   {"no_proxy", std::nullopt},
                       {"ALL_PROXY", std::nullopt},   {"all_proxy", std::nullopt}};
};

std::string readFile(const std::filesystem::path& path);  // empty when missing
void writeFile(const std::filesystem::path& path, const std::string& content);
// `size` bytes of noise, the same for the same seed (file contents no encoding can tidy up).
std::string randomBytes(std::size_t size, unsigned seed);

// Polls `condition` until it holds or `limit` passes; returns whether it held.
bool waitFor(const std::function<bool()>& condition,
             std::chrono::milliseconds limit = std::chrono::milliseconds(10000));
