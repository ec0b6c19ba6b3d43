// Local stream relay: a loopback HTTP server that serves downloaded files to the page's audio element.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "result.h"

// Starts listening on 127.0.0.1 (a port the system picks) and serving on a thread of its own; sets the relay
// base URL. Called once at start-up.
Result<void> startStreamRelay();
// "http://127.0.0.1:PORT", or "" when the relay has not started. Written once before any reader exists.
std::string relayBaseURL();

// One answer as the relay gave it, for observers (tests, benchmarks).
struct StreamRelayAnswer {
    std::string method;
    std::string target;
    std::string range;  // the request's Range header, "" when none
    int status = 0;
};

struct StreamRelayOptions {
    // How long a client may take to send one request's headers; the connection is closed without an answer
    // after that. Nothing else is timed: bodies, answers and idle kept-alive connections have no limit.
    std::chrono::milliseconds headerReadLimit{std::chrono::seconds(15)};
    // Called on the relay's thread for every answer, before it is sent; must return quickly.
    std::function<void(const StreamRelayAnswer&)> onAnswer;
};

// One relay: the `/local` and `/stream` routes on 127.0.0.1 (port 0), all connections served asynchronously
// on one thread of its own. startStreamRelay runs one for the life of the process; tests and benchmarks run
// their own with short limits.
class StreamRelayServer {
public:
    // Listens and starts serving; an error only when it cannot listen.
    static Result<std::unique_ptr<StreamRelayServer>> start(const StreamRelayOptions& options = {});
    ~StreamRelayServer();  // stops serving, closes every connection and waits for the thread
    StreamRelayServer(const StreamRelayServer&) = delete;
    StreamRelayServer& operator=(const StreamRelayServer&) = delete;

    int port() const;
    std::string baseURL() const;  // "http://127.0.0.1:PORT"

    struct Impl;

private:
    explicit StreamRelayServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};
