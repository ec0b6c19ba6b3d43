// A relay in a process of its own, with a descriptor limit of 64 (or the number given as its argument), for the
// tests that run the process out of descriptors: prints the relay's port, then obeys lines on standard input ("exhaust" takes every free
// descriptor, "release" gives them back, "start N" starts the app's relay with N descriptors free),
// answering each with a line. Ends at the end of its input.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "streamrelay.h"

int main(int argc, char** argv) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = argc > 1 ? static_cast<rlim_t>(std::atoi(argv[1])) : 64;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        std::perror("setrlimit");
        return 1;
    }
    auto relay = StreamRelayServer::start();
    if (!relay) {
        std::fprintf(stderr, "%s\n", relay.error().message.c_str());
        return 1;
    }
    std::printf("%d\n", (*relay)->port());
    std::fflush(stdout);

    std::vector<int> held;
    char line[64];
    while (std::fgets(line, sizeof line, stdin) != nullptr) {
        if (std::strncmp(line, "exhaust", 7) == 0) {
            for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held.push_back(fd);
            std::printf("exhausted %zu\n", held.size());
        } else if (std::strncmp(line, "start ", 6) == 0) {
            for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held.push_back(fd);
            for (int free = std::atoi(line + 6); free > 0 && !held.empty(); --free) {
                ::close(held.back());
                held.pop_back();
            }
            const auto second = startStreamRelay();
            const bool started = static_cast<bool>(second);
            for (int fd : held) ::close(fd);
            held.clear();
            std::printf("start %s\n", started ? "ok" : "failed");
        } else if (std::strncmp(line, "release", 7) == 0) {
            for (int fd : held) ::close(fd);
            held.clear();
            std::printf("released\n");
        }
        std::fflush(stdout);
    }
    return 0;
}
