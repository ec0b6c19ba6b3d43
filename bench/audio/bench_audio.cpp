// Audio delivery benchmarks, each against a reference measured in the same run:
//   relay throughput on a 200 MB file            vs nginx with sendfile       (target >= 0.9x; turns, as below)
//   relay requests/s, 50 connections, 1 KB ranges vs nginx (wrk, no errors)    (target >= 0.8x; the servers
//                                                  take turns over five rounds, medians compared)
//   downloadSong of a 200 MB file from loopback   vs curl -o                   (target >= 0.9x)
//   listDownloadedIDs with 10,000 downloads       vs one plain folder listing  (target <= 3x)
// nginx runs with one worker process, as the relay serves every connection on one thread.
// Run: build-dir/bench/bench_audio  (set TESMAR_BENCH_QUICK=1 for a short smoke run)
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "downloads.h"
#include "libraryfolder.h"
#include "lookups.h"
#include "manifest.h"
#include "streamrelay.h"
#include "verdict.h"

// Builds a throwaway folder holding one big audio file and a second home with 10,000 small ones,
// starts the relay and nginx as child processes, and times both sides of each comparison. The
// benchmark functions take no arguments of their own, so they reach the folders, ports and figures
// through gWorld. Figures meet in World::results: the server benchmarks write theirs directly,
// while RatioReporter adds those of the download and listing runs. After the last run, main turns
// them into verdicts. Order matters in main: the folders, manifests and LOCALAPPDATA must be ready
// before the relay forks, and both servers must answer before a benchmark starts.
extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Read during static initialisation, because the BENCHMARK_CAPTURE lines further down already use
// it for their iteration counts. It must stay defined above them in this file.
const bool kQuick = std::getenv("TESMAR_BENCH_QUICK") != nullptr;
// 200 MiB is 209,715,200 bytes, or 20,971,520 in quick mode. The file writer and the short-body
// check in BM_Throughput both rely on this one value.
const std::size_t kBigBytes = (kQuick ? 20u : 200u) * 1024 * 1024;

// One instance lives in main for the whole run. A pid of -1 means that no such process was
// started.
struct World {
    fs::path root;
    fs::path downloads;
    fs::path www;
    pid_t relay = -1;
    int relayPort = 0;
    pid_t nginx = -1;
    int nginxPort = 0;
    // Two kinds of keys share this map: plain ones such as "relay_Bps", set inside a benchmark,
    // and run names with ":Bps" or ":time" at the end, set by RatioReporter.
    std::map<std::string, double> results;  // name -> rate or time, for the closing ratios
};
// Points at a local variable of main, set before the first helper or benchmark needs it.
World* gWorld = nullptr;

// Lets the kernel choose: the zeroed address asks for port 0, bind replaces that with an unused
// port, and getsockname reads it back. The socket is closed before returning so that nginx can
// bind the number itself.
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// Returns a connected socket that the caller must close, or -1 with nothing left open when the
// connection is refused.
int connectLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Looks the program up on PATH and returns its pid without waiting for it, or -1 when it could not
// be started. The pointers in args lead into the strings of argv, which outlive the call.
pid_t spawn(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // posix_spawnp finds the end of the argument list by this null pointer.
    args.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    return pid;
}

// The command goes through the shell and just its standard output is captured, so a caller that
// wants error text too must add 2>&1. The exit status is not passed on; the text has to tell
// success from failure.
std::string runCapture(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

void writeBigFile(const fs::path& path, std::size_t size) {
    std::ofstream out(path, std::ios::binary);
    std::vector<char> block(1 << 20);
    // Takes bits 24 to 31 of the product, so the bytes vary along the block: i = 0 gives 0, i = 1
    // gives 158 and i = 2 gives 60.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 24);
    for (std::size_t written = 0; written < size; written += block.size()) {
        // The last write is trimmed to what remains, so a size that is no multiple of 1 MiB still
        // comes out exact.
        out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), size - written)));
    }
}

