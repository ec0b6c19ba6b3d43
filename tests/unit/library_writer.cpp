// The library crash test's writer: downloads songs (each with its cover) from the test's file store into the
// library and removes every other one, in a fixed order, writing each step's number as a line to descriptor 3
// once the step has returned. Step n (from 1): odd n downloads song "s<n>"; n divisible by 4 removes song
// "s<n-3>". It runs until it is killed (or a bound far beyond any test run).
//   library_writer FIRST STORE_BASE_URL
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "downloads.h"

namespace {

constexpr int kAckFd = 3;

void acknowledge(long n) {
    const std::string line = std::to_string(n) + "\n";
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t w = ::write(kAckFd, line.data() + done, line.size() - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) std::exit(3);  // nobody listens any more
        done += static_cast<std::size_t>(w);
    }
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "library_writer: %s\n", what.c_str());
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) fail("usage: library_writer FIRST STORE_BASE_URL");
    const long first = std::atol(argv[1]);
    const std::string base = argv[2];
    for (long n = first; n < first + 1'000'000; ++n) {
        if (n % 2 == 1) {
            Track track;
            track.id = "s" + std::to_string(n);
            track.title = "Song " + std::to_string(n);
            track.artist = "Artist";
            track.cover = base + "/cover.png";
            track.audio_url = base + "/song.mp3";
            auto done = downloadSong(std::chrono::steady_clock::now() + std::chrono::seconds(60), track);
            if (!done) fail("download " + track.id + ": " + done.error().message);
        } else if (n % 4 == 0) {
            const std::string id = "s" + std::to_string(n - 3);
            auto removed = removeDownload(id);
            // A removal cut off by the last kill may have gone far enough that this one finds nothing.
            if (!removed && removed.error().code != "not_found") fail("remove " + id + ": " + removed.error().message);
        }
        acknowledge(n);
    }
    return 0;
}
