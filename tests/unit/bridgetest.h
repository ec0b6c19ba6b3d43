// Shared by the tests that call bindings as the page does: a recorder of deliveries, a window that records
// the commands it gets, and the binding table over a real runner.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "bridge.h"
#include "json.h"
#include "runner.h"

// Collects what the delivery function receives, by request id, in order.
class Deliveries {
  public:
    struct Delivery {
        std::string payload;
        DeliveryKind kind;
    };

    DeliverFunc func() {
        return [this](const std::string& reqID, const std::string& payload, DeliveryKind kind) {
            std::lock_guard<std::mutex> lock(mutex_);
            got_[reqID].push_back({payload, kind});
            changed_.notify_all();
        };
    }
    // The first final payload for reqID, waiting up to `limit`; "" when none came.
    std::string wait(const std::string& reqID, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, limit, [&] { return finalOf(reqID) != nullptr; });
        const Delivery* final = finalOf(reqID);
        return final ? final->payload : "";
    }
    // Every delivery for reqID, progress and final.
    std::size_t count(const std::string& reqID) {
        std::lock_guard<std::mutex> lock(mutex_);
        return got_[reqID].size();
    }
    std::vector<Delivery> all(const std::string& reqID) {
        std::lock_guard<std::mutex> lock(mutex_);
        return got_[reqID];
    }
    std::size_t total() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::size_t n = 0;
        for (const auto& [id, list] : got_) n += list.size();
        return n;
    }

  private:
    // Called with mutex_ held.
    const Delivery* finalOf(const std::string& reqID) {
        for (const Delivery& d : got_[reqID]) {
            if (d.kind == DeliveryKind::Final) return &d;
        }
        return nullptr;
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::vector<Delivery>> got_;  // guarded by mutex_
};

// Records the commands the bindings pass on; maximising follows the request at once.
class FakeWindow : public WindowCommands {
  public:
    void drag() override { log.push_back("drag"); }
    void minimize() override { log.push_back("minimize"); }
    bool toggleMaximize() override {
        maximized = !maximized;
        log.push_back(maximized ? "maximize" : "restore");
        return maximized;
    }
    bool isMaximized() override { return maximized; }
    void close() override { log.push_back("close"); }
    void openURL(const std::string& address) override { log.push_back("open " + address); }

    bool maximized = false;
    std::vector<std::string> log;
};

// The 19 bindings over a runner that delivers into `deliveries`. Destroyed runner first, so no job outlives
// what it delivers to.
struct BridgeHarness {
    Deliveries deliveries;
    FakeWindow window;
    AsyncRunner runner{deliveries.func()};
    BridgeContext context{runner, window};
    std::vector<Binding> table = bridgeBindings(context);

    const Binding& binding(const std::string& name) {
        for (const Binding& b : table) {
            if (b.name == name) return b;
        }
        static Binding none;
        ADD_FAILURE() << "no binding " << name;
        return none;
    }
    // Calls a binding as the page does: its answer as compact JSON, or "rejected: " and the reason.
    std::string call(const std::string& name, const std::vector<std::string>& args = {}) {
        const Binding& b = binding(name);
        if (!b.call) return "rejected: no binding " + name;
        JsonRecord array = JsonRecord::array();
        for (const std::string& a : args) array.push_back(a);
        auto answer = bridgeInvoke(b, jsonCompact(array));
        return answer ? *answer : "rejected: " + answer.error().message;
    }
};