// The relay serves from a process of its own, as nginx does and as it does for the web view that plays from
// it; a client thread inside the server's own process would measure something no player sees.
bool startRelayProcess(World& w) {
    // The pipe carries the port number from the child, where the relay starts, back to the parent.
    int ends[2];
    if (::pipe(ends) != 0) return false;
    // The child gets a copy of the environment as it stands here, so LOCALAPPDATA must already
    // point at the folder that holds the big song.
    w.relay = ::fork();
    if (w.relay == 0) {
        ::close(ends[0]);
        auto relay = StreamRelayServer::start();
        // A failed start sends -1, which the parent's test for a port above 0 turns into a false
        // result.
        const int port = relay ? (*relay)->port() : -1;
        if (!relay) std::cerr << relay.error().message << "\n";
        (void)!::write(ends[1], &port, sizeof port);
        ::close(ends[1]);
        // _exit skips the exit handlers and stdio buffers that the child inherited from the
        // parent.
        if (!relay) ::_exit(1);
        // Keeps the relay object alive until main sends SIGTERM. pause returns after a handled
        // signal, hence the loop.
        for (;;) ::pause();
    }
    ::close(ends[1]);
    // The parent has closed its own write end by now, so if the child dies before writing, read
    // returns 0 instead of waiting forever. A failed fork ends the same way.
    const bool got = ::read(ends[0], &w.relayPort, sizeof w.relayPort) == sizeof w.relayPort && w.relayPort > 0;
    ::close(ends[0]);
    return w.relay > 0 && got;
}

