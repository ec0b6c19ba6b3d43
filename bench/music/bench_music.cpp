// Music source benchmarks, each against a reference measured in the same run with the same HTTP client:
//   one search of 50 tracks (request, decode, mapping, searchResult JSON)  vs a bare GET of the same body
//   the whole mSearch call (runner job, log lines, status, delivery)        vs the same bare GET
//   a search whose answer is 4 MiB (just under the cap)                    vs a bare GET of that body
// The fake service answers at once: one write per answer, Nagle off, so the network part is as small as
// loopback makes it and the difference is the host's own work.
// Targets, on what a user waits for: the whole mSearch of 50 tracks adds less than one 16 ms frame to the
// bare GET (wall time), and the largest answer the client accepts (4 MiB) costs at most 500 ms of CPU
// beyond the bare GET of it.
// Run: build-dir/bench/bench_music
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bridge.h"
#include "config.h"
#include "deployment.h"
#include "httpclient.h"
#include "json.h"
#include "track.h"
#include "vasl.h"
#include "verdict.h"

namespace {

// An HTTP/1.1 server on 127.0.0.1 that answers every GET with the body its path names, kept alive.
class InstantServer {
  public:
    // The socket is already listening when the constructor returns, so base() can be used at once.
    // The bodies do not change after this, which lets the connection threads read them without the
    // lock.
    explicit InstantServer(std::map<std::string, std::string> bodies) : bodies_(std::move(bodies)) {
        listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listen_, 64);
        socklen_t len = sizeof addr;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        // Started last, since the accept loop needs the listening socket and the members to be
        // ready.
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    // Shuts down in stages. Shutting the listening socket down wakes the blocked accept, and
    // joining the acceptor guarantees that no new connection is added. Only then are the
    // connections shut down, which makes their waiting reads return and their threads finish.
    ~InstantServer() {
        stopping_ = true;
        ::shutdown(listen_, SHUT_RDWR);
        ::close(listen_);
        acceptor_.join();
        std::lock_guard<std::mutex> lock(mutex_);
        for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
        // Joining with the lock held cannot deadlock, because serve never takes mutex_.
        for (auto& t : workers_) t.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  private:
    void acceptLoop() {
        while (!stopping_) {
            int fd = ::accept(listen_, nullptr, nullptr);
            // This is how the loop normally ends: the destructor's shutdown makes accept fail.
            if (fd < 0) return;
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::lock_guard<std::mutex> lock(mutex_);
            open_.push_back(fd);
            // Each connection gets a thread of its own, so blocking reads and writes on one do not
            // hold up another.
            workers_.emplace_back([this, fd] { serve(fd); });
        }
    }
    void serve(int fd) {
        // Lives as long as the connection: bytes that arrive beyond one request stay here and
        // begin the next.
        std::string in;
        char buf[8192];
        for (;;) {
            std::size_t end;
            while ((end = in.find("\r\n\r\n")) == std::string::npos) {
                ssize_t n = ::read(fd, buf, sizeof buf);
                // Reached when the client closes a kept-alive connection or when the destructor
                // shuts it down.
                if (n <= 0) {
                    ::close(fd);
                    return;
                }
                in.append(buf, static_cast<std::size_t>(n));
            }
            std::string head = in.substr(0, end);
            // Drops the headers and the 4 bytes of the blank line. A GET carries no body, so
            // whatever follows is already the next request.
            in.erase(0, end + 4);
            // In "GET /a?q=1 HTTP/1.1" the spaces stand at 3 and 10, so the target is the 6
            // characters from 4 on, and the path is "/a" once the query is cut off. A target
            // without "?" is kept whole.
            std::size_t sp1 = head.find(' '), sp2 = head.find(' ', sp1 + 1);
            std::string target = head.substr(sp1 + 1, sp2 - sp1 - 1);
            std::string path = target.substr(0, target.find('?'));
            auto it = bodies_.find(path);
            // A reference avoids copying a 4 MiB body here, and empty_ is a member so that both
            // branches name a lasting string.
            const std::string& body = it == bodies_.end() ? empty_ : it->second;
            std::string out =
                "HTTP/1.1 " + std::string(it == bodies_.end() ? "404 Not Found" : "200 OK") +
                "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\n\r\n" + body;
            // write may take less than it was given, above all with the large answer, so the loop
            // goes on from where it stopped.
            for (std::size_t sent = 0; sent < out.size();) {
                ssize_t n = ::write(fd, out.data() + sent, out.size() - sent);
                if (n <= 0) {
                    ::close(fd);
                    return;
                }
                sent += static_cast<std::size_t>(n);
            }
        }
    }

    std::map<std::string, std::string> bodies_;
    std::string empty_;
    int listen_ = -1;
    int port_ = 0;
    // Atomic because the destructor sets it while the accept thread reads it.
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<int> open_;             // guarded by mutex_
    std::vector<std::thread> workers_;  // guarded by mutex_
};

// One song in the service's JSON, numbered so that no two are alike: song(3) has the title "Song
// number 3 – a longer title", playCount 111 and duration 183.483. The ")" before a closing quote
// ends the raw string literal and is not part of the JSON.
std::string song(int i) {
    std::string n = std::to_string(i);
    return R"({"_id":"65f0c0ffee)" + n + R"(","name":"track-)" + n +
           R"(.mp3","filename":"/uploads/audio/track-)" + n + R"(.mp3","thumbnail":"/uploads/thumbs/)" + n +
           R"(.jpg","playCount":)" + std::to_string(i * 37) + R"(,"audioMetadata":{"title":"Song number )" +
           n + R"( – a longer title","artist":"Artist )" + n + R"(","album":"Album )" + n +
           R"(","year":"2019","genre":"Pop","duration":)" + std::to_string(180 + i) +
           R"(.483,"artwork":"/uploads/covers/)" + n +
           R"(.jpg","hasLyrics":false},"uploader":{"displayName":"Uploader )" + n + R"("}})";
}

