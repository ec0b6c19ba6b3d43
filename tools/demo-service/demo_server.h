// The demo music service's HTTP server: the search API, the file store and the update site on one
// loopback port. Owns its listener, its connections and a small pool of workers that answer requests.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "result.h"
#include "version.h"

namespace demo {

constexpr unsigned short kDefaultPort = 47800;

struct DemoServiceOptions {
    std::string address = "127.0.0.1";
    unsigned short port = kDefaultPort;  // 0: a free port the system picks
    std::filesystem::path cacheDir;      // where audio files are made; empty: defaultCacheDir()
    std::string appVersion = kAppVersion;  // the version the update site lists: this build's
    int workers = 4;                     // threads that answer requests (encoding audio among them)
    // Called with one line per answered request ("GET /path 200 1234"); may be called from any worker.
    std::function<void(const std::string&)> log;
};

// A running service. Destroying it stops it: the listener closes, open connections are dropped and the
// workers finish what they are doing.
class DemoService {
public:
    // Listens and starts serving, or fails with the reason (the address or port cannot be bound).
    static Result<std::unique_ptr<DemoService>> start(DemoServiceOptions options);
    ~DemoService();
    DemoService(const DemoService&) = delete;
    DemoService& operator=(const DemoService&) = delete;

    unsigned short port() const;
    std::string baseUrl() const;  // "http://127.0.0.1:PORT"
    void stop();

    struct Impl;

private:
    explicit DemoService(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace demo
