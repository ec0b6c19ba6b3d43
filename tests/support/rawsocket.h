// Raw HTTP/1.1 over a connected socket, for tests that must control every byte a server sees (stalls,
// trickles, bodies a client library would never send).
#pragma once

#include <chrono>
#include <string>
#include <utility>

// Sends all of `data`; fails the current test when the peer stops taking it.
void sendAll(int fd, const std::string& data);
// Waits up to `limit` for something to read (or the end): {readable or closed, the bytes read}.
std::pair<bool, std::string> readSome(int fd, std::chrono::milliseconds limit);
// One whole answer with a Content-Length body (what arrived, when the peer stops or ends first).
std::string readAnswer(int fd);
