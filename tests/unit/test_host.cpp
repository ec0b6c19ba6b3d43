// The host as both entry points run it, on a shell of the test's own that records what it is asked to
// evaluate, against a fake music service and file store on 127.0.0.1 in a temporary home: its window closed
// while a search, a playlist download and a probe of the source are all in flight.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fakeserver.h"
#include "host.h"
#include "json.h"
#include "streamrelay.h"
#include "testutil.h"
#include "track.h"
#include "vasl.h"

namespace {

using namespace std::chrono_literals;

// A shell without a window: the loop runs what is dispatched, in order, until destroy; evaluate records.
class RecordingShell final : public WebViewShell {
public:
    void* nativeHandle() override { return nullptr; }
    void* webViewHandle() override { return nullptr; }

    Result<void> bind(const std::string& name, BindingHandler handler) override {
        std::lock_guard lock(mutex_);
        if (!handlers_.emplace(name, std::move(handler)).second) return Error{"binding already exists: " + name};
        return ok();
    }

    void dispatch(std::function<void()> fn) override {
        std::lock_guard lock(mutex_);
        ++dispatched_;
        queue_.push_back(std::move(fn));
        wake_.notify_all();
    }

    void evaluate(const std::string& script) override {
        std::lock_guard lock(mutex_);
        scripts_.push_back(script);
        if (destroyed_) ++evaluatedAfterDestroy_;
    }

    void loadHTML(const std::string& html) override {
        std::lock_guard lock(mutex_);
        page_ = html;
        wake_.notify_all();
    }

    void run() override {
        std::unique_lock lock(mutex_);
        while (!destroyed_) {
            if (queue_.empty()) {
                wake_.wait(lock);
                continue;
            }
            auto fn = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            fn();
            lock.lock();
        }
    }

    void destroy() override {
        std::lock_guard lock(mutex_);
        destroyed_ = true;
        wake_.notify_all();
    }

    // From the test's thread: waits until the page is loaded, then makes the call on the loop's thread.
    std::string call(const std::string& name, const std::vector<std::string>& args) {
        {
            std::unique_lock lock(mutex_);
            if (!wake_.wait_for(lock, 10s, [&] { return page_.has_value(); })) return "(no page)";
        }
        std::promise<std::string> answer;
        JsonRecord array = JsonRecord::array();
        for (const std::string& a : args) array.push_back(a);
        dispatch([&] {
            auto it = handlers_.find(name);
            if (it == handlers_.end()) return answer.set_value("(not bound)");
            auto result = it->second(jsonCompact(array));
            answer.set_value(result ? *result : "(rejected) " + result.error().message);
        });
        return answer.get_future().get();
    }

    std::vector<std::string> scripts() const {
        std::lock_guard lock(mutex_);
        return scripts_;
    }
    std::size_t dispatched() const {
        std::lock_guard lock(mutex_);
        return dispatched_;
    }
    std::size_t evaluatedAfterDestroy() const {
        std::lock_guard lock(mutex_);
        return evaluatedAfterDestroy_;
    }
    std::size_t bound() const {
        std::lock_guard lock(mutex_);
        return handlers_.size();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::map<std::string, BindingHandler> handlers_;  // written before the loop runs, then only read
    std::deque<std::function<void()>> queue_;
    std::optional<std::string> page_;
    std::vector<std::string> scripts_;
    std::size_t dispatched_ = 0;
    std::size_t evaluatedAfterDestroy_ = 0;
    bool destroyed_ = false;
};

class NoWindow final : public WindowCommands {
public:
    void drag() override {}
    void minimize() override {}
    bool toggleMaximize() override { return false; }
    bool isMaximized() override { return false; }
    void close() override {}
    void openURL(const std::string&) override {}
};

// The threads of this process that are not a fake server's.
std::multiset<std::string> threadsOfTheProcess() {
    std::multiset<std::string> names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        if (name != kFakeServerThreadName) names.insert(task.path().filename().string() + " " + name);
    }
    return names;
}

// Every file under `dir` with its size.
std::map<std::string, std::uintmax_t> filesUnder(const std::filesystem::path& dir) {
    std::map<std::string, std::uintmax_t> files;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code sizeError;
        if (it->is_regular_file(sizeError)) files[it->path().string()] = it->file_size(sizeError);
    }
    return files;
}

