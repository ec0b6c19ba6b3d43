// A scriptable HTTP/1.1 server on 127.0.0.1 (port 0) for tests: fakes of the music service, the file store
// and the update site. Each test gives it a handler; the server records every request it saw.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

struct FakeRequest {
    std::string method;
    std::string target;  // path and query as sent
    std::string path;    // before "?"
    std::string query;   // after "?", raw
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;

    std::string header(const std::string& lowerName) const;
};

struct FakeResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // Content-Length is added unless given
    std::string body;
    // Wait this long before answering.
    std::chrono::milliseconds delay{0};
    // Never answer; the connection is held until the server stops.
    bool hang = false;
    // Send the body in pieces of `trickleBytes` with `trickleEvery` between them (both non-zero to trickle).
    std::size_t trickleBytes = 0;
    std::chrono::milliseconds trickleEvery{0};
    // Close the connection after this many body bytes although Content-Length promised the whole body.
    std::size_t dropAfter = static_cast<std::size_t>(-1);
    // Close the connection without any answer.
    bool closeWithoutAnswer = false;
    // Called on the server's thread once the first `pauseAfter` body bytes are out, before the rest: a test
    // holds a transfer in flight by waiting inside it.
    std::size_t pauseAfter = 0;
    std::function<void()> pause;

    static FakeResponse text(int status, std::string body, std::string contentType = "text/plain");
    static FakeResponse json(std::string body, int status = 200);
    static FakeResponse redirect(std::string location, int status = 302);
};

using FakeHandler = std::function<FakeResponse(const FakeRequest&)>;

// The name of every thread of a fake server (as /proc/self/task/N/comm shows it).
inline constexpr const char* kFakeServerThreadName = "fakeserver";

class FakeServer {
public:
    explicit FakeServer(FakeHandler handler);
    ~FakeServer();  // stops the server, releasing held and trickling connections
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    int port() const;
    std::string baseUrl() const;  // "http://127.0.0.1:PORT"
    void setHandler(FakeHandler handler);
    std::vector<FakeRequest> requests() const;  // every request so far, in arrival order
    std::size_t requestCount() const;
    std::size_t connectionCount() const;  // TCP connections accepted so far

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
