// The development host's ties to the system, one file per platform (devhostsystem_posix.cpp,
// devhostsystem_win.cpp): its session token's randomness and comparison, and how a request to end the process
// reaches it.
#pragma once

#include <functional>
#include <memory>
#include <string>

// 32 hex digits from the system's secure random generator.
std::string randomToken();
// Whether `given` is `token`, in a time that does not depend on where they differ.
bool sameSecret(const std::string& given, const std::string& token);

// Keeps requests to end the process (SIGINT and SIGTERM; on Windows Ctrl+C, Ctrl+Break and the console's
// close) from ending it outright: called first thing in main, before any thread starts. A request that comes
// before an EndRequestWaiter exists waits for it.
void holdEndRequests();

// Calls `onRequest` once, on a thread of its own, for the first request to end; destroying it stops waiting.
class EndRequestWaiter {
public:
    explicit EndRequestWaiter(std::function<void()> onRequest);
    ~EndRequestWaiter();
    EndRequestWaiter(const EndRequestWaiter&) = delete;
    EndRequestWaiter& operator=(const EndRequestWaiter&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