// Everything nginx writes is directed below the prefix folder, so it needs no system directories
// and goes away with the benchmark's root.
void startNginx(World& w) {
    const fs::path prefix = w.root / "nginx";
    fs::create_directories(prefix / "logs");
    w.nginxPort = freePort();
    const std::string p = prefix.string();
    std::ofstream conf(prefix / "nginx.conf");
    // "daemon off" keeps nginx in the process that was spawned, so the stored pid is the one main
    // can signal and wait for. The high keepalive_requests stops nginx from closing connections in
    // the middle of a wrk round.
    conf << "worker_processes 1;\ndaemon off;\nerror_log " << p << "/logs/error.log;\npid " << p
         << "/logs/nginx.pid;\nevents { worker_connections 4096; }\nhttp {\n  access_log off;\n  sendfile on;\n"
         << "  tcp_nopush on;\n  keepalive_requests 1000000;\n  client_body_temp_path " << p << "/body;\n"
         << "  proxy_temp_path " << p << "/proxy;\n  fastcgi_temp_path " << p << "/fcgi;\n  uwsgi_temp_path " << p
         << "/uwsgi;\n  scgi_temp_path " << p << "/scgi;\n  types { audio/mpeg mp3; }\n"
         << "  server { listen 127.0.0.1:" << w.nginxPort << "; root " << w.www.string() << "; }\n}\n";
    // Closing flushes the text to disk; nginx reads the file as soon as it is spawned.
    conf.close();
    w.nginx = spawn({"nginx", "-c", (prefix / "nginx.conf").string(), "-p", p});
    // A successful connection proves that nginx is listening. 500 tries with 10 ms between them
    // allow about 5 seconds.
    for (int i = 0; i < 500; ++i) {
        const int fd = connectLoopback(w.nginxPort);
        if (fd >= 0) {
            ::close(fd);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::cerr << "nginx did not start; see " << p << "/logs/error.log\n";
    std::exit(1);
}

// One GET over a fresh connection, the body read and dropped: the bytes of body received.
std::size_t fetchDiscard(int port, const std::string& target) {
    const int fd = connectLoopback(port);
    if (fd < 0) return 0;
    // "Connection: close" makes the server end the answer by closing, so the loop below can read
    // until the end without parsing a length.
    const std::string request =
        "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    // Kept between calls, so the allocation and zeroing of 1 MiB happen once per thread, during
    // the untimed warm-up fetch.
    static thread_local std::vector<char> buffer(1 << 20);
    std::size_t total = 0;
    bool inBody = false;
    std::string head;
    while (true) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        // The end of the answer and a receive error both stop the loop; the caller tells them
        // apart by comparing the byte count with the expected size.
        if (n <= 0) break;
        if (inBody) {
            total += static_cast<std::size_t>(n);
            continue;
        }
        // The headers may arrive in several pieces, and the blank line may be split between two of
        // them, so the search runs over all that has been gathered.
        head.append(buffer.data(), static_cast<std::size_t>(n));
        const std::size_t end = head.find("\r\n\r\n");
        if (end != std::string::npos) {
            inBody = true;
            // Body bytes that came along with the headers count too: 1000 gathered bytes with the
            // blank line found at 300 leave 1000 - 300 - 4 = 696.
            total += head.size() - end - 4;
        }
    }
    ::close(fd);
    return total;
}

// Sorts its own copy, so callers keep the order of their rounds. An even count gives the upper of
// the two middle values: {1, 2, 3, 4} gives 3. No values give 0.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

// Whole-file fetches, the two servers taking turns round by round; each figure is the median of its rounds.
void BM_Throughput(benchmark::State& state) {
    World& w = *gWorld;
    const int rounds = kQuick ? 1 : 7;
    const int fetches = kQuick ? 1 : 4;
    std::vector<double> relayRates, nginxRates, ratios;
    // Bytes per second over a group of whole fetches, with connecting and closing inside the timed
    // span for both servers.
    auto rate = [&](int port, const std::string& target) {
        const auto start = Clock::now();
        std::size_t bytes = 0;
        for (int i = 0; i < fetches; ++i) {
            const std::size_t got = fetchDiscard(port, target);
            // Without this check an error page or a broken transfer would pass as a very quick
            // fetch. SkipWithError marks the run as failed but does not leave the lambda.
            if (got != kBigBytes) state.SkipWithError("short body");
            bytes += got;
        }
        return static_cast<double>(bytes) / std::chrono::duration<double>(Clock::now() - start).count();
    };
    // One untimed fetch from each first: the file's pages and each server's first connection warm up.
    (void)fetchDiscard(w.relayPort, "/local?id=big");
    (void)fetchDiscard(w.nginxPort, "/Big_big.mp3");
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            const double relayRate = rate(w.relayPort, "/local?id=big");
            const double nginxRate = rate(w.nginxPort, "/Big_big.mp3");
            relayRates.push_back(relayRate);
            nginxRates.push_back(nginxRate);
            // The ratio is taken within a round, where both sides met similar conditions. Relay
            // rates 900, 1000, 600 against nginx 1000, 1000, 500 give ratios 0.9, 1.0, 1.2 and a
            // median of 1.0, whereas dividing the two medians would give 0.9.
            ratios.push_back(relayRate / nginxRate);
        }
        // Manual timing needs a time for the iteration; the real figures travel in the counters
        // and in results, so a fixed second is enough.
        state.SetIterationTime(1);
    }
    state.counters["relay_MB_per_s"] = median(relayRates) / 1e6;
    state.counters["nginx_MB_per_s"] = median(nginxRates) / 1e6;
    w.results["relay_Bps"] = median(relayRates);
    w.results["nginx_Bps"] = median(nginxRates);
    w.results["throughput_ratio"] = median(ratios);
}

// wrk with 50 connections asking 1 KB ranges; {requests per second, errors}.
std::pair<double, long> runWrk(int port, const std::string& target, int seconds) {
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + target;
    // The quotes keep the shell from interpreting the "?" in the URL. Range ends are inclusive, so
    // 4096-5119 asks for 1024 bytes.
    const std::string out = runCapture("wrk -t2 -c50 -d" + std::to_string(seconds) +
                                       "s -H 'Range: bytes=4096-5119' '" + url + "' 2>&1");
    std::smatch m;
    double rps = 0;
    long errors = 0;
    if (std::regex_search(out, m, std::regex("Requests/sec:\\s+([0-9.]+)"))) rps = std::stod(m[1]);
    // wrk prints this line and the socket error line when there is something to report, so a
    // missing line means zero errors. A partial-content answer is a 2xx and does not count here.
    if (std::regex_search(out, m, std::regex("Non-2xx or 3xx responses:\\s+([0-9]+)"))) errors += std::stol(m[1]);
    if (std::regex_search(out, m, std::regex("Socket errors: connect ([0-9]+), read ([0-9]+), write ([0-9]+), timeout ([0-9]+)"))) {
        errors += std::stol(m[1]) + std::stol(m[2]) + std::stol(m[3]) + std::stol(m[4]);
    }
    // With no rate found, wrk's output, or the shell's complaint that wrk is missing, is shown to
    // explain why.
    if (rps == 0) std::cerr << out;
    return {rps, errors};
}

