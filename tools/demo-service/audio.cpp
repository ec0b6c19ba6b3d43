// Demo audio: a small deterministic arranger (chords, bass, melody, drums) per track seed, and libmp3lame.

#include "audio.h"

#include <lame/lame.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <system_error>
#include <thread>

namespace demo {
namespace {

// Renders a track's music into a float buffer, turns it into 16-bit samples, encodes those as MP3
// and keeps the result on disk. AudioCache::audioFile drives this: it claims the track id under
// the mutex, runs synthesiseTrack and encodeMp3 unlocked, then renames the finished file into
// place and wakes the waiting threads. The musical choices are drawn from one generator seeded by
// the track, so the order of the draws is part of the output. The instrument helpers add into the
// shared mix and clip at its end, which lets the last bar be incomplete. A change to the sound
// needs a new generator version, because cached files are found by path alone.
constexpr double kTwoPi = 6.283185307179586;

// Bumped whenever the generator changes, so a cache never serves music of an older generator.
constexpr const char* kGeneratorVersion = "v1";

// Equal temperament around note 69 = 440 Hz: twelve steps double the frequency, so 57 gives 220 Hz
// and 81 gives 880 Hz.
double midiToHz(double note) { return 440.0 * std::pow(2.0, (note - 69.0) / 12.0); }

// Semitone offsets of the seven scale degrees above the root. degreeToNote handles octaves itself,
// so the offsets stay within 0 to 11.
struct Scale {
    std::array<int, 7> steps;
};
const Scale kScales[] = {
    {{0, 2, 4, 5, 7, 9, 11}},  // major
    {{0, 2, 3, 5, 7, 8, 10}},  // natural minor
    {{0, 2, 3, 5, 7, 9, 10}},  // dorian
    {{0, 2, 4, 5, 7, 9, 10}},  // mixolydian
    {{0, 2, 3, 5, 7, 8, 11}},  // harmonic minor
};

// Chord roots as scale degrees, one chord per bar.
const std::array<int, 4> kProgressions[] = {
    {0, 5, 3, 4}, {0, 3, 4, 3}, {0, 4, 5, 3}, {5, 3, 0, 4}, {0, 2, 3, 4}, {0, 0, 3, 4}, {0, 6, 5, 4}, {3, 4, 0, 0},
};

// synthesiseTrack casts a draw from 0 to 3 to this type, so the values must stay contiguous from
// zero, and a new timbre is not drawn as lead until that range grows.
enum class Timbre { sine, triangle, square, bell };

// A sine from a table, for a phase in cycles: the synthesiser calls it tens of millions of times per track,
// where std::sin would make the first play of a track wait several seconds.
class SineTable {
public:
    SineTable() {
        for (std::size_t i = 0; i <= kSize; ++i) table_[i] = static_cast<float>(std::sin(kTwoPi * i / kSize));
    }
    // Linear interpolation between neighbouring entries. Subtracting the floor keeps the fraction
    // of the cycle for negative phases too: 0.25 gives x = 1024 and the value 1, while -0.25
    // becomes 0.75 and gives -1.
    float operator()(double cycles) const {
        double x = (cycles - std::floor(cycles)) * kSize;
        auto i = static_cast<std::size_t>(x);
        float f = static_cast<float>(x - static_cast<double>(i));
        return table_[i] + (table_[i + 1] - table_[i]) * f;
    }

private:
    static constexpr std::size_t kSize = 4096;
    // One entry more than a cycle needs, so that reading i + 1 at i = 4095 stays inside the array.
    std::array<float, kSize + 1> table_{};
};

const SineTable& sine() {
    // Built once on first use. The language makes that initialisation atomic, which matters
    // because several tracks may be synthesised on different threads.
    static const SineTable table;
    return table;
}

// Adds one instrument note into the buffer. Oscillator phases run per note, so notes never click at their
// start; the envelope closes them.
void addNote(std::vector<float>& out, int sampleRate, std::size_t start, std::size_t length, double hz,
             double amp, Timbre timbre, double attackSec, double decayPerSec, double vibrato = 0.0) {
    if (start >= out.size()) return;
    const SineTable& sin = sine();
    length = std::min(length, out.size() - start);
    // At least one sample, so the division in the envelope never divides by zero.
    const double attack = std::max(1.0, attackSec * sampleRate);
    // The release is 30 ms (1323 samples at 44100 Hz), but at most a third of the note, so a very
    // short note still has a body.
    const double release = std::min<double>(0.03 * sampleRate, static_cast<double>(length) / 3);
    const double step = hz / sampleRate;
    // Multiplying by a per-sample factor replaces an exp call per sample; after one second the
    // factors multiply to exp(-decayPerSec).
    const double decayStep = std::exp(-decayPerSec / sampleRate);
    const double bellStep = std::exp(-3.0 / sampleRate);
    const double vibratoStep = 5.5 / sampleRate;
    double decay = 1.0;
    // Modulation depth of the bell in radians. It shrinks by exp(-3) per second, from 1.6 to about
    // 0.08, so the bell starts bright and ends close to a plain sine.
    double bell = 1.6;
    double phase = 0.0;
    for (std::size_t i = 0; i < length; ++i) {
        double env = std::min(1.0, static_cast<double>(i) / attack) * decay;
        double tail = static_cast<double>(length - i);
        if (tail < release) env *= tail / release;
        double p = phase;
        // The vibrato depth is in radians and is converted to cycles here. It shifts only p, not
        // the running phase, so the pitch wavers around the note without drifting.
        if (vibrato > 0) p += vibrato / kTwoPi * sin(vibratoStep * static_cast<double>(i));
        float s = 0.0f;
        switch (timbre) {
            case Timbre::sine:
                s = sin(p) + 0.25f * sin(2 * p);
                break;
            case Timbre::triangle:
                // Odd harmonics with alternating signs and 1/n² weights approximate a triangle;
                // the square below uses 1/n weights. Stopping at the fifth and seventh harmonic
                // limits how much folds back above half the sample rate.
                s = sin(p) - sin(3 * p) / 9.0f + sin(5 * p) / 25.0f;
                break;
            case Timbre::square:
                s = 0.8f * (sin(p) + sin(3 * p) / 3.0f + sin(5 * p) / 5.0f + sin(7 * p) / 7.0f);
                break;
            case Timbre::bell:
                s = sin(p + bell / kTwoPi * sin(3.5 * p));
                bell *= bellStep;
                break;
        }
        out[start + i] += static_cast<float>(amp * env) * s;
        decay *= decayStep;
        phase += step;
        // Keeps the phase small so that it loses no precision in long notes. 1024 is a whole
        // number of cycles for each multiple used above, including 3.5 (3584 cycles), so the wrap
        // makes no jump in the wave.
        if (phase >= 1024.0) phase -= 1024.0;
    }
}

// A kick drum: a sine falling from 140 Hz to 48 Hz under a fast decay.
void addKick(std::vector<float>& out, int sampleRate, std::size_t start, double amp) {
    std::size_t length = static_cast<std::size_t>(0.25 * sampleRate);
    const double sweepStep = std::exp(-30.0 / sampleRate);
    const double decayStep = std::exp(-9.0 / sampleRate);
    double sweep = 1.0, decay = 1.0, phase = 0.0;
    for (std::size_t i = 0; i < length && start + i < out.size(); ++i) {
        // The phase is summed from the current frequency rather than computed from time, so the
        // wave stays continuous while the pitch falls. After 0.1 s the sweep is about 0.05 and the
        // pitch about 52.6 Hz.
        phase += (48.0 + 92.0 * sweep) / sampleRate;
        out[start + i] += static_cast<float>(amp * decay) * sine()(phase);
        sweep *= sweepStep;
        decay *= decayStep;
    }
}

// Snare and hi-hat: noise under a decay; the hat's noise is differentiated, which leaves its high end.
void addNoiseHit(std::vector<float>& out, int sampleRate, std::size_t start, double amp, double decay,
                 bool bright, std::minstd_rand& rng) {
    // After 6 / decay seconds the level is exp(-6), about 0.25 % of the start, so the hit can stop
    // there. A decay of 45 gives 0.133 s; a decay of 18 would give 0.333 s and is capped at 0.3 s.
    std::size_t length = static_cast<std::size_t>(std::min(0.3, 6.0 / decay) * sampleRate);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    const double decayStep = std::exp(-decay / sampleRate);
    double level = amp;
    float last = 0.0f;
    for (std::size_t i = 0; i < length && start + i < out.size(); ++i) {
        float n = noise(rng);
        // The difference of two values in -1 to 1 can reach 2, so halving brings it back into the
        // range of the plain noise.
        float s = bright ? (n - last) * 0.5f : n;
        last = n;
        out[start + i] += static_cast<float>(level) * s;
        level *= decayStep;
    }
}

}  // namespace

std::vector<std::int16_t> synthesiseTrack(const DemoTrack& track, int sampleRate) {
    std::mt19937 rng(track.seed);
    // Uses the remainder instead of a standard distribution, whose algorithm differs between
    // libraries, while the sequence of mt19937 is fixed. Each call consumes one number, so adding,
    // removing or reordering calls changes the arrangement of existing seeds.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };

    const std::size_t total = static_cast<std::size_t>(std::llround(track.durationSec * sampleRate));
    std::vector<float> mix(total, 0.0f);

    const double bpm = 76 + pick(64);
    const double beatSec = 60.0 / bpm;
    // Truncated to whole samples: 120 bpm gives a beat of 22050, an eighth of 11025 and a bar of
    // 88200. An odd beat makes two eighths one sample shorter than a beat, but positions restart
    // at each bar, so the difference never builds up across bars.
    const auto beat = static_cast<std::size_t>(beatSec * sampleRate);
    const auto eighth = beat / 2;
    const auto bar = beat * 4;
    const int root = 45 + pick(12);  // A2 to G#3
    const Scale& scale = kScales[pick(static_cast<int>(std::size(kScales)))];
    const auto& progression = kProgressions[pick(static_cast<int>(std::size(kProgressions)))];
    const Timbre lead = static_cast<Timbre>(pick(4));
    const Timbre pad = pick(2) ? Timbre::sine : Timbre::triangle;
    const int drumStyle = pick(3);   // none, light, full
    const int bassStyle = pick(3);   // whole notes, quarter pulse, root and fifth
    const bool pentatonic = pick(2) == 0;

    auto degreeToNote = [&](int degree, int octaveBase) {
        // Floor division, so that index always lands in 0 to 6. Degree 9 is octave 1, index 2;
        // degree -1 is octave -1, index 6; plain division would give octave 0 and a negative
        // index.
        int octave = degree >= 0 ? degree / 7 : -((-degree + 6) / 7);
        int index = degree - octave * 7;
        return octaveBase + octave * 12 + scale.steps[static_cast<std::size_t>(index)];
    };

    // Two melodic motifs of eight eighth notes each (degree, or a rest), played A A B A over four bars.
    std::array<std::array<int, 8>, 2> motifs{};
    // Lies outside the 3 to 14 that the clamp below allows, so it cannot be mistaken for a degree.
    constexpr int kRest = -100;
    for (auto& motif : motifs) {
        int degree = 7 + pick(5);
        for (int& slot : motif) {
            // One slot in five is a rest. It leaves degree alone, so the walk resumes from the
            // last sounded note.
            if (pick(5) == 0) {
                slot = kRest;
                continue;
            }
            degree += pick(5) - 2;
            degree = std::clamp(degree, 3, 14);
            // Moving up by one cannot leave the clamped range: the affected degrees are 3, 6, 10
            // and 13, so the highest result is 14. The walk then continues from the moved degree.
            if (pentatonic && (degree % 7 == 3 || degree % 7 == 6)) degree += 1;  // skip the 4th and 7th
            slot = degree;
        }
    }

    // Rounded up, so a partial last bar is still filled.
    const std::size_t bars = (total + bar - 1) / bar;
    for (std::size_t b = 0; b < bars; ++b) {
        const std::size_t barStart = b * bar;
        const int chordDegree = progression[b % 4];
        // Pad: the chord's three tones, held across the bar.
        for (int k = 0; k < 3; ++k) {
            // Stacks every other scale degree, which builds the triad from the scale itself: chord
            // degree 5 uses degrees 5, 7 and 9.
            double hz = midiToHz(degreeToNote(chordDegree + 2 * k, root + 12));
            addNote(mix, sampleRate, barStart, bar, hz, 0.07, pad, 0.25, 0.15);
            // A quieter copy, slightly sharp, beats slowly against the first: at 220 Hz the two
            // are 0.88 Hz apart.
            addNote(mix, sampleRate, barStart, bar, hz * 1.004, 0.04, Timbre::sine, 0.3, 0.15);
        }
        // Bass.
        int bassNote = degreeToNote(chordDegree, root - 12);
        switch (bassStyle) {
            case 0:
                addNote(mix, sampleRate, barStart, bar, midiToHz(bassNote), 0.28, Timbre::sine, 0.01, 0.6);
                break;
            case 1:
                for (int q = 0; q < 4; ++q) {
                    addNote(mix, sampleRate, barStart + q * beat, beat, midiToHz(bassNote), 0.26, Timbre::sine,
                            0.005, 2.5);
                }
                break;
            default:
                for (int q = 0; q < 4; ++q) {
                    // Adds seven semitones to the note number, not seven scale degrees, so this is
                    // a perfect fifth on any chord.
                    int note = q % 2 == 0 ? bassNote : bassNote + 7;
                    addNote(mix, sampleRate, barStart + q * beat, beat, midiToHz(note), 0.26, Timbre::triangle,
                            0.005, 2.0);
                }
                break;
        }
        // Melody, after a two-bar introduction.
        if (b >= 2) {
            // With the melody starting at bar 2, the first motif heard is the second one; bars 3,
            // 4 and 5 then play the first.
            const auto& motif = motifs[(b % 4) == 2 ? 1 : 0];
            for (std::size_t e = 0; e < motif.size(); ++e) {
                if (motif[e] == kRest) continue;
                // A rest after a note lets it ring on.
                std::size_t len = (e + 1 < motif.size() && motif[e + 1] == kRest) ? 2 * eighth : eighth;
                double hz = midiToHz(degreeToNote(motif[e], root + 12));
                double decay = lead == Timbre::bell ? 4.0 : 1.5;
                addNote(mix, sampleRate, barStart + e * eighth, len, hz, 0.16, lead, 0.01, decay,
                        lead == Timbre::sine ? 0.3 : 0.0);
            }
        }
        // Drums.
        if (drumStyle > 0 && b >= 1) {
            // Noise has its own generator per bar, so drum hits draw nothing from the generator
            // that picks the arrangement.
            std::minstd_rand noiseRng(track.seed + static_cast<unsigned>(b));
            for (int q = 0; q < 4; ++q) {
                std::size_t at = barStart + q * beat;
                // Light drums kick on the first and third beat, full drums on all four; both put
                // the snare on the second and fourth.
                if (q % 2 == 0 || drumStyle == 2) addKick(mix, sampleRate, at, 0.5);
                if (q % 2 == 1) addNoiseHit(mix, sampleRate, at, 0.16, 18.0, false, noiseRng);
            }
            if (drumStyle == 2) {
                for (int e = 0; e < 8; ++e) {
                    addNoiseHit(mix, sampleRate, barStart + e * eighth, 0.08, 45.0, true, noiseRng);
                }
            }
        }
    }

    // Master: fade in and out, then scale to the loudest sample and soften peaks.
    const auto fadeIn = static_cast<std::size_t>(0.05 * sampleRate);
    // At most a quarter of the track, so a short track is not mostly fade. The loop below counts
    // from the end, which makes the very last sample zero.
    const auto fadeOut = std::min(total / 4, static_cast<std::size_t>(3.0 * sampleRate));
    for (std::size_t i = 0; i < fadeIn && i < total; ++i) mix[i] *= static_cast<float>(i) / fadeIn;
    for (std::size_t i = 0; i < fadeOut; ++i) mix[total - 1 - i] *= static_cast<float>(i) / fadeOut;
    // Starts above zero so that a silent mix does not divide by zero. It is measured after the
    // fades, so the gain fits what is really heard.
    float peak = 1e-6f;
    for (float s : mix) peak = std::max(peak, std::fabs(s));
    const float gain = 1.1f / peak;
    std::vector<std::int16_t> pcm(total);
    for (std::size_t i = 0; i < total; ++i) {
        // The loudest sample reaches tanh(1.1), about 0.80, and so about 22400. Since tanh stays
        // below 1, no value can exceed 28000 and overflow 16 bits.
        pcm[i] = static_cast<std::int16_t>(std::lrint(28000.0 * std::tanh(mix[i] * gain)));
    }
    return pcm;
}

Result<std::string> encodeMp3(const std::vector<std::int16_t>& samples, int sampleRate, const DemoTrack& track) {
    // The deleter closes the encoder on each return path, errors included.
    std::unique_ptr<lame_global_flags, decltype(&lame_close)> gf(lame_init(), &lame_close);
    if (!gf) return Error{"mp3: cannot start the encoder"};
    lame_set_in_samplerate(gf.get(), sampleRate);
    lame_set_out_samplerate(gf.get(), sampleRate);
    lame_set_num_channels(gf.get(), 1);
    lame_set_mode(gf.get(), MONO);
    lame_set_brate(gf.get(), kBitrateKbps);
    lame_set_VBR(gf.get(), vbr_off);
    lame_set_quality(gf.get(), 7);  // fast; plenty for synthesised music at this bit rate
    lame_set_bWriteVbrTag(gf.get(), 1);
    id3tag_init(gf.get());
    id3tag_add_v2(gf.get());
    // Stops lame from putting the tag into the stream itself. It is fetched and written by hand
    // below, so the offset where the audio begins is known exactly.
    lame_set_write_id3tag_automatic(gf.get(), 0);
    id3tag_set_title(gf.get(), track.displayTitle().c_str());
    id3tag_set_artist(gf.get(), track.displayArtist().c_str());
    id3tag_set_album(gf.get(), track.album.c_str());
    id3tag_set_year(gf.get(), track.year.c_str());
    id3tag_set_comment(gf.get(), "synthesised by tesmar-demo-service");
    if (lame_init_params(gf.get()) < 0) return Error{"mp3: the encoder refused its settings"};

    std::string out;
    // The ID3v2 tag first; the information frame that lame reserves follows it.
    std::vector<unsigned char> tag(lame_get_id3v2_tag(gf.get(), nullptr, 0));
    if (!tag.empty()) lame_get_id3v2_tag(gf.get(), tag.data(), tag.size());
    out.append(reinterpret_cast<const char*>(tag.data()), tag.size());
    const std::size_t audioStart = out.size();

    constexpr std::size_t kChunk = 8192;
    // The worst case lame documents for one call, 1.25 bytes per sample plus 7200, here 17440
    // bytes. The flush reuses the same buffer.
    std::vector<unsigned char> buffer(kChunk * 5 / 4 + 7200);
    for (std::size_t at = 0; at < samples.size(); at += kChunk) {
        int n = static_cast<int>(std::min(kChunk, samples.size() - at));
        // Mono: lame reads only the left channel.
        short* pcm = const_cast<short*>(reinterpret_cast<const short*>(samples.data() + at));
        // The result may be 0, because lame holds samples back until it can complete a frame; the
        // flush after the loop delivers the rest.
        int written = lame_encode_buffer(gf.get(), pcm, pcm, n, buffer.data(), static_cast<int>(buffer.size()));
        if (written < 0) return Error{"mp3: encoding failed (" + std::to_string(written) + ")"};
        out.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(written));
    }
    int written = lame_encode_flush(gf.get(), buffer.data(), static_cast<int>(buffer.size()));
    if (written < 0) return Error{"mp3: flushing failed (" + std::to_string(written) + ")"};
    out.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(written));

    // The frame's contents are complete only after the flush, once all the audio is counted. It
    // overwrites the placeholder at audioStart with the same number of bytes, so nothing after it
    // moves.
    std::vector<unsigned char> info(lame_get_lametag_frame(gf.get(), nullptr, 0));
    if (!info.empty()) {
        std::size_t n = lame_get_lametag_frame(gf.get(), info.data(), info.size());
        if (audioStart + n <= out.size()) out.replace(audioStart, n, reinterpret_cast<const char*>(info.data()), n);
    }
    return out;
}

