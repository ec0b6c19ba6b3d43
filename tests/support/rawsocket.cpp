// Raw HTTP/1.1 over a connected socket.
#include "rawsocket.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <cctype>

using namespace std::chrono_literals;

void sendAll(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        ASSERT_GT(n, 0);
        sent += static_cast<std::size_t>(n);
    }
}

std::pair<bool, std::string> readSome(int fd, std::chrono::milliseconds limit) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return {false, ""};
    char buffer[65536];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    return {true, n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string()};
}

std::string readAnswer(int fd) {
    std::string data;
    while (true) {
        const std::size_t headEnd = data.find("\r\n\r\n");
        if (headEnd != std::string::npos) {
            std::string head = data.substr(0, headEnd);
            for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            const std::size_t cl = head.find("content-length: ");
            const std::size_t length = cl == std::string::npos ? 0 : std::stoul(head.substr(cl + 16));
            if (data.size() >= headEnd + 4 + length) return data.substr(0, headEnd + 4 + length);
        }
        auto [ready, bytes] = readSome(fd, 10s);
        if (!ready || bytes.empty()) return data;
        data += bytes;
    }
}