// The two servers take turns, several rounds each, and each figure is the median of its rounds: the machine's
// other work drifts over a run, and turns spread that drift over both sides alike.
void BM_RangesPerSecond(benchmark::State& state) {
    World& w = *gWorld;
    const int rounds = kQuick ? 1 : 5;
    const int seconds = kQuick ? 1 : 3;
    std::vector<double> relayRates, nginxRates, ratios;
    long relayErrors = 0, nginxErrors = 0;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            auto [relayRate, relayErr] = runWrk(w.relayPort, "/local?id=big", seconds);
            auto [nginxRate, nginxErr] = runWrk(w.nginxPort, "/Big_big.mp3", seconds);
            relayRates.push_back(relayRate);
            nginxRates.push_back(nginxRate);
            // Avoids dividing by zero when wrk gave no rate for nginx; main then reports the
            // comparison as unmeasured if the median nginx rate is 0.
            ratios.push_back(nginxRate > 0 ? relayRate / nginxRate : 0);
            relayErrors += relayErr;
            nginxErrors += nginxErr;
        }
        state.SetIterationTime(1);
    }
    state.counters["relay_req_per_s"] = median(relayRates);
    state.counters["nginx_req_per_s"] = median(nginxRates);
    state.counters["errors"] = static_cast<double>(relayErrors);
    w.results["relay_rps"] = median(relayRates);
    w.results["nginx_rps"] = median(nginxRates);
    w.results["rps_ratio"] = median(ratios);
    w.results["relay_errors"] = static_cast<double>(relayErrors);
    w.results["nginx_errors"] = static_cast<double>(nginxErrors);
}

// Puts the downloads folder back to holding just the big song, so each download starts from the
// same state. fs::remove accepts a missing file, which lets main call this before anything was
// downloaded.
void clearDownload(World& w) {
    fs::remove(w.downloads / "Big copy_copy.mp3");
    fs::remove(w.downloads / "downloads.json");
    saveManifest({{"big", {"big", "Big", "tesmar2"}}});
}

void BM_Download(benchmark::State& state, bool ours) {
    World& w = *gWorld;
    const std::string url = "http://127.0.0.1:" + std::to_string(w.nginxPort) + "/Big_big.mp3";
    const fs::path curlOut = w.root / "curl-out.mp3";
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Cleaning up happens before the clock starts, so neither side pays for deleting the
        // previous copy.
        clearDownload(w);
        fs::remove(curlOut);
        const auto start = Clock::now();
        if (ours) {
            Track t;
            t.id = "copy";
            t.title = "Big copy";
            t.audio_url = url;
            auto r = downloadSong(Clock::now() + std::chrono::seconds(600), t);
            if (!r) state.SkipWithError(r.error().message.c_str());
        } else {
            // -f makes curl exit with an error on an HTTP failure status instead of saving the
            // error page. The time includes starting the shell and curl.
            if (std::system(("curl -sf -o '" + curlOut.string() + "' '" + url + "'").c_str()) != 0) {
                state.SkipWithError("curl failed");
            }
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        bytes += kBigBytes;
    }
    // From this total and the manual times the library derives bytes_per_second, the counter that
    // RatioReporter looks for.
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    clearDownload(w);
}

// 10,000 downloads in an app data folder of their own.
fs::path gLibraryHome;

