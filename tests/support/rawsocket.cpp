// Raw HTTP/1.1 over a connected socket.
#include "rawsocket.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include <cctype>

using namespace std::chrono_literals;

// Blocking helpers for raw sockets, and a background client that leaves its answers unread.
// readAnswer gathers chunks from readSome until the length announced in the head has arrived,
// while sendAll stands alone. UnreadFlood keeps its descriptors local to run(), on its own thread;
// the destructor reaches that thread only through the atomic stop_, and opened_ carries the count
// back.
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
    // True with no bytes means the stream ended or recv failed; false means that nothing came
    // within the limit.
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
            // With the blank line found at 40 and a length of 5, the answer is complete at 40 + 4
            // + 5 = 49 bytes; bytes after that are cut off.
            if (data.size() >= headEnd + 4 + length) return data.substr(0, headEnd + 4 + length);
        }
        // The 10 seconds start afresh for each chunk, so a slow trickle can take longer in total.
        auto [ready, bytes] = readSome(fd, 10s);
        if (!ready || bytes.empty()) return data;
        data += bytes;
    }
}

// thread_ is declared last in the class, so the other members are initialised before run() starts
// using them.
UnreadFlood::UnreadFlood(int port, std::string requests, std::size_t connections)
    : port_(port), requests_(std::move(requests)), connections_(connections), thread_([this] { run(); }) {}

UnreadFlood::~UnreadFlood() {
    stop_ = true;
    thread_.join();
}

void UnreadFlood::run() {
    std::vector<int> fds;
    auto open = [this]() -> int {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        // Set before connect, because the window offered in the handshake depends on the buffer
        // size.
        int small = 1;  // the system raises it to its least
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port_));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            return -1;
        }
        (void)::send(fd, requests_.data(), requests_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        ++opened_;
        return fd;
    };
    while (!stop_) {
        // Drop the connections the server ended (a reset, or its end of the stream).
        std::vector<pollfd> polls;
        // POLLRDHUP reveals the peer's end of stream without reading, which matters because unread
        // data stays queued ahead of it.
        for (int fd : fds) polls.push_back(pollfd{fd, POLLRDHUP, 0});
        if (!polls.empty()) ::poll(polls.data(), polls.size(), 0);
        std::vector<int> kept;
        for (const pollfd& p : polls) {
            if ((p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
                ::close(p.fd);
            } else {
                kept.push_back(p.fd);
            }
        }
        fds.swap(kept);
        while (fds.size() < connections_ && !stop_) {
            const int fd = open();
            // A failed connect ends this refill; the next round tries again after the pause.
            if (fd < 0) break;
            fds.push_back(fd);
        }
        std::this_thread::sleep_for(20ms);
    }
    for (int fd : fds) ::close(fd);
}
