// The async runner: one std::jthread per job, so a playlist download lasting minutes never holds up a search.
// A job's thread, once its job has ended, puts itself on the finished list; the next start() or stop() joins
// it, so a long session keeps no more threads than were running at its busiest.
#include "runner.h"

#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "bindings.h"

struct AsyncRunner::State {
    explicit State(DeliverFunc f) : deliver(std::move(f)) {}

    const DeliverFunc deliver;

    // Deliveries run outside this lock, counted, so they never wait on each other; once stop() has closed
    // delivery and seen the count fall to zero, none is under way and none begins.
    std::mutex deliveryMutex;
    std::condition_variable deliveriesDone;
    bool deliveryClosed = false;  // guarded by deliveryMutex
    std::size_t delivering = 0;   // guarded by deliveryMutex: deliveries under way

    mutable std::mutex mutex;
    std::condition_variable jobEnded;
    bool accepting = true;                          // guarded by mutex
    bool leftAny = false;                           // guarded by mutex: a stop left some thread unjoined
    std::uint64_t nextJob = 0;                      // guarded by mutex
    std::map<std::uint64_t, std::jthread> threads;  // guarded by mutex: started and not yet joined or left
    std::vector<std::uint64_t> finished;  // guarded by mutex: of those, the ones whose job has ended
    std::size_t running = 0;              // guarded by mutex: jobs started and not yet ended

    // Hands one payload on unless delivery is closed; true when it was handed on.
    bool deliverOnce(const std::string& reqID, const std::string& payload, DeliveryKind kind) {
        {
            std::lock_guard lock(deliveryMutex);
            if (deliveryClosed) return false;
            ++delivering;
        }
        try {
            if (deliver) deliver(reqID, payload, kind);
        } catch (...) {
            // The delivery function is the shell's; its failure has nowhere further to go.
        }
        bool last = false;
        {
            std::lock_guard lock(deliveryMutex);
            last = --delivering == 0 && deliveryClosed;
        }
        if (last) deliveriesDone.notify_all();
        return true;
    }

    // Delivers nothing more; returns once no delivery is under way.
    void closeDelivery() {
        std::unique_lock lock(deliveryMutex);
        deliveryClosed = true;
        deliveriesDone.wait(lock, [&] { return delivering == 0; });
    }

    // Called with `mutex` held: moves the threads of ended jobs out of the table for joining.
    std::vector<std::jthread> takeFinished() {
        std::vector<std::jthread> ended;
        ended.reserve(finished.size());
        for (std::uint64_t id : finished) {
            auto it = threads.find(id);
            if (it == threads.end()) continue;
            ended.push_back(std::move(it->second));
            threads.erase(it);
        }
        finished.clear();
        return ended;
    }
};

namespace {

class RunningJob final : public JobContext {
public:
    RunningJob(AsyncRunner::State& state, const std::string& reqID, std::stop_token token)
        : state_(state), reqID_(reqID), token_(std::move(token)) {}
    std::stop_token stopToken() const override { return token_; }
    void progress(const std::string& payload) override {
        if (!token_.stop_requested()) state_.deliverOnce(reqID_, payload, DeliveryKind::Progress);
    }

private:
    AsyncRunner::State& state_;
    const std::string& reqID_;
    std::stop_token token_;
};

void runJob(const std::shared_ptr<AsyncRunner::State>& state, std::uint64_t id, const std::string& reqID,
            Job job, std::stop_token token) {
    std::string payload;
    {
        RunningJob context(*state, reqID, std::move(token));
        try {
            payload = job(context);
        } catch (const std::exception& e) {
            payload = errorJSON(Error{std::string("internal error: ") + e.what()});
        } catch (...) {
            payload = errorJSON(Error{"internal error"});
        }
        // What the job holds goes before the job counts as ended, so nothing of it outlives a joined stop.
        job = nullptr;
    }
    state->deliverOnce(reqID, payload, DeliveryKind::Final);
    {
        std::lock_guard lock(state->mutex);
        state->finished.push_back(id);
        --state->running;
    }
    state->jobEnded.notify_all();
}

void joinAll(std::vector<std::jthread>& threads) {
    for (std::jthread& t : threads) {
        if (t.get_id() == std::this_thread::get_id()) {
            t.detach();
        } else if (t.joinable()) {
            t.join();
        }
    }
}

}  // namespace

AsyncRunner::AsyncRunner(DeliverFunc deliver) : state_(std::make_shared<State>(std::move(deliver))) {}

AsyncRunner::~AsyncRunner() {
    bool stopped = false;
    {
        std::lock_guard lock(state_->mutex);
        stopped = !state_->accepting;
    }
    if (!stopped) (void)stop(kDestructorGrace);
}

void AsyncRunner::start(const std::string& reqID, Job job, StartFailure cannotStart) {
    std::vector<std::jthread> ended;
    std::string failure;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->accepting) return;
        ended = state_->takeFinished();
        const std::uint64_t id = state_->nextJob++;
        try {
            // Entered in the table before the thread can end: its end needs the lock held here.
            std::jthread thread(
                [state = state_, id, reqID, job = std::move(job)](std::stop_token token) mutable {
                    runJob(state, id, reqID, std::move(job), std::move(token));
                });
            state_->threads.emplace(id, std::move(thread));
            ++state_->running;
        } catch (const std::system_error& e) {
            failure = e.what();
        }
    }
    joinAll(ended);
    if (!failure.empty()) {
        state_->deliverOnce(
            reqID,
            cannotStart ? cannotStart(failure) : errorJSON(Error{"cannot start the request: " + failure}),
            DeliveryKind::Final);
    }
}

bool AsyncRunner::stop(std::chrono::milliseconds grace) {
    const auto deadline = std::chrono::steady_clock::now() + grace;
    state_->closeDelivery();
    std::vector<std::jthread> ended, left;
    bool allJoined = false;
    {
        std::unique_lock lock(state_->mutex);
        state_->accepting = false;
        for (auto& [id, thread] : state_->threads) thread.request_stop();
        state_->jobEnded.wait_until(lock, deadline, [&] { return state_->running == 0; });
        ended = state_->takeFinished();
        for (auto& [id, thread] : state_->threads) left.push_back(std::move(thread));
        state_->threads.clear();
        if (!left.empty()) state_->leftAny = true;
        allJoined = !state_->leftAny;
    }
    joinAll(ended);
    // Still running past the grace: they hold the state they need, deliver nothing, and end with the process.
    for (std::jthread& t : left) t.detach();
    return allJoined;
}

std::size_t AsyncRunner::running() const {
    std::lock_guard lock(state_->mutex);
    return state_->running;
}

std::size_t AsyncRunner::threadsHeld() const {
    std::lock_guard lock(state_->mutex);
    return state_->threads.size();
}
