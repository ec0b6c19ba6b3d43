// CPU of the app while it plays a track and while it is paused, against a bare GTK/WebKitGTK program of ours
// (tesmar-bare-webview --play) whose page is an audio element playing the same file for the same time.
// Both run under one Xvfb against the demo music service on 127.0.0.1, in alternating rounds (app, bare,
// app, bare, ...) so that the machine's load falls on both alike. The cost of a program is the user and
// system CPU time of its process and of the web-view processes it starts (/proc), over the same window.
// Targets: playing <= 3 x the bare program playing; paused <= 1.5 x the bare program paused.
// TESMAR_BENCH_CPU_PAIRS sets the rounds (default 3), TESMAR_BENCH_CPU_SECONDS the window (default 60);
// TESMAR_BENCH_QUICK=1 runs one pair of 10 s windows. The first app round leaves screenshots of the
// playing window a second apart in artifacts/bench/. Each pair also names the app's busiest threads:
// a paused window costs so little that one wake-up of the web process shows in the figure.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testutil.h"
#include "verdict.h"
#include "windowbench.h"

namespace fs = std::filesystem;
using namespace windowbench;

namespace {

struct Round {
    double playingTicks = 0;
    double pausedTicks = 0;
    std::string playingThreads;  // where the playing app's time went, busiest threads first
    std::string pausedThreads;
};

// The threads that ran between two readings, busiest first: "process/thread ms, ...".
std::string busiest(const std::map<std::string, std::int64_t>& before,
                    const std::map<std::string, std::int64_t>& after) {
    std::vector<std::pair<std::int64_t, std::string>> spent;
    for (const auto& [name, nanos] : after) {
        const auto earlier = before.find(name);
        const std::int64_t delta = nanos - (earlier == before.end() ? 0 : earlier->second);
        if (delta > 0) spent.emplace_back(delta, name);
    }
    std::sort(spent.rbegin(), spent.rend());
    std::string out;
    for (std::size_t i = 0; i < spent.size() && i < 6; ++i) {
        char figure[32];
        std::snprintf(figure, sizeof figure, " %.0f ms", spent[i].first / 1e6);
        out += (out.empty() ? "" : ", ") + spent[i].second + figure;
    }
    return out;
}

int envNumber(const char* name, int fallback) {
    const char* text = std::getenv(name);
    const int value = text ? std::atoi(text) : 0;
    return value > 0 ? value : fallback;
}

void sleepSeconds(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// The CPU ticks the tree of `pid` spends over `seconds` of wall time.
double ticksOver(pid_t pid, double seconds) {
    const auto before = cpuTicks(pid);
    sleepSeconds(seconds);
    return static_cast<double>(cpuTicks(pid) - before);
}

std::string number(double value, int decimals = 2) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

class Bench {
  public:
    Bench(std::string display, double seconds) : display_(std::move(display)), seconds_(seconds) {}

    bool startService() {
        demo_ = startDemoApp(tmp_.path(), TESMAR_APP_PATH);
        return demo_.has_value();
    }

    // One app round: the longest track of the first page plays for the window, then stays paused for it.
    std::optional<Round> app(bool keepScreenshots) {
        Program app({demo_->exe.string()}, environment(true), logs("app"), true);
        if (!app.started()) return fail("the app did not start", app);
        const auto painted = app.evalUntil(
            "return document.querySelectorAll('#music-grid .music-card').length >= 24;", Millis(180000));
        if (!painted) return fail("the app never showed its first page of results", app);
        const auto picked = app.eval(
            "var cards = Array.from(document.querySelectorAll('#music-grid .music-card'));"
            "var tracks = cards.map(function (c) { return allTracks.find(function (t) { return t.id === "
            "c.dataset.id; }); });"
            "var best = 0; tracks.forEach(function (t, i) { if (t.duration_ms > tracks[best].duration_ms) "
            "best = i; });"
            "cards[best].click(); return tracks[best].duration_ms / 1000;");
        if (!picked || std::atof(picked->c_str()) < seconds_ + 15) {
            return fail("no track on the first page lasts " + number(seconds_ + 15, 0) + " s", app);
        }
        const char* position =
            "var a = document.getElementById('audio-player');"
            "return !a.paused && a.currentTime > 0.5 ? a.currentTime : false;";
        if (!app.evalUntil(position, Millis(120000))) return fail("the track never started", app);
        if (auto src = app.eval("return document.getElementById('audio-player').currentSrc;")) {
            audioURL_ = src->substr(1, src->size() - 2);
        }
        sleepSeconds(3);
        const auto startedAt = app.eval(position);
        Round round;
        const auto playing = threadNanosByName(app.pid());
        round.playingTicks = ticksOver(app.pid(), seconds_);
        round.playingThreads = busiest(playing, threadNanosByName(app.pid()));
        const auto endedAt = app.eval(position);
        if (!startedAt || !endedAt ||
            std::atof(endedAt->c_str()) - std::atof(startedAt->c_str()) < seconds_ * 0.9) {
            return fail("the track did not play through the window", app);
        }
        if (keepScreenshots) {
            for (int shot = 1; shot <= 3; ++shot) {
                const fs::path path = fs::path(TESMAR_SOURCE_DIR) / "artifacts" / "bench" /
                                      ("playing-" + std::to_string(shot) + ".png");
                if (screenshot(display_, path))
                    std::printf("screenshot of the playing window: %s\n", path.c_str());
                sleepSeconds(1);
            }
        }
        app.eval("document.getElementById('play-pause-btn').click(); return true;");
        if (!app.evalUntil("return document.getElementById('audio-player').paused;", Millis(30000))) {
            return fail("the track did not pause", app);
        }
        sleepSeconds(3);
        const auto before = threadNanosByName(app.pid());
        round.pausedTicks = ticksOver(app.pid(), seconds_);
        round.pausedThreads = busiest(before, threadNanosByName(app.pid()));
        return round;
    }

    // One bare round: the same file, playing for the window, then paused for it.
    std::optional<Round> bare() {
        if (audioURL_.empty()) return std::nullopt;
        Program bare({TESMAR_BARE_PATH, "--play", audioURL_}, environment(false), logs("bare"));
        if (!bare.waitForError("bare: playing", Millis(120000)))
            return fail("the bare program never played", bare);
        sleepSeconds(3);
        Round round;
        round.playingTicks = ticksOver(bare.pid(), seconds_);
        if (bare.errorText().find("bare: paused") != std::string::npos ||
            bare.errorText().find("bare: error") != std::string::npos) {
            return fail("the bare program stopped playing", bare);
        }
        bare.signal(SIGUSR1);
        if (!bare.waitForError("bare: paused", Millis(30000)))
            return fail("the bare program did not pause", bare);
        sleepSeconds(3);
        round.pausedTicks = ticksOver(bare.pid(), seconds_);
        return round;
    }

  private:
    std::vector<std::string> environment(bool hook) {
        const fs::path home = tmp_ / ("home" + std::to_string(++runs_));
        fs::create_directories(home / "local");
        std::vector<std::string> env = {
            "HOME=" + home.string(), "LOCALAPPDATA=" + (home / "local").string(),
            "XDG_RUNTIME_DIR=" + home.string(), "PATH=/usr/bin:/bin", "DISPLAY=" + display_, "NO_AT_BRIDGE=1",
            // No sound device here: the sinks that would look for one are passed over, as in the app test.
            "GST_PLUGIN_FEATURE_RANK=pulsesink:NONE,alsasink:NONE,pipewiresink:NONE,jackaudiosink:NONE"};
        if (hook) env.push_back("TESMAR_TEST_EVAL_FD=3");
        return env;
    }

    fs::path logs(const std::string& who) { return tmp_ / (who + std::to_string(runs_ + 1)); }

    std::nullopt_t fail(const std::string& why, const Program& program) {
        std::fprintf(stderr, "%s\n%s\n", why.c_str(), program.errorText().c_str());
        return std::nullopt;
    }

    TempDir tmp_;
    std::string display_;
    double seconds_;
    std::optional<DemoApp> demo_;
    std::string audioURL_;
    int runs_ = 0;
};

}  // namespace

int main() {
    const bool quick = std::getenv("TESMAR_BENCH_QUICK") != nullptr;
    const int pairs = envNumber("TESMAR_BENCH_CPU_PAIRS", quick ? 1 : 3);
    const double seconds = envNumber("TESMAR_BENCH_CPU_SECONDS", quick ? 10 : 60);
    const std::string playing = "CPU playing a track / the bare program playing the same file";
    const std::string paused = "CPU paused / the bare program paused";
    Verdicts verdicts;

    XServer x;
    Bench bench(x.display(), seconds);
    if (x.display().empty() || !bench.startService()) {
        verdicts.unmeasured(playing, "<= 3", "no X server or no demo service");
        verdicts.unmeasured(paused, "<= 1.5", "no X server or no demo service");
        return verdicts.finish();
    }

    std::printf("CPU over %.0f s windows, %d pairs of rounds (app, bare), load %.2f at the start\n", seconds,
                pairs, loadAverage());
    std::vector<double> playRatios, pauseRatios;
    double appPlay = 0, barePlay = 0, appPause = 0, barePause = 0;
    const double percent = 100.0 / (ticksPerSecond() * seconds);
    for (int pair = 1; pair <= pairs; ++pair) {
        const auto app = bench.app(pair == 1);
        const auto bare = app ? bench.bare() : std::nullopt;
        if (!app || !bare) {
            verdicts.unmeasured(playing, "<= 3", "a round failed; see above");
            verdicts.unmeasured(paused, "<= 1.5", "a round failed; see above");
            return verdicts.finish();
        }
        appPlay += app->playingTicks;
        barePlay += bare->playingTicks;
        appPause += app->pausedTicks;
        barePause += bare->pausedTicks;
        playRatios.push_back(app->playingTicks / std::max(1.0, bare->playingTicks));
        pauseRatios.push_back(app->pausedTicks / std::max(1.0, bare->pausedTicks));
        std::printf(
            "pair %d: playing app %.2f %% bare %.2f %% (%.2fx); paused app %.2f %% bare %.2f %% (%.2fx); "
            "load %.2f\n",
            pair, app->playingTicks * percent, bare->playingTicks * percent, playRatios.back(),
            app->pausedTicks * percent, bare->pausedTicks * percent, pauseRatios.back(), loadAverage());
        std::printf("  the playing app's busiest threads: %s\n", app->playingThreads.c_str());
        std::printf("  the paused app's busiest threads: %s\n", app->pausedThreads.c_str());
        std::fflush(stdout);
    }
    // The figure is the ratio of the summed CPU time: a paused window costs a few ticks, so one tick more
    // or less moves a single pair's ratio a lot; the pairs' spread is shown beside it.
    auto spread = [&](const std::vector<double>& ratios, double app, double bare) {
        return std::to_string(pairs) + " pairs " + number(*std::min_element(ratios.begin(), ratios.end())) +
               "–" + number(*std::max_element(ratios.begin(), ratios.end())) + "; app " +
               number(app * percent / pairs) + " %, bare " + number(bare * percent / pairs) + " % of a core";
    };
    const double playRatio = appPlay / std::max(1.0, barePlay);
    const double pauseRatio = appPause / std::max(1.0, barePause);
    std::printf("load %.2f at the end\n", loadAverage());
    verdicts.add(playing, playRatio, "<= 3", playRatio <= 3, spread(playRatios, appPlay, barePlay));
    verdicts.add(paused, pauseRatio, "<= 1.5", pauseRatio <= 1.5, spread(pauseRatios, appPause, barePause));
    return verdicts.finish();
}