struct Delivered {
    std::size_t finals = 0;
    std::size_t progress = 0;
    std::string lastFinal;
};

// What the scripts delivered, by request id; the scripts are exactly the page's __deliver calls.
std::map<std::string, Delivered> deliveriesIn(const std::vector<std::string>& scripts) {
    std::map<std::string, Delivered> by;
    for (const std::string& script : scripts) {
        const std::string prefix = "window.__deliver(";
        if (script.rfind(prefix, 0) != 0 || !script.ends_with(");")) {
            ADD_FAILURE() << "not a delivery: " << script;
            continue;
        }
        auto args = jsonParse("[" + script.substr(prefix.size(), script.size() - prefix.size() - 2) + "]");
        if (!args || !args->is_array() || args->size() < 2) {
            ADD_FAILURE() << "not a delivery: " << script;
            continue;
        }
        Delivered& d = by[(*args)[0].get<std::string>()];
        if (args->size() == 3 && (*args)[2] == "progress") {
            ++d.progress;
        } else {
            ++d.finals;
            d.lastFinal = (*args)[1].get<std::string>();
        }
    }
    return by;
}

class HostTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(deploymentFile, "{\"vasl_api_base\": \"" + music.baseUrl() + "\", \"vasl_cdn_base\": \"" +
                                      store.baseUrl() + "/\", \"vasl_default_token\": \"t\", \"update_site_base\": \"" +
                                      music.baseUrl() + "\"}");
        // Held requests end only by the host's stop: a host that waited for their own limits would not end.
        setVaslLimits(10min, 10min);
        setSourceStatus("connecting", "");
    }
    void TearDown() override { setVaslLimits(20s, 8s); }

    TempDir home;
    ScopedEnv homeEnv{"HOME", home.path().string()};
    ScopedEnv profileEnv{"USERPROFILE", home.path().string()};
    ScopedEnv appDataEnv{"LOCALAPPDATA", (home / "local").string()};
    NoProxyEnv noProxy;
    std::filesystem::path deploymentFile = home / "deployment.json";
    std::filesystem::path downloads = home / "local" / "TesmarSongManager" / "downloads";

    // The music service: the source probe ("ping") and the search "held" are never answered, "quick" is.
    FakeServer music{[](const FakeRequest& r) {
        if (r.query.find("q=ping") != std::string::npos || r.query.find("q=held") != std::string::npos) {
            FakeResponse held;
            held.hang = true;
            return held;
        }
        return FakeResponse::json(R"({"songs":[{"_id":"q1","name":"Quick","filename":"q1.mp3"}]})");
    }};
    // The file store: 16 MB in 16 KB pieces 20 ms apart, so a download lasts far longer than the test.
    FakeServer store{[](const FakeRequest&) {
        FakeResponse slow = FakeResponse::text(200, std::string(16 * 1024 * 1024, 'a'), "audio/mpeg");
        slow.trickleBytes = 16 * 1024;
        slow.trickleEvery = 20ms;
        return slow;
    }};
};

