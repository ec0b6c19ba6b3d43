// The library view's listing (mListLibrary's answer: the manifest, the details, one listing of the folder and of
// the covers, the JSON text) of 10,000 downloaded songs, timed beside a plain listing of the same folder: every
// entry's name and size, as a file manager shows it. Target: the listing costs at most 2 x the plain one.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bindings.h"
#include "counters.h"
#include "details.h"
#include "manifest.h"
#include "testutil.h"
#include "verdict.h"

namespace {

namespace fs = std::filesystem;
constexpr int kSongs = 10000;

// A library of kSongs songs with their details, every third one with a kept cover, in a home of its own.
struct LargeLibrary {
    TempDir home;
    ScopedEnv localAppData{"LOCALAPPDATA", home.path().string()};
    fs::path dir = home / "TesmarSongManager" / "downloads";
    fs::path lib = home / "TesmarSongManager" / "library";

    LargeLibrary() {
        fs::create_directories(dir);
        fs::create_directories(lib / "covers");
        DownloadManifest manifest;
        DetailsTable details;
        const std::string audio(4096, 'a');
        const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + "cover";
        for (int n = 0; n < kSongs; ++n) {
            const std::string id = "song-" + std::to_string(n);
            const std::string title = "Title of song " + std::to_string(n);
            writeFile(dir / (title + "_" + id + ".mp3"), audio);
            if (n % 3 == 0) writeFile(lib / "covers" / (id + ".png"), png);
            manifest[id] = downloadEntry{id, title, kSourceTag};
            details[id] = TrackDetails{title, "Artist " + std::to_string(n % 300), "https://cdn.example/c/" + id + ".jpg",
                                       "https://cdn.example/a/" + id + ".mp3", 180000 + n, 1700000000 + n,
                                       static_cast<std::int64_t>(audio.size())};
        }
        writeFile(dir / "downloads.json", encodeManifest(manifest));
        writeFile(lib / "details.json", encodeDetails(details));
    }
};

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The reference: every entry of the folder with its size.
std::size_t plainListing(const fs::path& dir) {
    std::size_t total = 0;
    std::vector<std::pair<std::string, std::uintmax_t>> entries;
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::error_code ec;
        const auto size = entry.is_regular_file(ec) ? entry.file_size(ec) : 0;
        entries.emplace_back(entry.path().filename().string(), size);
        total += size;
    }
    benchmark::DoNotOptimize(entries.data());
    return total;
}

void BM_ListLibrary10k(benchmark::State& state) {
    LargeLibrary library;
    double listTotal = 0, plainTotal = 0;
    std::size_t answerBytes = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        const std::string answer = bridgeListLibrary();
        const auto listTime = std::chrono::steady_clock::now() - start;
        answerBytes = answer.size();
        start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(plainListing(library.dir));
        const auto plainTime = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(seconds(listTime));
        listTotal += seconds(listTime);
        plainTotal += seconds(plainTime);
    }
    if (answerBytes < static_cast<std::size_t>(kSongs) * 100) {
        state.SkipWithError("the answer does not hold every song");
        return;
    }
    if (state.iterations() > 0 && plainTotal > 0) {
        state.counters["plain_listing_ms"] = plainTotal * 1e3 / static_cast<double>(state.iterations());
        state.counters["answer_bytes"] = static_cast<double>(answerBytes);
        state.counters["ratio"] = listTotal / plainTotal;
    }
}
BENCHMARK(BM_ListLibrary10k)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    CounterReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    Verdicts verdicts;
    const char* what = "mListLibrary's answer (10,000 songs) / plain listing of the folder with sizes";
    const double ratio = reporter.counter("ratio");
    if (ratio > 0) {
        char detail[64];
        std::snprintf(detail, sizeof detail, "plain listing %.2f ms", reporter.counter("plain_listing_ms"));
        verdicts.add(what, ratio, "<= 2", ratio <= 2, detail);
    } else {
        verdicts.unmeasured(what, "<= 2", "the listing did not run");
    }
    return verdicts.finish();
}