AudioCache::AudioCache(std::filesystem::path dir) : dir_(std::move(dir) / kGeneratorVersion / "audio") {}

std::filesystem::path AudioCache::pathFor(const DemoTrack& track) const { return dir_ / (track.id + ".mp3"); }

Result<std::filesystem::path> AudioCache::audioFile(const DemoTrack& track) {
    if (!track.hasFile) return Error{"no audio file for " + track.id};
    const std::filesystem::path path = pathFor(track);
    {
        std::unique_lock lock(mutex_);
        // A thread asking for a track in the making sleeps here. If that attempt failed, the file
        // is still missing after the wake-up, so one waiter claims the id and tries again while
        // the others go back to waiting.
        done_.wait(lock, [&] { return making_.count(track.id) == 0; });
        std::error_code ec;
        if (std::filesystem::exists(path, ec)) return path;
        // The check for the file and this claim happen under one lock, so two threads cannot both
        // decide to make the same track. From here on each return goes through finish, because an
        // id left in the set would block later callers for good.
        making_.insert(track.id);
    }
    // Encoding takes a while; other tracks go on meanwhile.
    auto finish = [&](Result<std::filesystem::path> result) {
        {
            std::lock_guard lock(mutex_);
            making_.erase(track.id);
        }
        // Wakes every waiter, since they share one condition variable but may be waiting for
        // different ids.
        done_.notify_all();
        return result;
    };
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    if (ec) return finish(Error{"cannot create " + dir_.string() + ": " + ec.message()});
    auto mp3 = encodeMp3(synthesiseTrack(track), kSampleRate, track);
    if (!mp3) return finish(mp3.error());
    // Written beside and renamed into place, so no reader (here or in another service process sharing the
    // cache) ever sees half a file.
    auto partial = path;
    // The process id and a hash of the thread id keep the partial files of different writers
    // apart. Staying in the same folder keeps the rename within one file system.
    partial += ".part-" + std::to_string(::getpid()) + "-" +
               std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id()));
    {
        std::ofstream file(partial, std::ios::binary | std::ios::trunc);
        file.write(mp3->data(), static_cast<std::streamsize>(mp3->size()));
        // Closed before the check, so that a failure while flushing the last bytes is also seen.
        file.close();
        if (!file) {
            std::filesystem::remove(partial, ec);
            return finish(Error{"cannot write " + partial.string()});
        }
    }
    std::filesystem::rename(partial, path, ec);
    if (ec) {
        std::filesystem::remove(partial, ec);
        return finish(Error{"cannot rename into " + path.string() + ": " + ec.message()});
    }
    return finish(path);
}

std::filesystem::path defaultCacheDir() {
    // A variable that is set but empty counts as unset, here and for HOME.
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg) {
        return std::filesystem::path(xdg) / "tesmar-demo-service";
    }
    if (const char* home = std::getenv("HOME"); home && *home) {
        return std::filesystem::path(home) / ".cache" / "tesmar-demo-service";
    }
    std::error_code ec;
    return std::filesystem::temp_directory_path(ec) / "tesmar-demo-service";
}

}  // namespace demo