void makeLibrary() {
    gLibraryHome = gWorld->root / "library-home";
    const fs::path dir = gLibraryHome / "TesmarSongManager" / "downloads";
    fs::create_directories(dir);
    std::map<std::string, downloadEntry> manifest;
    for (int i = 0; i < 10000; ++i) {
        // The remainder is taken before the addition: i = 200 gives 1,583,800 % 1,000,000 =
        // 583,800 and the id "61583800a200". The counter at the end keeps ids distinct even if the
        // middle part repeats.
        const std::string id = "6" + std::to_string(1000000 + i * 7919 % 1000000) + "a" + std::to_string(i);
        const std::string title = "Some Song Title Number " + std::to_string(i);
        // The temporary stream closes at the end of the statement, so 10,000 files never hold more
        // than one descriptor.
        std::ofstream(dir / (sanitizeFilename(title) + "_" + id + ".mp3")) << "x";
        manifest[id] = downloadEntry{id, title, "tesmar2"};
    }
    ::setenv("LOCALAPPDATA", gLibraryHome.c_str(), 1);
    // saveManifest takes no path, so LOCALAPPDATA has to be switched to the library's home first.
    // main switches it back afterwards.
    saveManifest(manifest);
}

void BM_ListDownloadedIDs(benchmark::State& state) {
    ::setenv("LOCALAPPDATA", gLibraryHome.c_str(), 1);
    std::size_t count = 0;
    for (auto _ : state) {
        auto ids = listDownloadedIDs();
        // A failed listing counts as 0 and so trips the check after the loop.
        count = ids ? ids->size() : 0;
        benchmark::DoNotOptimize(ids);
    }
    if (count != 10000) state.SkipWithError("not every download was listed");
    ::setenv("LOCALAPPDATA", gWorld->root.c_str(), 1);
}

void BM_PlainListing(benchmark::State& state) {
    const fs::path dir = gLibraryHome / "TesmarSongManager" / "downloads";
    for (auto _ : state) {
        std::vector<std::string> names;
        // Names are copied into strings, so the reference also pays for building a list and not
        // just for walking the folder.
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        benchmark::DoNotOptimize(names);
    }
}

// Collects each run's figures for the closing ratios while printing as usual.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const std::string name = run.benchmark_name();
            auto bytes = run.counters.find("bytes_per_second");
            if (bytes != run.counters.end()) gWorld->results[name + ":Bps"] = bytes->second;
            // The value is in the run's own time unit; the two listings can be divided by each
            // other because both are registered in milliseconds.
            gWorld->results[name + ":time"] = run.GetAdjustedRealTime();  // wall time: the servers run elsewhere
        }
    }
};

}  // namespace

