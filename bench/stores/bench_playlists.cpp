// playlistAddSong into a playlist of 10,000 songs, its durable rewrite of the whole file included, timed beside
// a plain write (open, write, close) of the very bytes that rewrite produced. The "ratio" counter is the cost
// of the store's encoding and crash safety over the bare write. Target: the add costs at most 5 x the plain
// write of the same bytes.
#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "counters.h"
#include "json.h"
#include "playlists.h"
#include "testutil.h"
#include "track.h"
#include "verdict.h"

namespace {

constexpr int songsInPlaylist = 10000;

Track sampleSong(int n) {
    std::string id = "song-" + std::to_string(n);
    return Track{id,
                 "Title of song " + std::to_string(n),
                 "Artist " + std::to_string(n % 300),
                 "Album " + std::to_string(n % 900),
                 "https://cdn.example/covers/" + id + ".jpg",
                 "https://cdn.example/art/" + id + ".jpg",
                 180000 + n,
                 "https://cdn.example/audio/" + id + ".mp3"};
}

// A home folder holding one playlist of `songsInPlaylist` songs, loaded into the store.
struct LargePlaylist {
    TempDir home;
    ScopedEnv userProfile{"USERPROFILE", home.path().string()};
    ScopedEnv homeEnv{"HOME", home.path().string()};
    ScopedEnv localAppData{"LOCALAPPDATA", (home.path() / "appdata").string()};
    std::string id = "bench-playlist";

    LargePlaylist() {
        JsonRecord songs = JsonRecord::array();
        for (int n = 0; n < songsInPlaylist; ++n) songs.push_back(trackToJson(sampleSong(n)));
        JsonRecord playlist = JsonRecord::object();
        playlist["id"] = id;
        playlist["name"] = "Everything";
        playlist["songs"] = std::move(songs);
        JsonRecord list = JsonRecord::array();
        list.push_back(std::move(playlist));
        writeFile(home / ".tesmarsongmanager_playlists.json", jsonIndented(list));
        loadPlaylists();
    }
};

double seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

void plainWrite(const std::string& path, const std::string& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    benchmark::DoNotOptimize(written);
    ::close(fd);
}

void BM_PlaylistAddSong10k(benchmark::State& state) {
    LargePlaylist fixture;
    const std::string storePath = playlistsPath();
    const std::string plainPath = (fixture.home / "plain.json").string();
    double addTotal = 0, plainTotal = 0;
    int next = songsInPlaylist;
    for (auto _ : state) {
        Track song = sampleSong(next++);
        auto start = std::chrono::steady_clock::now();
        Result<void> added = playlistAddSong(fixture.id, song);
        auto addTime = std::chrono::steady_clock::now() - start;
        if (!added) {
            state.SkipWithError(added.error().message.c_str());
            break;
        }
        // The reference: the same bytes, written plainly to one file.
        std::string bytes = readFile(storePath);
        start = std::chrono::steady_clock::now();
        plainWrite(plainPath, bytes);
        auto plainTime = std::chrono::steady_clock::now() - start;

        state.SetIterationTime(seconds(addTime));
        addTotal += seconds(addTime);
        plainTotal += seconds(plainTime);
        state.counters["file_bytes"] = static_cast<double>(bytes.size());
        // Back to 10,000 songs, untimed, so every iteration measures the same size.
        (void)playlistRemoveSong(fixture.id, song.id);
    }
    if (state.iterations() > 0 && plainTotal > 0) {
        state.counters["plain_write_ms"] = plainTotal * 1e3 / static_cast<double>(state.iterations());
        state.counters["ratio"] = addTotal / plainTotal;
    }
}
BENCHMARK(BM_PlaylistAddSong10k)->UseManualTime()->Unit(benchmark::kMillisecond);

// The reference on its own: a plain write of a 10,000-song playlists file.
void BM_PlainWrite10k(benchmark::State& state) {
    LargePlaylist fixture;
    const std::string bytes = readFile(playlistsPath());
    const std::string plainPath = (fixture.home / "plain.json").string();
    for (auto _ : state) plainWrite(plainPath, bytes);
    state.counters["file_bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_PlainWrite10k)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    CounterReporter reporter("BM_PlaylistAddSong10k");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    Verdicts verdicts;
    const char* what = "playlistAddSong (10,000 songs, durable write) / plain write of the same bytes";
    const double ratio = reporter.counter("ratio");
    if (ratio > 0) {
        char detail[64];
        std::snprintf(detail, sizeof detail, "plain write %.2f ms", reporter.counter("plain_write_ms"));
        verdicts.add(what, ratio, "<= 5", ratio <= 5, detail);
    } else {
        verdicts.unmeasured(what, "<= 5", "the add did not run");
    }
    return verdicts.finish();
}
