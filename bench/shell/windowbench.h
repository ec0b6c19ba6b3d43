// What the window benchmarks share: an X server of their own, programs started under it with an environment
// of their own, the processes such a program starts (its web-view processes) and what they cost, the app's
// test hook for running script in its page.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "demo_server.h"

namespace windowbench {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

// An X server on a display number of its own choosing; ended at destruction.
class XServer {
  public:
    XServer();
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    const std::string& display() const { return display_; }  // ":N", empty when the server did not start

  private:
    pid_t pid_ = -1;
    std::string display_;
};

// A program started with exactly the environment given. Its standard output and error go to files (never to
// a pipe nobody drains, which would stall it mid-measurement). With `withHook`, it also inherits the reading
// end of a pipe as descriptor 3 (the app's TESMAR_TEST_EVAL_FD). Ended with all it started at destruction.
class Program {
  public:
    Program(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::filesystem::path& logs, bool withHook = false);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    pid_t pid() const { return pid_; }
    bool started() const { return pid_ > 0; }
    // Whether a line of standard error holding `marker` has been written; waits up to `limit` for it.
    bool waitForError(const std::string& marker, Millis limit) const;
    std::string errorText() const;
    // Runs `body` (one line, no line comments) as an async function in the page through the app's test hook.
    // The outcome's JSON text, or nullopt when the script failed or no outcome came within `limit`.
    std::optional<std::string> eval(const std::string& body, Millis limit = Millis(30000));
    // Evaluates `body` every 200 ms until its outcome is other than false and null; that outcome, or nullopt.
    std::optional<std::string> evalUntil(const std::string& body, Millis limit);
    void signal(int number) const;
    // SIGTERM, then SIGKILL after 10 s, and SIGKILL to whatever it started.
    void stop();

  private:
    pid_t pid_ = -1;
    int hook_ = -1;
    int commands_ = 0;
    std::filesystem::path out_;
    std::filesystem::path err_;
};

// The process and every descendant it has now.
std::vector<pid_t> processTree(pid_t root);
// User plus system CPU time, in clock ticks, of the process and its descendants, each as /proc has it now.
std::int64_t cpuTicks(pid_t root);
double ticksPerSecond();
// CPU time in nanoseconds of every live thread of the process and its descendants (/proc/.../schedstat).
std::int64_t threadNanos(pid_t root);
// The same per thread, keyed "process/thread" by their names, to say where a program's CPU time goes.
std::map<std::string, std::int64_t> threadNanosByName(pid_t root);
// The summed proportional set size, in MB, of the process and its descendants.
double pssMB(pid_t root);
// The same per process: "name MB, name MB, ...".
std::string pssByProcess(pid_t root);

// A screenshot of the whole display into `path` (ImageMagick's import); false when none was written.
bool screenshot(const std::string& display, const std::filesystem::path& path);

// The one-minute load average, to say under what load a figure was taken.
double loadAverage();

double median(std::vector<double> values);

// The demo music service on a free loopback port, and a copy of the app in `dir`/app beside a deployment that
// points at it (the app reads its deployment from its own folder). The service ends with the value.
struct DemoApp {
    std::unique_ptr<demo::DemoService> service;
    std::filesystem::path exe;
};
// Nullopt, with the reason on standard error, when the service did not start.
std::optional<DemoApp> startDemoApp(const std::filesystem::path& dir, const std::filesystem::path& appPath);

}  // namespace windowbench
