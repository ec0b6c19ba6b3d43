// The two ends of a crash test: a writer program that acknowledges each finished step as a line on
// descriptor 3, and the test's handle on one run of it, which reads those lines and kills it with SIGKILL.
// POSIX only, header-only (each writer program is its own executable).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace crashwriter {

constexpr int kAckFd = 3;

// The writer's side: step `n` has returned. Exits with 3 when nobody reads any more.
inline void acknowledge(long n) {
    const std::string line = std::to_string(n) + "\n";
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t w = ::write(kAckFd, line.data() + done, line.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) std::exit(3);
        done += static_cast<std::size_t>(w);
    }
}

// The writer's side: a step failed for a reason the test should show; exit status 2.
[[noreturn]] inline void fail(const char* program, const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", program, what.c_str());
    std::exit(2);
}

// The test's side: one run of a writer program, from spawn to kill (killed at destruction too).
class Run {
public:
    using Clock = std::chrono::steady_clock;

    Run(const std::string& program, const std::vector<std::string>& args) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        readFd_ = fds[0];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], kAckFd);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (spawned != 0) {
            ::close(readFd_);
            throw std::runtime_error("cannot start " + program);
        }
    }
    ~Run() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(readFd_);
    }
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    // Reads acknowledgements until `until`; false when the writer stopped by itself meanwhile.
    bool readUntil(Clock::time_point until) {
        while (true) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) return true;
            pollfd p{readFd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            if (!readSome()) return false;
        }
    }
    // Waits for the first acknowledgement (or the writer's end, or `limit`).
    bool readFirst(std::chrono::milliseconds limit) {
        const auto until = Clock::now() + limit;
        while (acks.empty() && Clock::now() < until) {
            pollfd p{readFd_, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0 && !readSome()) return false;
        }
        return !acks.empty();
    }
    // Kills the writer and collects every acknowledgement it wrote before it died; the exit status.
    int killAndDrain() {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        while (readSome()) {
        }
        return status;
    }

    std::vector<long> acks;

private:
    // One read; false at the end of the pipe.
    bool readSome() {
        char buf[4096];
        const ssize_t n = ::read(readFd_, buf, sizeof buf);
        if (n <= 0) return false;
        partial_.append(buf, static_cast<std::size_t>(n));
        for (std::size_t nl; (nl = partial_.find('\n')) != std::string::npos; partial_.erase(0, nl + 1)) {
            acks.push_back(std::stol(partial_.substr(0, nl)));
        }
        return true;
    }

    pid_t pid_ = -1;
    int readFd_ = -1;
    std::string partial_;
};

}  // namespace crashwriter
