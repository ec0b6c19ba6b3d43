// Shared fixture of the music source and update check tests: a fake music service on 127.0.0.1 that the
// deployment points at, settings and the log in a temporary home, and no proxy variables.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "config.h"
#include "debug.h"
#include "deployment.h"
#include "fakeserver.h"
#include "testutil.h"
#include "vasl.h"

inline constexpr const char* kTestCDN = "https://cdn.test/";
inline constexpr const char* kTestToken = "deployment-default-token";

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
