// The library crash test's writer: downloads songs (each with its cover) from the test's file store into the
// library and removes every other one, in a fixed order, writing each step's number as a line to descriptor 3
// once the step has returned. Step n (from 1): odd n downloads song "s<n>"; n divisible by 4 removes song
// "s<n-3>". It runs until it is killed (or a bound far beyond any test run).
//   library_writer FIRST STORE_BASE_URL
#include <chrono>
#include <cstdlib>
#include <string>

#include "crashwriter.h"
#include "downloads.h"

namespace {

using crashwriter::acknowledge;

[[noreturn]] void fail(const std::string& what) { crashwriter::fail("library_writer", what); }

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