// Builds an answer of the given number of songs, or of as many as fit when atMost is not 0.
// totalSongs states the number asked for, even if the limit ends the list sooner.
std::string answerOf(int songs, std::size_t atMost = 0) {
    std::string out =
        R"({"pagination":{"current":1,"total":1,"totalSongs":)" + std::to_string(songs) + R"(},"songs":[)";
    for (int i = 0; i < songs; ++i) {
        std::string s = song(i);
        // The 4 spare bytes cover the comma and the closing "]}", so the finished text stays below
        // atMost.
        if (atMost != 0 && out.size() + s.size() + 4 > atMost) break;
        if (i > 0) out += ",";
        out += s;
    }
    return out + "]}";
}

struct World {
    std::filesystem::path home;
    std::unique_ptr<InstantServer> server;
    // Kept beside the server's own copies because the bare GETs compare the received size with
    // theirs.
    std::string body50, body4MiB;
};
World* gWorld = nullptr;

std::vector<std::string> serviceHeaders() {
    return {"Authorization: Bearer " + vaslToken(), "Accept: application/json",
            "User-Agent: TesmarSongManager/2.2"};
}

// The deadline is a fixed point in time, so the options must be made anew for each request; a
// shared object would expire after 30 seconds.
HttpOptions searchOptions() {
    HttpOptions o;
    o.timeout = std::chrono::seconds(20);
    o.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    o.maxBody = 4 * 1024 * 1024;
    return o;
}

// The reference: fetches the body and checks its exact size, but decodes nothing. The server
// ignores the query, so path alone decides which body comes back.
void bareGet(benchmark::State& state, const std::string& path, std::size_t expect) {
    const std::string url = gWorld->server->base() + path + "?limit=50&q=top+songs";
    for (auto _ : state) {
        auto r = httpGet(url, serviceHeaders(), searchOptions());
        if (!r || r->body.size() != expect) state.SkipWithError("bare GET failed");
        benchmark::DoNotOptimize(r);
    }
}

