// The async runner: exactly one final delivery per job however many run at once, progress marked as such
// and ahead of the final, failures as payloads, and a stop after which nothing is delivered and every thread
// that ended is joined.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bridgetest.h"
#include "runner.h"
#include "testutil.h"

using namespace std::chrono_literals;

namespace {

// A door the test opens; jobs wait at it, ignoring their stop unless told to heed it.
class Door {
  public:
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    // Waits until the door opens; with a token, also until a stop is requested. True when it opened.
    bool pass(std::stop_token stop = {}) {
        std::unique_lock lock(mutex_);
        return changed_.wait(lock, stop, [&] { return open_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable_any changed_;
    bool open_ = false;  // guarded by mutex_
};

TEST(AsyncRunner, EveryJobDeliversItsFinalPayloadExactlyOnceUnderItsOwnID) {
    Deliveries deliveries;
    AsyncRunner runner(deliveries.func());
    constexpr int kStarters = 4, kPerStarter = 50, kJobs = kStarters * kPerStarter;
    // Several threads start jobs at once, as the window thread and the jobs themselves may.
    std::vector<std::thread> starters;
    for (int s = 0; s < kStarters; ++s) {
        starters.emplace_back([&, s] {
            for (int i = 0; i < kPerStarter; ++i) {
                const std::string id = "j" + std::to_string(s * kPerStarter + i);
                runner.start(id, [id](JobContext&) { return "payload of " + id; });
            }
        });
    }
    for (std::thread& t : starters) t.join();
    ASSERT_TRUE(waitFor([&] { return deliveries.total() == kJobs; }, 30s)) << deliveries.total();
    ASSERT_TRUE(runner.stop(5s));
    EXPECT_EQ(runner.running(), 0u);
    EXPECT_EQ(deliveries.total(), static_cast<std::size_t>(kJobs));
    for (int i = 0; i < kJobs; ++i) {
        const std::string id = "j" + std::to_string(i);
        SCOPED_TRACE(id);
        auto got = deliveries.all(id);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].kind, DeliveryKind::Final);
        EXPECT_EQ(got[0].payload, "payload of " + id);
    }
}

TEST(AsyncRunner, ALongJobNeverHoldsUpOneStartedAfterIt) {
    Deliveries deliveries;
    AsyncRunner runner(deliveries.func());
    Door door;
    runner.start("long", [&](JobContext&) {
        door.pass();
        return std::string("long done");
    });
    runner.start("short", [](JobContext&) { return std::string("short done"); });
    EXPECT_EQ(deliveries.wait("short"), "short done");
    EXPECT_EQ(deliveries.count("long"), 0u);
    EXPECT_TRUE(waitFor([&] { return runner.running() == 1; }));
    door.open();
    EXPECT_EQ(deliveries.wait("long"), "long done");
    EXPECT_TRUE(runner.stop(5s));
}

TEST(AsyncRunner, ProgressReportsArriveInOrderMarkedAsProgressBeforeTheFinal) {
    Deliveries deliveries;
    AsyncRunner runner(deliveries.func());
    // The final payload has the shape of a progress report: only the kind tells them apart.
    runner.start("p", [](JobContext& job) {
        for (int done = 1; done <= 3; ++done) job.progress(R"({"done":)" + std::to_string(done) + "}");
        return std::string(R"({"done":3})");
    });
    deliveries.wait("p");
    ASSERT_TRUE(runner.stop(5s));
    auto got = deliveries.all("p");
    ASSERT_EQ(got.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(got[i].kind, DeliveryKind::Progress);
        EXPECT_EQ(got[i].payload, R"({"done":)" + std::to_string(i + 1) + "}");
    }
    EXPECT_EQ(got[3].kind, DeliveryKind::Final);
    EXPECT_EQ(got[3].payload, R"({"done":3})");
}

TEST(AsyncRunner, AJobThatThrowsDeliversAnInternalError) {
    struct Case {
        std::string name;
        Job job;
        std::string want;
    };
    const Case cases[] = {
        {"std exception", [](JobContext&) -> std::string { throw std::runtime_error("boom <&>"); },
         R"({"error":"internal error: boom \u003c\u0026\u003e"})"},
        {"anything else", [](JobContext&) -> std::string { throw 42; }, R"({"error":"internal error"})"},
        {"after progress",
         [](JobContext& job) -> std::string {
             job.progress("half");
             throw std::out_of_range("index");
         },
         R"({"error":"internal error: index"})"},
    };
    Deliveries deliveries;
    AsyncRunner runner(deliveries.func());
    for (const Case& c : cases) runner.start(c.name, c.job);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(deliveries.wait(c.name), c.want);
    }
    ASSERT_TRUE(runner.stop(5s));
    for (const Case& c : cases) {
        auto got = deliveries.all(c.name);
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.back().kind, DeliveryKind::Final);
        EXPECT_EQ(got.size(), c.name == "after progress" ? 2u : 1u);
    }
}

