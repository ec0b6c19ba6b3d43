// The one runner of the asynchronous bindings. Each job runs on a thread of its own that the runner owns and
// joins; a job delivers its final payload exactly once through the runner, or nothing at all when the runner
// was stopped before it ended. Progress reports go through the same path, marked as progress, so the page
// never has to tell them from a final payload by their shape.
// State: the threads of the jobs started and not yet joined, and whether the runner still takes jobs and
// still delivers, in a record shared with the jobs' threads (see runner.cpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

enum class DeliveryKind { Progress, Final };

// Hands one payload of request `reqID` to the page. Called from the runner's threads (and from start() when a
// thread cannot be started), possibly several at once; must return at once.
using DeliverFunc =
    std::function<void(const std::string& reqID, const std::string& payload, DeliveryKind kind)>;

// What a running job sees of the runner.
class JobContext {
public:
    virtual ~JobContext() = default;
    // Requested when the runner stops; long work (requests, transfers, walks) checks it and ends early.
    virtual std::stop_token stopToken() const = 0;
    bool stopRequested() const { return stopToken().stop_requested(); }
    // Delivers a progress report now (dropped once a stop was requested).
    virtual void progress(const std::string& payload) = 0;
};

// A job returns its final payload (JSON text). An exception becomes an {"error": "internal error: …"}
// payload.
using Job = std::function<std::string(JobContext&)>;
// The final payload of a job whose thread could not be started, from the system's reason. Without one, the
// payload is {"error": "cannot start the request: " + reason}.
using StartFailure = std::function<std::string(const std::string& reason)>;

class AsyncRunner {
public:
    explicit AsyncRunner(DeliverFunc deliver);
    // Stops with a short grace (kDestructorGrace) unless stopped already.
    ~AsyncRunner();
    AsyncRunner(const AsyncRunner&) = delete;
    AsyncRunner& operator=(const AsyncRunner&) = delete;

    static constexpr std::chrono::milliseconds kDestructorGrace{2000};

    // Runs `job` for `reqID` on a thread of its own, at once, however many others run. Returns at once. After
    // stop() the job is not run and nothing is delivered. Joins the threads of jobs that have ended since the
    // last call. Any thread.
    void start(const std::string& reqID, Job job, StartFailure cannotStart = {});
    // Takes no more jobs, delivers nothing more (a delivery under way is waited for), requests every running
    // job's stop, and waits up to `grace` for the jobs to end. True when every job's thread has been joined;
    // false when some job ignored its stop past the grace (its thread is then left to the end of the process,
    // which the caller brings about). Any thread but a job's own, and not from inside the delivery function.
    bool stop(std::chrono::milliseconds grace);
    // Jobs started and not yet ended (tests).
    std::size_t running() const;
    // Threads started and not yet joined or left to the process (tests): at most those running plus those
    // that ended since the last start().
    std::size_t threadsHeld() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};