void BM_BareGet50(benchmark::State& state) {
    bareGet(state, "/api/music/search", gWorld->body50.size());
}
void BM_Search50(benchmark::State& state) {
    for (auto _ : state) {
        auto tracks =
            vaslSearch(std::chrono::steady_clock::now() + std::chrono::seconds(30), "top songs", 50);
        if (!tracks || tracks->size() != 50) state.SkipWithError("search failed");
        // Building the JSON text is inside the loop, so the measured cost runs from the request to
        // the finished payload.
        JsonRecord result = JsonRecord::object();
        result["tracks"] = tracksToJson(*tracks);
        result["total"] = tracks->size();
        std::string payload = jsonCompact(result);
        benchmark::DoNotOptimize(payload);
    }
}
// No window: mSearch never touches one.
class NoWindow : public WindowCommands {
  public:
    void drag() override {}
    void minimize() override {}
    bool toggleMaximize() override { return false; }
    bool isMaximized() override { return false; }
    void close() override {}
    void openURL(const std::string&) override {}
};

void BM_SearchOperation50(benchmark::State& state) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;  // guarded by m
    std::string got;    // guarded by m
    // Called when a job delivers its result, away from the benchmark's thread, so payload and flag
    // are handed over under the lock.
    AsyncRunner runner([&](const std::string&, const std::string& payload, DeliveryKind) {
        std::lock_guard<std::mutex> lock(m);
        got = payload;
        done = true;
        cv.notify_all();
    });
    NoWindow window;
    BridgeContext context{runner, window};
    Binding search;
    // Picks the mSearch binding out of the full set, so the call goes through the same binding the
    // bridge offers.
    for (Binding& b : bridgeBindings(context)) {
        if (b.name == "mSearch") search = std::move(b);
    }
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> lock(m);
            // Must be cleared before the call is made: clearing it afterwards could wipe out a
            // delivery that had already come, and the wait below would never end.
            done = false;
        }
        // The call as the window thread makes it: decode the arguments, start the job, answer "ok".
        if (!bridgeInvoke(search, R"(["b1","top songs"])")) state.SkipWithError("mSearch refused");
        std::unique_lock<std::mutex> lock(m);
        // The condition is tested before sleeping, so a result that arrives before this line is
        // not missed.
        cv.wait(lock, [&] { return done; });
        // Any delivery ends the wait, including one that reports an error; the start of the text
        // shows whether it holds tracks.
        if (got.rfind(R"({"tracks":)", 0) != 0) state.SkipWithError("search operation failed");
    }
    // The delivery callback refers to local variables of this function, so the runner is stopped
    // while they still exist.
    runner.stop(std::chrono::seconds(5));
}
void BM_BareGet4MiB(benchmark::State& state) {
    bareGet(state, "/big/api/music/search", gWorld->body4MiB.size());
}
void BM_Search4MiB(benchmark::State& state) {
    for (auto _ : state) {
        auto tracks =
            vaslSearch(std::chrono::steady_clock::now() + std::chrono::seconds(30), "top songs", 50);
        // The number of songs depends on how many fitted into the body, so the check just asks for
        // at least one. Unlike BM_Search50, no result JSON is built here.
        if (!tracks || tracks->empty()) state.SkipWithError("4 MiB search failed");
        benchmark::DoNotOptimize(tracks);
    }
}

