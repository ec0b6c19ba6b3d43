// Shared fixture of the music source and update check tests: a fake music service on 127.0.0.1 that the
// deployment points at, settings and the log in a temporary home, no proxy variables, and a recorder of
// deliveries.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "config.h"
#include "debug.h"
#include "deliver.h"
#include "deployment.h"
#include "fakeserver.h"
#include "testutil.h"
#include "vasl.h"

inline constexpr const char* kTestCDN = "https://cdn.test/";
inline constexpr const char* kTestToken = "deployment-default-token";

// Collects what the delivery function receives, by request id.
class Deliveries {
  public:
    DeliverFunc func() {
        return [this](const std::string& reqID, const std::string& payload) {
            std::lock_guard<std::mutex> lock(mutex_);
            got_[reqID].push_back(payload);
            changed_.notify_all();
        };
    }
    // The first payload for reqID, waiting up to `limit`; "" when none came.
    std::string wait(const std::string& reqID, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, limit, [&] { return !got_[reqID].empty(); });
        return got_[reqID].empty() ? "" : got_[reqID].front();
    }
    std::size_t count(const std::string& reqID) {
        std::lock_guard<std::mutex> lock(mutex_);
        return got_[reqID].size();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::vector<std::string>> got_;  // guarded by mutex_
};

class MusicTest : public ::testing::Test {
  protected:
    TempDir home;
    ScopedEnv userProfile{"USERPROFILE", home.path().string()};
    ScopedEnv localAppData{"LOCALAPPDATA", (home / "appdata").string()};
    NoProxyEnv noProxy;
    FakeServer service{[](const FakeRequest&) { return FakeResponse::json(R"({"songs":[]})"); }};

    void SetUp() override {
        loadConfig();
        setDeployment({service.baseUrl(), kTestCDN, kTestToken, service.baseUrl()});
        setVaslLimits(std::chrono::seconds(20), std::chrono::seconds(8));
        setSourceStatus("connecting", "");
    }
    void TearDown() override { setVaslLimits(std::chrono::seconds(20), std::chrono::seconds(8)); }

    std::string log() const { return readFile(debugLogPath()); }
    // The log without its "[hh:mm:ss] " stamps.
    std::vector<std::string> logLines() const {
        std::vector<std::string> lines;
        std::string text = log();
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            std::string line = text.substr(start, end - start);
            lines.push_back(line.size() > 11 ? line.substr(11) : line);
            if (end == std::string::npos) break;
            start = end + 1;
        }
        return lines;
    }
};