TEST(AsyncRunner, StopEndsJobsThatHeedItJoinsThemAndDeliversNothingAfter) {
    Deliveries deliveries;
    AsyncRunner runner(deliveries.func());
    Door never;
    constexpr int kJobs = 8;
    std::atomic<int> sawStop{0};
    // Held by every job; the runner lets go of a job's copy before the job counts as ended.
    auto held = std::make_shared<int>(0);
    for (int i = 0; i < kJobs; ++i) {
        runner.start("b" + std::to_string(i), [&, held](JobContext& job) {
            never.pass(job.stopToken());
            if (job.stopRequested()) ++sawStop;
            job.progress("too late");
            return std::string("too late");
        });
    }
    ASSERT_TRUE(waitFor([&] { return runner.running() == static_cast<std::size_t>(kJobs); }));
    EXPECT_TRUE(runner.stop(10s));
    EXPECT_EQ(runner.running(), 0u);
    EXPECT_EQ(runner.threadsHeld(), 0u);
    EXPECT_EQ(sawStop.load(), kJobs);
    EXPECT_EQ(held.use_count(), 1);
    EXPECT_EQ(deliveries.total(), 0u);
}

TEST(AsyncRunner, StopWhileJobsReportProgressLeavesNoFinalAndNothingLater) {
    Deliveries deliveries;
    AsyncRunner runner(deliveries.func());
    constexpr int kJobs = 6;
    for (int i = 0; i < kJobs; ++i) {
        runner.start("s" + std::to_string(i), [](JobContext& job) {
            while (!job.stopRequested()) job.progress("tick");
            return std::string("final");
        });
    }
    ASSERT_TRUE(waitFor([&] { return deliveries.total() >= static_cast<std::size_t>(kJobs) * 10; }));
    ASSERT_TRUE(runner.stop(10s));
    const std::size_t atStop = deliveries.total();
    for (int i = 0; i < kJobs; ++i) {
        for (const auto& d : deliveries.all("s" + std::to_string(i))) {
            EXPECT_EQ(d.kind, DeliveryKind::Progress);
            EXPECT_EQ(d.payload, "tick");
        }
    }
    // Every thread was joined, so nothing is left that could deliver.
    EXPECT_EQ(deliveries.total(), atStop);
}

TEST(AsyncRunner, StopGivesUpOnAJobThatIgnoresItWithinTheGrace) {
    Deliveries deliveries;
    AsyncRunner runner(deliveries.func());
    Door door;
    std::atomic<bool> ended{false};
    runner.start("stubborn", [&](JobContext& job) {
        door.pass();  // deaf to the stop
        job.progress("late");
        ended = true;
        return std::string("late");
    });
    runner.start("quick", [](JobContext&) { return std::string("quick"); });
    EXPECT_EQ(deliveries.wait("quick"), "quick");
    EXPECT_FALSE(runner.stop(200ms));
    EXPECT_EQ(runner.running(), 1u);
    EXPECT_EQ(runner.threadsHeld(), 0u);
    // The job left behind ends later and still delivers nothing.
    door.open();
    ASSERT_TRUE(waitFor([&] { return runner.running() == 0; }));
    EXPECT_TRUE(ended.load());
    EXPECT_EQ(deliveries.count("stubborn"), 0u);
    // A second stop still owns up to the thread it could not join.
    EXPECT_FALSE(runner.stop(0ms));
}

TEST(AsyncRunner, StartAfterStopRunsNothing) {
    Deliveries deliveries;
    AsyncRunner runner(deliveries.func());
    ASSERT_TRUE(runner.stop(1s));
    std::atomic<bool> ran{false};
    runner.start("after", [&](JobContext&) {
        ran = true;
        return std::string("ran");
    });
    EXPECT_EQ(runner.running(), 0u);
    EXPECT_EQ(runner.threadsHeld(), 0u);
    EXPECT_FALSE(ran.load());
    EXPECT_EQ(deliveries.total(), 0u);
}

TEST(AsyncRunner, ThreadsOfEndedJobsAreJoinedByTheNextStart) {
    Deliveries deliveries;
    AsyncRunner runner(deliveries.func());
    for (int i = 0; i < 100; ++i) {
        const std::string id = "seq" + std::to_string(i);
        runner.start(id, [](JobContext&) { return std::string("x"); });
        ASSERT_EQ(deliveries.wait(id), "x");
        ASSERT_TRUE(waitFor([&] { return runner.running() == 0; }));
        // The one that just ended waits for the next start; none before it is still held.
        EXPECT_LE(runner.threadsHeld(), 1u);
    }
    EXPECT_TRUE(runner.stop(5s));
    EXPECT_EQ(runner.threadsHeld(), 0u);
}

TEST(AsyncRunner, DestroyingTheRunnerStopsItsJobs) {
    Deliveries deliveries;
    Door never;
    std::atomic<bool> sawStop{false};
    {
        AsyncRunner runner(deliveries.func());
        runner.start("d", [&](JobContext& job) {
            never.pass(job.stopToken());
            sawStop = job.stopRequested();
            return std::string("after the end");
        });
        ASSERT_TRUE(waitFor([&] { return runner.running() == 1; }));
    }
    EXPECT_TRUE(sawStop.load());
    EXPECT_EQ(deliveries.total(), 0u);
}

}  // namespace
