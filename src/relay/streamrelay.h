// Local stream relay: a loopback HTTP server that serves downloaded files to the page's audio element.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "result.h"

class StreamRelayServer;

// Starts the app's relay (default limits) and makes its base URL the one relayBaseURL() answers until the
// returned relay is destroyed. The host owns it. A relay that cannot listen is logged here and its error
// returned.
Result<std::unique_ptr<StreamRelayServer>> startStreamRelay();
// The app's relay's "http://127.0.0.1:PORT", or "" while none runs. Any thread.
std::string relayBaseURL();

// One answer as the relay gave it, for observers (tests, benchmarks).
struct StreamRelayAnswer {
    std::string method;
    std::string target;
    std::string range;  // the request's Range header, "" when none
    int status = 0;
};

struct StreamRelayOptions {
    // How long a client may take to send one request's headers, from its first byte (from the accept for the
    // first request); the connection is closed without an answer after that.
    std::chrono::milliseconds headerReadLimit{std::chrono::seconds(15)};
    // How long a kept-alive connection may wait for its next request before it is closed.
    std::chrono::milliseconds idleLimit{std::chrono::seconds(30)};
    // How long a closing connection drains what the client still sends (a body the relay does not read),
    // so that the answer is not lost to a reset.
    std::chrono::milliseconds lingerLimit{std::chrono::seconds(2)};
    // How long an answer may wait for the client to take any of it before the connection is given up. A
    // player that pauses stops reading; when it plays on it asks again, from where it stopped.
    std::chrono::milliseconds sendStallLimit{std::chrono::seconds(60)};
    // Most connections open at once. Besides, the descriptors the connections hold (a socket each, and the
    // file an answer is sent from) are kept to half the process's limit. A new connection, or an answer that
    // needs a file, beyond either closes a closing connection first, then the one that has made no progress
    // for longest: idle, still sending its request, or not reading its answer.
    std::size_t maxConnections = 512;
    // Called on the relay's thread for every answer, before it is sent; must return quickly.
    std::function<void(const StreamRelayAnswer&)> onAnswer;
};

// One relay: the `/local`, `/cover` and `/stream` routes on 127.0.0.1 (port 0), all connections served asynchronously
// on one thread of its own. The host runs the app's one through startStreamRelay; tests and benchmarks run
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
    friend Result<std::unique_ptr<StreamRelayServer>> startStreamRelay();
    explicit StreamRelayServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};
