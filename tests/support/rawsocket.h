// Raw HTTP/1.1 over a connected socket, for tests that must control every byte a server sees (stalls,
// trickles, bodies a client library would never send).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <utility>

// Sends all of `data`; fails the current test when the peer stops taking it.
void sendAll(int fd, const std::string& data);
// Waits up to `limit` for something to read (or the end): {readable or closed, the bytes read}.
std::pair<bool, std::string> readSome(int fd, std::chrono::milliseconds limit);
// One whole answer with a Content-Length body (what arrived, when the peer stops or ends first).
std::string readAnswer(int fd);

// A client that holds many connections to a server on 127.0.0.1, each sending `requests` (pipelined GETs)
// and never reading, with a receive buffer as small as the system allows; a connection the server closes
// is opened again at once. Runs on a thread of its own from construction until destruction.
class UnreadFlood {
public:
    UnreadFlood(int port, std::string requests, std::size_t connections);
    ~UnreadFlood();
    UnreadFlood(const UnreadFlood&) = delete;
    UnreadFlood& operator=(const UnreadFlood&) = delete;

    // Connections opened so far (reopened ones included).
    std::size_t opened() const { return opened_.load(); }

private:
    void run();

    int port_;
    std::string requests_;
    std::size_t connections_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> opened_{0};
    std::thread thread_;
};