// Collects each benchmark's mean real time per iteration for the closing comparison.
class Collector : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> microseconds;     // wall time
    std::map<std::string, double> cpuMicroseconds;  // this thread's CPU time
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // Failed runs leave no entry, so main reports their comparison as unmeasured instead
            // of using a false time.
            if (!run.error_occurred && run.iterations > 0) {
                // Every benchmark here reports in microseconds.
                microseconds[run.benchmark_name()] = run.GetAdjustedRealTime();
                cpuMicroseconds[run.benchmark_name()] = run.GetAdjustedCPUTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    World world;
    // The process id keeps two runs at the same time out of each other's folder.
    world.home =
        std::filesystem::temp_directory_path() / ("tesmar-bench-music-" + std::to_string(::getpid()));
    std::filesystem::create_directories(world.home);
    ::setenv("USERPROFILE", world.home.c_str(), 1);
    ::setenv("LOCALAPPDATA", world.home.c_str(), 1);
    // Comes after the two environment changes, so that the configuration is looked up in the
    // temporary home and not in the user's own.
    loadConfig();
    world.body50 = answerOf(50);
    // 16 bytes below 4 MiB, so the body stays within the maxBody of searchOptions.
    world.body4MiB = answerOf(100000, 4 * 1024 * 1024 - 16);
    world.server = std::make_unique<InstantServer>(std::map<std::string, std::string>{
        {"/api/music/search", world.body50}, {"/big/api/music/search", world.body4MiB}});
    gWorld = &world;

    benchmark::Initialize(&argc, argv);
    // Needs the server's port, which is known once the server has been built, and must come before
    // the first search.
    setDeployment({world.server->base(), "https://cdn.example/", "bench-token", world.server->base()});
    // These names are also the keys by which the comparisons below find their times; change them
    // in both places.
    benchmark::RegisterBenchmark("BareGet/50tracks", BM_BareGet50)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Search/50tracks", BM_Search50)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("SearchOperation/50tracks", BM_SearchOperation50)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BareGet/4MiB", BM_BareGet4MiB)->Unit(benchmark::kMicrosecond);
    // The 4 MiB search goes to the same server under another path prefix.
    benchmark::RegisterBenchmark("Search/4MiB", [](benchmark::State& state) {
        // With "/big" added to the base, the search asks for "/big/api/music/search", the key of
        // the large body. The library may call this function several times while it settles on an
        // iteration count, so the switch is made and undone within each call.
        setDeployment(
            {gWorld->server->base() + "/big", "https://cdn.example/", "bench-token", gWorld->server->base()});
        BM_Search4MiB(state);
        setDeployment(
            {gWorld->server->base(), "https://cdn.example/", "bench-token", gWorld->server->base()});
    })->Unit(benchmark::kMicrosecond);

    Collector reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    auto& t = reporter.microseconds;
    auto& c = reporter.cpuMicroseconds;
    auto compare = [&](const char* what, const char* name, const char* reference, double bytes, bool cpu) {
        // A command-line filter can leave a benchmark out; its line is then skipped, and
        // operator[] does not get to insert a zero.
        if (!t.count(name) || !t.count(reference)) return;
        std::printf("%-40s wall: %9.1f us beyond the bare GET (%.1f vs %.1f us, %.2fx)", what,
                    t[name] - t[reference], t[name], t[reference], t[name] / t[reference]);
        if (cpu)
            std::printf("; CPU: %.1f us beyond (%.1f vs %.1f us)", c[name] - c[reference], c[name],
                        c[reference]);
        std::printf("; answer %.0f KiB\n", bytes / 1024);
    };
    std::printf("\n");
    compare("host overhead of one search of 50 tracks", "Search/50tracks", "BareGet/50tracks",
            static_cast<double>(world.body50.size()), true);
    // Its work runs on a thread of its own, so only the wall time says anything.
    compare("host overhead of the whole mSearch", "SearchOperation/50tracks", "BareGet/50tracks",
            static_cast<double>(world.body50.size()), false);
    compare("decoding and mapping a 4 MiB answer", "Search/4MiB", "BareGet/4MiB",
            static_cast<double>(world.body4MiB.size()), true);

    Verdicts verdicts;
    const char* search = "host overhead of the whole mSearch (50 tracks), wall ms beyond the bare GET";
    if (t.count("SearchOperation/50tracks") && t.count("BareGet/50tracks")) {
        // Microseconds to milliseconds: 2500 us against 500 us for the bare GET gives 2 ms of
        // overhead.
        const double ms = (t["SearchOperation/50tracks"] - t["BareGet/50tracks"]) / 1000;
        verdicts.add(search, ms, "< 16", ms < 16);
    } else {
        verdicts.unmeasured(search, "< 16", "a benchmark did not run");
    }
    const char* decode = "decoding and mapping a 4 MiB answer, CPU ms beyond the bare GET";
    if (c.count("Search/4MiB") && c.count("BareGet/4MiB")) {
        // Uses the benchmark thread's CPU time, which leaves out the work of the server's threads
        // in the same process.
        const double ms = (c["Search/4MiB"] - c["BareGet/4MiB"]) / 1000;
        verdicts.add(decode, ms, "<= 500", ms <= 500);
    } else {
        verdicts.unmeasured(decode, "<= 500", "a benchmark did not run");
    }

    // Stops the server and joins its threads before the folder is removed and world goes out of
    // scope.
    world.server.reset();
    std::error_code ec;
    std::filesystem::remove_all(world.home, ec);
    return verdicts.finish();
}
