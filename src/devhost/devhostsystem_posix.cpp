// The development host on Linux: libsodium's random bytes and comparison, and SIGINT and SIGTERM blocked on
// every thread and taken by sigwait on the waiter's own. No state besides libsodium's one-time set-up.
#include "devhostsystem.h"

#include <pthread.h>
#include <signal.h>
#include <sodium.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

sigset_t endSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

}  // namespace

std::string randomToken() {
    unsigned char bytes[16];
    randombytes_buf(bytes, sizeof bytes);
    static const char* hex = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += hex[b >> 4];
        token += hex[b & 15];
    }
    return token;
}

bool sameSecret(const std::string& given, const std::string& token) {
    return given.size() == token.size() && sodium_memcmp(given.data(), token.data(), token.size()) == 0;
}

void holdEndRequests() {
    // Blocked before any thread starts, so every thread inherits the mask and only the waiter takes them.
    const sigset_t signals = endSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    if (sodium_init() < 0) {
        std::fprintf(stderr, "devhost: cannot initialise the random generator\n");
        std::exit(1);
    }
}

struct EndRequestWaiter::Impl {
    sigset_t signals = endSignals();
    std::atomic<bool> done{false};
    std::thread thread;
};

EndRequestWaiter::EndRequestWaiter(std::function<void()> onRequest) : impl_(std::make_unique<Impl>()) {
    Impl* impl = impl_.get();
    impl->thread = std::thread([impl, onRequest = std::move(onRequest)] {
        int signal = 0;
        while (sigwait(&impl->signals, &signal) != 0) {
        }
        if (!impl->done.load()) onRequest();
    });
}

EndRequestWaiter::~EndRequestWaiter() {
    impl_->done.store(true);
    // A signal of its own wakes the waiter when no one sent one; after one, it has already returned.
    pthread_kill(impl_->thread.native_handle(), SIGTERM);
    impl_->thread.join();
}
