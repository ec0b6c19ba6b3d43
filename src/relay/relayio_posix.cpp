// The relay's file sending on Linux: sendfile straight from the page cache, TCP_CORK around a span, SIGPIPE
// blocked on the io thread, and the descriptor limit from RLIMIT_NOFILE. No state.
#include "relayio.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

bool relayFileInfo(int fd, RelayFileInfo& info) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    info.regular = S_ISREG(st.st_mode);
    info.size = static_cast<std::uint64_t>(st.st_size);
    info.modifiedSeconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    info.modifiedNanos = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

long long relayReadAt(int fd, char* into, std::size_t size, std::uint64_t offset) {
    for (;;) {
        const ssize_t n = ::pread(fd, into, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        return n;
    }
}

void relayCloseFile(int fd) {
    if (fd >= 0) ::close(fd);
}

long long relaySendFile(std::uintptr_t socket, int fd, std::uint64_t& offset, std::size_t want, int& err) {
    off_t at = static_cast<off_t>(offset);
    for (;;) {
        const ssize_t n = ::sendfile(static_cast<int>(socket), fd, &at, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            err = errno == EWOULDBLOCK ? EAGAIN : errno;
            return -1;
        }
        offset = static_cast<std::uint64_t>(at);
        return n;
    }
}

// Corked while a span goes out with sendfile, the socket sends only full segments instead of pushing out the
// tail of every call as a short one (the connection otherwise runs without Nagle's delay, for the short
// answers). Uncorking sends what is left at once.
void relaySetCork(std::uintptr_t socket, bool on) {
    const int value = on ? 1 : 0;
    (void)::setsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_CORK, &value, sizeof value);
}

bool relayDescriptorsExhausted() {
    const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (probe >= 0) {
        ::close(probe);
        return false;
    }
    return errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM;
}

std::size_t relayDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
    return static_cast<std::size_t>(limit.rlim_cur);
}

// sendfile to a peer that has gone raises SIGPIPE; keep it on this thread as a plain EPIPE.
void relayThreadStarts() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}
