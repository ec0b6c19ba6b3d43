// Start-up time and memory of the app's window against a bare GTK/WebKitGTK program of ours that loads a
// trivial page, measured in alternating rounds (app, bare, app, bare, ...) under one Xvfb, against the demo
// music service on 127.0.0.1 (real search answers and real cover images):
// - start: from spawning the process to the page's first binding call ("first binding call" on stderr);
// - memory: the summed proportional set size of the process and its web-view processes, for the app once its
//   first page of results is drawn with the covers in view loaded and painted (asked through the app's test
//   hook), for the bare program once its page has called.
// Targets: start <= 1.10 x bare (medians); memory <= bare + 30 MB (medians).
// TESMAR_BENCH_SHELL_RUNS sets the pairs (default 10); TESMAR_BENCH_QUICK=1 runs 2.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testutil.h"
#include "verdict.h"
#include "windowbench.h"

namespace fs = std::filesystem;
using namespace windowbench;

namespace {

struct Sample {
    double startMs = 0;
    double pss = 0;
    std::string byProcess;  // MB per process
};

// Evaluated in the app's page until it gives a number: the first page of cards is drawn, every cover image
// in view has loaded, and two frames have passed since (so the covers have been painted).
constexpr const char* kGridPainted =
    "var cards = document.querySelectorAll('#music-grid .music-card');"
    "if (cards.length < 24) return false;"
    "var view = document.getElementById('music-grid').getBoundingClientRect();"
    "var shown = Array.from(document.querySelectorAll('#music-grid .music-card img')).filter(function (img) {"
    "  var r = img.getBoundingClientRect(); return r.bottom > view.top && r.top < view.bottom; });"
    "if (!shown.length || !shown.every(function (img) { return img.complete && img.naturalWidth > 0; })) "
    "return false;"
    "await new Promise(function (done) { requestAnimationFrame(function () { requestAnimationFrame(done); "
    "}); });"
    "return shown.length;";

class Fixture {
  public:
    explicit Fixture(std::string display) : display_(std::move(display)) {}

    bool start() {
        demo_ = startDemoApp(tmp_.path(), TESMAR_APP_PATH);
        return demo_.has_value();
    }

    std::optional<Sample> run(bool app) {
        const fs::path home = tmp_ / ("run" + std::to_string(++runs_));
        fs::create_directories(home / "local");
        std::vector<std::string> env = {
            "HOME=" + home.string(),
            "LOCALAPPDATA=" + (home / "local").string(),
            "XDG_RUNTIME_DIR=" + home.string(),
            "PATH=/usr/bin:/bin",
            "DISPLAY=" + display_,
            "NO_AT_BRIDGE=1",
            "TESMAR_SHELL_TRACE=1",
            "GST_PLUGIN_FEATURE_RANK=pulsesink:NONE,alsasink:NONE,pipewiresink:NONE,jackaudiosink:NONE"};
        if (app) env.push_back("TESMAR_TEST_EVAL_FD=3");
        const std::string exe = app ? demo_->exe.string() : TESMAR_BARE_PATH;
        const auto began = Clock::now();
        Program program({exe}, env, home / "program", app);
        if (!program.started()) return std::nullopt;
        if (!program.waitForError(app ? "shell: first binding call" : "bare: first binding call",
                                  Millis(120000))) {
            std::fprintf(stderr, "%s never called its host:\n%s\n", app ? "the app" : "the bare program",
                         program.errorText().c_str());
            return std::nullopt;
        }
        Sample sample;
        // The marker is polled every 50 ms; the file is read as soon as it is written, so this is close.
        sample.startMs = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
        if (app && !program.evalUntil(kGridPainted, Millis(180000))) {
            std::fprintf(stderr, "the app never painted its grid with covers:\n%s\n",
                         program.errorText().c_str());
            return std::nullopt;
        }
        sample.pss = pssMB(program.pid());
        sample.byProcess = pssByProcess(program.pid());
        return sample;
    }

  private:
    TempDir tmp_;
    std::string display_;
    std::optional<DemoApp> demo_;
    int runs_ = 0;
};

std::string number(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string range(const std::vector<double>& values, int decimals) {
    return number(*std::min_element(values.begin(), values.end()), decimals) + "–" +
           number(*std::max_element(values.begin(), values.end()), decimals);
}

}  // namespace

int main() {
    int pairs = std::getenv("TESMAR_BENCH_QUICK") ? 2 : 10;
    if (const char* n = std::getenv("TESMAR_BENCH_SHELL_RUNS"); n && std::atoi(n) > 0) pairs = std::atoi(n);
    const std::string start = "start to first binding call / bare";
    const std::string memory = "memory with the grid and its covers painted, MB beyond bare";
    Verdicts verdicts;

    XServer x;
    Fixture fixture(x.display());
    if (x.display().empty() || !fixture.start()) {
        verdicts.unmeasured(start, "<= 1.10", "no X server or no demo service");
        verdicts.unmeasured(memory, "<= 30", "no X server or no demo service");
        return verdicts.finish();
    }
    std::printf("start-up and memory, %d pairs of rounds (app, bare), load %.2f at the start\n", pairs,
                loadAverage());
    std::vector<double> appStart, bareStart, appPss, barePss, startRatios, extras;
    for (int pair = 1; pair <= pairs; ++pair) {
        const auto app = fixture.run(true);
        const auto bare = app ? fixture.run(false) : std::nullopt;
        if (!app || !bare) {
            verdicts.unmeasured(start, "<= 1.10", "a round failed; see above");
            verdicts.unmeasured(memory, "<= 30", "a round failed; see above");
            return verdicts.finish();
        }
        appStart.push_back(app->startMs);
        bareStart.push_back(bare->startMs);
        appPss.push_back(app->pss);
        barePss.push_back(bare->pss);
        startRatios.push_back(app->startMs / bare->startMs);
        extras.push_back(app->pss - bare->pss);
        std::printf(
            "pair %d: start app %.0f ms bare %.0f ms (%.3fx); memory app %.1f MB bare %.1f MB (+%.1f); "
            "load %.2f\n",
            pair, app->startMs, bare->startMs, startRatios.back(), app->pss, bare->pss, extras.back(),
            loadAverage());
        if (pair == 1) {
            std::printf("  memory by process, MB: app %s; bare %s\n", app->byProcess.c_str(), bare->byProcess.c_str());
        }
        std::fflush(stdout);
    }
    // Medians: a round that a burst of the machine's load slows is one round, not a shift of the figure.
    const double startRatio = median(appStart) / median(bareStart);
    const double extra = median(appPss) - median(barePss);
    std::printf("load %.2f at the end\n", loadAverage());
    verdicts.add(start, startRatio, "<= 1.10", startRatio <= 1.10,
                 std::to_string(pairs) + " pairs " + range(startRatios, 3) + "; app " +
                     number(median(appStart), 0) + " ms, bare " + number(median(bareStart), 0) + " ms");
    verdicts.add(memory, extra, "<= 30", extra <= 30,
                 std::to_string(pairs) + " pairs " + range(extras, 1) + "; app " + number(median(appPss), 1) +
                     " MB, bare " + number(median(barePss), 1) + " MB");
    return verdicts.finish();
}