TEST_F(HostTest, ClosingWithWorkInFlightJoinsEveryThreadAndLeavesNothingBehind) {
    const auto threadsBefore = threadsOfTheProcess();

    HostOptions options;
    options.deploymentFile = deploymentFile.string();
    // Generous: a host that honours its stops ends long before it; one that does not is caught by the join.
    options.stopGrace = 10s;
    auto host = std::make_unique<Host>(options);
    ASSERT_NE(relayBaseURL(), "");
    const std::string relay = relayBaseURL();
    RecordingShell shell;
    NoWindow window;
    std::future<int> loop = std::async(std::launch::async, [&] { return runHost(*host, shell, window, "<p>page</p>"); });

    // A search that is answered, one that is held, and a playlist whose first song trickles in.
    EXPECT_EQ(shell.call("mSearch", {"s1", "quick"}), "\"ok\"");
    ASSERT_TRUE(waitFor([&] { return deliveriesIn(shell.scripts())["s1"].finals == 1; }));
    EXPECT_EQ(shell.call("mSearch", {"s2", "held"}), "\"ok\"");
    const std::vector<Track> playlist = {{"d1", "First", "A", "", "", "", 0, store.baseUrl() + "/d1.mp3"},
                                         {"d2", "Second", "A", "", "", "", 0, store.baseUrl() + "/d2.mp3"}};
    EXPECT_EQ(shell.call("mDownloadPlaylist", {"p1", jsonCompact(tracksToJson(playlist))}), "\"ok\"");
    EXPECT_EQ(shell.bound(), 21u);

    // All three in flight: the probe and the held search reached the service, the song is being written.
    auto asked = [&](const std::string& query) {
        for (const FakeRequest& r : music.requests()) {
            if (r.query.find(query) != std::string::npos) return true;
        }
        return false;
    };
    ASSERT_TRUE(waitFor([&] { return asked("q=ping") && asked("q=held"); })) << "the probe or the search never came";
    ASSERT_TRUE(waitFor([&] {
        for (const auto& [path, size] : filesUnder(downloads)) {
            if (path.ends_with(".part") && size > 0) return true;
        }
        return false;
    })) << "the download never started writing";

    // The window closes.
    const SourceStatus statusAtClose = sourceStatus();
    shell.dispatch([&] { shell.destroy(); });
    ASSERT_EQ(loop.wait_for(60s), std::future_status::ready) << "the host did not stop";
    EXPECT_EQ(loop.get(), 0);
    const auto filesAtClose = filesUnder(downloads);
    const std::size_t dispatchedAtClose = shell.dispatched();

    // Every thread the host started has been joined; the relay no longer answers.
    EXPECT_EQ(threadsOfTheProcess(), threadsBefore);
    EXPECT_EQ(relayBaseURL(), "");
    const auto [status, output] = [&] {
        std::string out;
        FILE* p = popen(("curl -s -o /dev/null -w '%{http_code}' " + relay + "/stream 2>&1").c_str(), "r");
        char buf[256];
        while (p && fgets(buf, sizeof buf, p)) out += buf;
        return std::pair<int, std::string>(p ? pclose(p) : -1, out);
    }();
    EXPECT_NE(status, 0) << "the relay still answers: " << output;

    // Each request delivered once at most; the held ones not at all, since the stop came first.
    const auto delivered = deliveriesIn(shell.scripts());
    EXPECT_NE(delivered.at("s1").lastFinal.find("\"Quick\""), std::string::npos) << delivered.at("s1").lastFinal;
    for (const auto& [reqID, d] : delivered) EXPECT_LE(d.finals, 1u) << reqID;
    EXPECT_EQ(delivered.count("s2"), 0u);
    EXPECT_EQ(delivered.count("p1") ? delivered.at("p1").finals : 0u, 0u);
    // The probe and the search given up at the close say nothing about the source.
    EXPECT_EQ(sourceStatus().status, statusAtClose.status);
    EXPECT_EQ(sourceStatus().error, statusAtClose.error);

    // Nothing more happens while the services go on trickling and holding.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(filesUnder(downloads), filesAtClose) << "the downloads folder changed after the close";
    EXPECT_EQ(shell.dispatched(), dispatchedAtClose) << "a delivery was dispatched after the close";
    EXPECT_EQ(shell.evaluatedAfterDestroy(), 0u);
    EXPECT_EQ(threadsOfTheProcess(), threadsBefore);
    host.reset();
}

TEST_F(HostTest, AJobThatIgnoresItsStopIsLeftAfterTheGraceAndSaidSo) {
    HostOptions options;
    options.deploymentFile = deploymentFile.string();
    options.stopGrace = 300ms;
    Host host(options);
    RecordingShell shell;
    host.deliverTo([&](const std::string& reqID, const std::string& payload, DeliveryKind kind) {
        shell.evaluate(bridgeDeliveryScript(reqID, payload, kind));
    });

    std::mutex mutex;
    std::condition_variable changed;
    bool started = false, release = false, ended = false;
    host.runner().start("stuck", [&](JobContext&) {
        std::unique_lock lock(mutex);
        started = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
        ended = true;
        changed.notify_all();
        return std::string(R"({"late":"1"})");
    });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return started; }));
    }

    EXPECT_FALSE(host.stop()) << "a job still running was reported joined";
    EXPECT_FALSE(host.stop()) << "a second stop forgot the first one's answer";
    EXPECT_NE(readFile(home / "local" / "TesmarSongManager" / "tesmar-debug.log").find("host: a job ignored its stop"),
              std::string::npos);

    // Let it end: it delivers nothing, the host being stopped.
    {
        std::unique_lock lock(mutex);
        release = true;
        changed.notify_all();
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return ended; }));
    }
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(shell.scripts().empty());
}

}  // namespace