BENCHMARK(BM_Throughput)->Iterations(1)->UseManualTime();
BENCHMARK(BM_RangesPerSecond)->Iterations(1)->UseManualTime();
// The second argument becomes part of the run name, "BM_Download/downloadSong", and main finds the
// result by that start.
BENCHMARK_CAPTURE(BM_Download, downloadSong, true)->Unit(benchmark::kMillisecond)->Iterations(kQuick ? 2 : 5)->UseManualTime();
BENCHMARK_CAPTURE(BM_Download, curl, false)->Unit(benchmark::kMillisecond)->Iterations(kQuick ? 2 : 5)->UseManualTime();
BENCHMARK(BM_ListDownloadedIDs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainListing)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    World world;
    gWorld = &world;
    char pattern[] = "/tmp/tesmar-bench-audio-XXXXXX";
    // mkdtemp fills in the X's inside pattern, which is why that is a writable array. It creates
    // the folder for the owner alone, hence the wider permissions set next.
    world.root = ::mkdtemp(pattern);
    // nginx's worker may run as another user: it must be able to reach the files.
    fs::permissions(world.root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    ::setenv("LOCALAPPDATA", world.root.c_str(), 1);
    world.downloads = world.root / "TesmarSongManager" / "downloads";
    world.www = world.root / "www";
    fs::create_directories(world.downloads);
    fs::create_directories(world.www);
    writeBigFile(world.downloads / "Big_big.mp3", kBigBytes);
    // A hard link gives both servers the same file under their own folders, so they share its
    // cached pages and the disk holds it once.
    fs::create_hard_link(world.downloads / "Big_big.mp3", world.www / "Big_big.mp3");
    clearDownload(world);
    makeLibrary();
    ::setenv("LOCALAPPDATA", world.root.c_str(), 1);

    if (!startRelayProcess(world)) return 1;
    startNginx(world);

    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    auto& r = world.results;
    // Run names carry their options ("/min_time:3.000/real_time"): find each by its start and figure.
    auto find = [&r](const std::string& prefix, const std::string& figure) {
        for (const auto& [name, value] : r) {
            // The length test keeps the subtraction from wrapping below zero. "BM_Download/curl"
            // with ":Bps" matches a name that starts with the one and ends with the other,
            // whatever options stand between.
            if (name.rfind(prefix, 0) == 0 && name.size() > figure.size() &&
                name.compare(name.size() - figure.size(), figure.size(), figure) == 0) {
                return value;
            }
        }
        return 0.0;
    };
    Verdicts verdicts;
    const char* throughput = "relay throughput / nginx (200 MB file, median)";
    // count comes first because operator[] would insert a missing key with 0 and make a
    // filtered-out benchmark look measured.
    if (r.count("throughput_ratio")) {
        std::printf("\nrelay %.0f MB/s, nginx %.0f MB/s, medians of alternating rounds\n", r["relay_Bps"] / 1e6,
                    r["nginx_Bps"] / 1e6);
        verdicts.add(throughput, r["throughput_ratio"], ">= 0.9", r["throughput_ratio"] >= 0.9);
    } else {
        verdicts.unmeasured(throughput, ">= 0.9", "no rounds ran");
    }
    const char* ranges = "relay 1 KB ranges per second / nginx (50 conn., median)";
    if (r.count("rps_ratio") && r["nginx_rps"] > 0) {
        const double ratio = r["rps_ratio"];
        std::printf("relay %.0f req/s (%g errors), nginx %.0f req/s (%g errors), medians of alternating rounds\n",
                    r["relay_rps"], r["relay_errors"], r["nginx_rps"], r["nginx_errors"]);
        // A single relay error fails this verdict however good the ratio is; nginx's errors are
        // printed above but do not decide it.
        verdicts.add(ranges, ratio, ">= 0.8, no errors", ratio >= 0.8 && r["relay_errors"] == 0,
                     std::to_string(static_cast<long>(r["relay_errors"])) + " errors");
    } else {
        verdicts.unmeasured(ranges, ">= 0.8, no errors", "wrk gave no figure for nginx");
    }
    const char* download = "downloadSong throughput / curl -o (200 MB)";
    if (double ours = find("BM_Download/downloadSong", ":Bps"), curl = find("BM_Download/curl", ":Bps");
        ours > 0 && curl > 0) {
        verdicts.add(download, ours / curl, ">= 0.9", ours / curl >= 0.9);
    } else {
        verdicts.unmeasured(download, ">= 0.9", "a download did not run");
    }
    const char* listing = "listDownloadedIDs (10,000) / plain folder listing";
    if (double list = find("BM_ListDownloadedIDs", ":time"), plain = find("BM_PlainListing", ":time");
        list > 0 && plain > 0) {
        // These are times, not rates, so a smaller ratio is better and the target is an upper
        // bound.
        verdicts.add(listing, list / plain, "<= 3", list / plain <= 3);
    } else {
        verdicts.unmeasured(listing, "<= 3", "a listing did not run");
    }

    ::kill(world.relay, SIGTERM);
    ::waitpid(world.relay, nullptr, 0);
    // kill with a pid of -1 would signal every process the user may signal, so this guard must
    // stay in front of it.
    if (world.nginx > 0) {
        ::kill(world.nginx, SIGTERM);
        ::waitpid(world.nginx, nullptr, 0);
    }
    std::error_code ec;
    // The error_code form does not throw on a file that cannot be removed, so the verdicts still
    // get reported.
    fs::remove_all(world.root, ec);
    return verdicts.finish();
}
