// The development host on Windows: the system's random generator (CNG), a comparison that looks at every byte,
// and the console's control events (Ctrl+C, Ctrl+Break, closing the console) handed to the waiter.
// State: the waiter's request flag and its condition, guarded by gEndMutex.
#include "devhostsystem.h"

#include <windows.h>
#include <bcrypt.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

std::mutex gEndMutex;
std::condition_variable gEndChanged;
bool gEndRequested = false;  // guarded by gEndMutex
bool gWaiterDone = false;    // guarded by gEndMutex

BOOL WINAPI onConsoleEvent(DWORD) {
    {
        std::lock_guard lock(gEndMutex);
        gEndRequested = true;
    }
    gEndChanged.notify_all();
    return TRUE;  // handled: the process ends when the host has stopped
}

}  // namespace

std::string randomToken() {
    unsigned char bytes[16] = {};
    ::BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    static const char* hex = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += hex[b >> 4];
        token += hex[b & 15];
    }
    return token;
}

bool sameSecret(const std::string& given, const std::string& token) {
    if (given.size() != token.size()) return false;
    volatile unsigned char differ = 0;
    for (std::size_t i = 0; i < token.size(); ++i) differ = differ | (given[i] ^ token[i]);
    return differ == 0;
}

void holdEndRequests() { ::SetConsoleCtrlHandler(onConsoleEvent, TRUE); }

struct EndRequestWaiter::Impl {
    std::thread thread;
};

EndRequestWaiter::EndRequestWaiter(std::function<void()> onRequest) : impl_(std::make_unique<Impl>()) {
    impl_->thread = std::thread([onRequest = std::move(onRequest)] {
        std::unique_lock lock(gEndMutex);
        gEndChanged.wait(lock, [] { return gEndRequested || gWaiterDone; });
        const bool requested = gEndRequested && !gWaiterDone;
        lock.unlock();
        if (requested) onRequest();
    });
}

EndRequestWaiter::~EndRequestWaiter() {
    {
        std::lock_guard lock(gEndMutex);
        gWaiterDone = true;
    }
    gEndChanged.notify_all();
    impl_->thread.join();
}
