// Demo audio: music synthesised per track from its seed and encoded to MP3 with libmp3lame, kept in a
// cache folder. Nothing is downloaded. The cache's map of tracks being made is guarded by its own mutex.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "catalogue.h"
#include "result.h"

namespace demo {

constexpr int kSampleRate = 44100;
constexpr int kBitrateKbps = 64;

// The track's music as mono 16-bit samples at `sampleRate`, exactly as long as its duration (rounded to a
// whole sample). The same track always gives the same samples; two tracks give different music (tempo,
// key, scale, chords, melody, timbre and drums all come from the seed).
std::vector<std::int16_t> synthesiseTrack(const DemoTrack& track, int sampleRate = kSampleRate);

// MP3 bytes (MPEG-1 Layer III, mono, constant bit rate) of the samples, with an ID3v2 tag holding the
// title, artist, album, year and genre, and an information frame so players know the exact length.
Result<std::string> encodeMp3(const std::vector<std::int16_t>& samples, int sampleRate, const DemoTrack& track);

// Audio files of the catalogue under one folder, made on first use. Thread-safe: concurrent requests for
// one track wait for a single encoding; different tracks encode in parallel.
class AudioCache {
public:
    // `dir` is created when needed. Files of an older generator live in other folders and are not reused.
    explicit AudioCache(std::filesystem::path dir);

    // The track's MP3 file, made now if it is not there yet. Fails for a track without a file and when the
    // file cannot be written.
    Result<std::filesystem::path> audioFile(const DemoTrack& track);
    std::filesystem::path pathFor(const DemoTrack& track) const;
    const std::filesystem::path& dir() const { return dir_; }

private:
    std::filesystem::path dir_;
    std::mutex mutex_;             // guards making_
    std::condition_variable done_;  // signalled when a track leaves making_
    std::set<std::string> making_;  // ids being encoded right now
};

// The cache folder for the service when none is given: $XDG_CACHE_HOME (else ~/.cache, else the system's
// temporary folder) joined with "tesmar-demo-service".
std::filesystem::path defaultCacheDir();

}  // namespace demo
