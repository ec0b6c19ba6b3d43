// Relay soak: 200 connections asking random 1 KB ranges (wrk) while hundreds of idle and slow connections are
// open against the same relay. Reports wrk's errors and p99 latency against a run of the same load without the
// loose connections (the reference, measured first in the same run), and when the relay closed the loose ones:
// idle kept-alive connections (idle limit), heads trickled a byte every 2 s (header limit) and bodies trickled
// a byte every 2 s (answered at once, then the linger limit). More connections than the cap are opened, so some
// loose ones are given up early to make room; those are counted apart.
// Targets: no wrk errors; every loose connection closed by its limit + 3 s; p99 with the loose connections
// <= 3x the reference.
// Run: build-dir/bench/relay_soak [--idle N] [--slow-heads N] [--slow-bodies N] [--connections N] [--seconds N]
// (TESMAR_BENCH_QUICK=1: the relay's limits and the run cut to a fifth, for a smoke run.)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "manifest.h"
#include "streamrelay.h"
#include "verdict.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

const bool kQuick = std::getenv("TESMAR_BENCH_QUICK") != nullptr;
constexpr std::size_t kSongBytes = 8 * 1024 * 1024;

struct Settings {
    int idle = 300;
    int slowHeads = 100;
    int slowBodies = 50;
    int connections = 200;
    int seconds = 45;
    int referenceSeconds = 10;
    StreamRelayOptions relay;
};

double secondsOf(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

int connectLoopback(int port) {
    // Close-on-exec: wrk inherits nothing, and its poll set (sized by its connection count) keeps its own
    // descriptors in range.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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

bool sendAll(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Reads one answer whose body is `bodyBytes` long (headers end with a blank line); its status, or 0.
int readAnswer(int fd, std::size_t bodyBytes) {
    std::string data;
    const auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline) {
        const std::size_t end = data.find("\r\n\r\n");
        if (end != std::string::npos && data.size() >= end + 4 + bodyBytes) {
            return data.size() > 12 ? std::atoi(data.c_str() + 9) : 0;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buffer[8192];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return 0;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    return 0;
}

// The relay serves from a process of its own, as it does for the web view that plays from it.
pid_t startRelayProcess(const StreamRelayOptions& options, int& port) {
    int ends[2];
    if (::pipe(ends) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(ends[0]);
        auto relay = StreamRelayServer::start(options);
        const int p = relay ? (*relay)->port() : -1;
        if (!relay) std::cerr << relay.error().message << "\n";
        (void)!::write(ends[1], &p, sizeof p);
        ::close(ends[1]);
        if (!relay) ::_exit(1);
        for (;;) ::pause();
    }
    ::close(ends[1]);
    const bool got = ::read(ends[0], &port, sizeof port) == sizeof port && port > 0;
    ::close(ends[0]);
    return got ? pid : -1;
}

struct WrkResult {
    double rps = 0;
    double p99ms = 0;
    long requests = 0;
    long errors = 0;  // non-2xx answers and socket errors
    std::string raw;
};

double toMilliseconds(const std::string& value, const std::string& unit) {
    const double v = std::stod(value);
    if (unit == "us") return v / 1000;
    if (unit == "s") return v * 1000;
    if (unit == "m") return v * 60000;
    return v;
}

WrkResult runWrk(int port, int connections, int secondsToRun, const fs::path& script) {
    const std::string command = "wrk -t2 -c" + std::to_string(connections) + " -d" + std::to_string(secondsToRun) +
                                "s --timeout 10s --latency -s '" + script.string() + "' 'http://127.0.0.1:" +
                                std::to_string(port) + "/local?id=s1' 2>&1";
    WrkResult r;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return r;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) r.raw.append(buffer, n);
    ::pclose(pipe);
    std::smatch m;
    if (std::regex_search(r.raw, m, std::regex("Requests/sec:\\s+([0-9.]+)"))) r.rps = std::stod(m[1]);
    if (std::regex_search(r.raw, m, std::regex("([0-9]+) requests in"))) r.requests = std::stol(m[1]);
    if (std::regex_search(r.raw, m, std::regex("\\s99%\\s+([0-9.]+)(us|ms|s|m)\\b"))) r.p99ms = toMilliseconds(m[1], m[2]);
    if (std::regex_search(r.raw, m, std::regex("Non-2xx or 3xx responses:\\s+([0-9]+)"))) r.errors += std::stol(m[1]);
    if (std::regex_search(r.raw, m, std::regex("Socket errors: connect ([0-9]+), read ([0-9]+), write ([0-9]+), timeout ([0-9]+)"))) {
        r.errors += std::stol(m[1]) + std::stol(m[2]) + std::stol(m[3]) + std::stol(m[4]);
    }
    return r;
}

// A connection the soak keeps open beside the load, and what became of it.
struct Loose {
    enum class Kind { Idle, SlowHead, SlowBody } kind = Kind::Idle;
    int fd = -1;
    Clock::time_point since;  // idle: its answer read; slow: its first byte sent
    std::optional<Clock::time_point> answered;  // slow body: when its answer came
    int status = 0;
    bool ended = false;  // slow body: the relay has finished sending (it drains what still comes, then closes)
    std::optional<Clock::time_point> closed;
};

// Watches the loose connections until `stop`: trickles a byte every 2 s into the slow ones and notes answers
// and ends. A slow body's connection is half closed after its answer: it is closed when a byte sent to it is
// refused, so those get a byte on every turn.
void watch(std::vector<Loose>& loose, std::mutex& mutex, const std::atomic<bool>& stop) {
    auto lastTrickle = Clock::now();
    std::vector<pollfd> polls;
    std::vector<std::size_t> which;
    while (!stop) {
        polls.clear();
        which.clear();
        {
            std::lock_guard lock(mutex);
            for (std::size_t i = 0; i < loose.size(); ++i) {
                if (loose[i].closed) continue;
                polls.push_back(pollfd{loose[i].fd, POLLIN, 0});
                which.push_back(i);
            }
        }
        if (polls.empty()) {
            std::this_thread::sleep_for(100ms);
            continue;
        }
        ::poll(polls.data(), polls.size(), 100);
        const auto now = Clock::now();
        const bool trickle = now - lastTrickle >= 2s;
        if (trickle) lastTrickle = now;
        std::lock_guard lock(mutex);
        for (std::size_t k = 0; k < polls.size(); ++k) {
            Loose& c = loose[which[k]];
            if (polls[k].revents != 0) {
                char buffer[65536];
                const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n > 0 && !c.answered && c.kind != Loose::Kind::Idle) {
                    c.answered = now;
                    if (n > 12) c.status = std::atoi(buffer + 9);
                } else if (n == 0 && c.kind == Loose::Kind::SlowBody && c.answered) {
                    c.ended = true;
                } else if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                    c.closed = now;
                    continue;
                }
            }
            if ((trickle || c.ended) && c.kind != Loose::Kind::Idle) {
                if (::send(c.fd, "a", 1, MSG_NOSIGNAL) < 0 && errno != EAGAIN) c.closed = now;
            }
        }
    }
}

struct Spread {
    int count = 0;
    double min = 0, median = 0, max = 0;
};

Spread spread(std::vector<double> values) {
    Spread s;
    if (values.empty()) return s;
    std::sort(values.begin(), values.end());
    s.count = static_cast<int>(values.size());
    s.min = values.front();
    s.median = values[values.size() / 2];
    s.max = values.back();
    return s;
}

void printSpread(const char* what, const Spread& s) {
    if (s.count == 0) {
        std::printf("  %-44s none\n", what);
        return;
    }
    std::printf("  %-44s %4d: min %6.2f s, median %6.2f s, max %6.2f s\n", what, s.count, s.min, s.median, s.max);
}

bool parseArgs(int argc, char** argv, Settings& s) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (value < 0) return false;
        if (name == "--idle") s.idle = value;
        else if (name == "--slow-heads") s.slowHeads = value;
        else if (name == "--slow-bodies") s.slowBodies = value;
        else if (name == "--connections" && value > 0) s.connections = value;
        else if (name == "--seconds" && value > 0) s.seconds = value;
        else return false;
    }
    return argc % 2 == 1;
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    Settings settings;
    if (kQuick) {
        settings.relay.headerReadLimit /= 5;
        settings.relay.idleLimit /= 5;
        settings.seconds = 12;
        settings.referenceSeconds = 3;
    }
    if (!parseArgs(argc, argv, settings)) {
        std::fprintf(stderr, "usage: relay_soak [--idle N] [--slow-heads N] [--slow-bodies N] [--connections N] "
                             "[--seconds N]\n");
        return 2;
    }
    const StreamRelayOptions& limits = settings.relay;

    char pattern[] = "/tmp/tesmar-relay-soak-XXXXXX";
    const fs::path root = ::mkdtemp(pattern);
    ::setenv("LOCALAPPDATA", root.c_str(), 1);
    const fs::path downloads = root / "TesmarSongManager" / "downloads";
    fs::create_directories(downloads);
    {
        std::ofstream out(downloads / "Soak_s1.mp3", std::ios::binary);
        std::vector<char> block(kSongBytes);
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 24);
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    saveManifest({{"s1", {"s1", "Soak", "tesmar2"}}});
    const fs::path script = root / "ranges.lua";
    std::ofstream(script) << "math.randomseed(os.time())\n"
                             "request = function()\n"
                             "  local from = math.random(0, " << kSongBytes - 1024 << ")\n"
                             "  return wrk.format('GET', nil, { ['Range'] = 'bytes=' .. from .. '-' .. (from + 1023) })\n"
                             "end\n";

    int port = 0;
    const pid_t relay = startRelayProcess(limits, port);
    if (relay < 0) return 1;
    const std::string range = "GET /local?id=s1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nRange: bytes=0-1023\r\n\r\n";

    std::printf("relay soak: %d connections on random 1 KB ranges; limits: idle %.0f s, head %.0f s, linger %.0f s, "
                "%zu connections\n",
                settings.connections, secondsOf(limits.idleLimit), secondsOf(limits.headerReadLimit),
                secondsOf(limits.lingerLimit), limits.maxConnections);
    std::fflush(stdout);

    // The reference: the same load alone, after a short run that warms the file's pages and the connections.
    (void)runWrk(port, settings.connections, 2, script);
    const WrkResult reference = runWrk(port, settings.connections, settings.referenceSeconds, script);

    // The loose connections, then the load beside them.
    std::vector<Loose> loose;
    std::mutex mutex;
    int idleAnswered = 0;
    for (int i = 0; i < settings.idle; ++i) {
        Loose c;
        c.fd = connectLoopback(port);
        c.since = Clock::now();  // before the answer, so no close is seen as earlier than the relay's limit
        if (c.fd < 0 || !sendAll(c.fd, range) || readAnswer(c.fd, 1024) != 206) {
            if (c.fd >= 0) ::close(c.fd);
            continue;
        }
        ++idleAnswered;
        loose.push_back(c);
    }
    for (int i = 0; i < settings.slowHeads + settings.slowBodies; ++i) {
        Loose c;
        c.kind = i < settings.slowHeads ? Loose::Kind::SlowHead : Loose::Kind::SlowBody;
        c.fd = connectLoopback(port);
        if (c.fd < 0) continue;
        c.since = Clock::now();
        std::string start = "GET /local?id=s1 HTTP/1.1\r\nX-Slow: ";
        if (c.kind == Loose::Kind::SlowBody) {
            // Half ask with a method the relay refuses, half with a GET that comes with a body.
            start = std::string(i % 2 == 0 ? "POST" : "GET") + " /local?id=s1 HTTP/1.1\r\nHost: 127.0.0.1:" +
                    std::to_string(port) + "\r\nRange: bytes=0-1023\r\nContent-Length: 100000\r\n\r\n.";
        }
        if (!sendAll(c.fd, start)) {
            ::close(c.fd);
            continue;
        }
        loose.push_back(c);
    }
    std::atomic<bool> stop{false};
    std::thread watcher(watch, std::ref(loose), std::ref(mutex), std::cref(stop));
    const auto loadStart = Clock::now();
    const WrkResult soak = runWrk(port, settings.connections, settings.seconds, script);
    // Whatever is still open gets the longest limit's time to close.
    const auto lastDeadline = Clock::now() + std::max({limits.idleLimit, limits.headerReadLimit, limits.lingerLimit}) + 3s;
    while (Clock::now() < lastDeadline) {
        {
            std::lock_guard lock(mutex);
            if (std::all_of(loose.begin(), loose.end(), [](const Loose& c) { return c.closed.has_value(); })) break;
        }
        std::this_thread::sleep_for(100ms);
    }
    stop = true;
    watcher.join();

    // When each loose connection was closed, measured from where its limit starts.
    std::vector<double> idleAtLimit, idleEarly, headAtLimit, headEarly, bodyAnswer, bodyClosed;
    int stillOpen = 0, late = 0, bodiesUnanswered = 0, bodiesWrongStatus = 0;
    const double slack = 3.0;
    for (const Loose& c : loose) {
        if (!c.closed) {
            ++stillOpen;
            continue;
        }
        const double after = secondsOf(*c.closed - c.since);
        switch (c.kind) {
            case Loose::Kind::Idle:
                (after >= secondsOf(limits.idleLimit) - 0.05 ? idleAtLimit : idleEarly).push_back(after);
                if (after > secondsOf(limits.idleLimit) + slack) ++late;
                break;
            case Loose::Kind::SlowHead:
                (after >= secondsOf(limits.headerReadLimit) - 0.05 ? headAtLimit : headEarly).push_back(after);
                if (after > secondsOf(limits.headerReadLimit) + slack) ++late;
                break;
            case Loose::Kind::SlowBody:
                if (!c.answered) {
                    ++bodiesUnanswered;
                    break;
                }
                if (c.status != 405 && c.status != 206) ++bodiesWrongStatus;
                bodyAnswer.push_back(secondsOf(*c.answered - c.since));
                bodyClosed.push_back(secondsOf(*c.closed - *c.answered));
                if (secondsOf(*c.closed - *c.answered) > secondsOf(limits.lingerLimit) + slack) ++late;
                break;
        }
    }
    for (const Loose& c : loose) ::close(c.fd);
    const int slowOpened = static_cast<int>(loose.size()) - idleAnswered;

    std::printf("\nreference (load alone, %d s): %.0f req/s, p99 %.2f ms, %ld requests, %ld errors\n",
                settings.referenceSeconds, reference.rps, reference.p99ms, reference.requests, reference.errors);
    std::printf("with %d idle and %d slow connections (%d s): %.0f req/s, p99 %.2f ms, %ld requests, %ld errors\n",
                idleAnswered, slowOpened, settings.seconds, soak.rps, soak.p99ms, soak.requests, soak.errors);
    std::printf("loose connections, closed after (load began %.1f s after the first was opened):\n",
                secondsOf(loadStart - (loose.empty() ? loadStart : loose.front().since)));
    printSpread("idle, at the idle limit (from their request)", spread(idleAtLimit));
    printSpread("idle, given up early for the cap", spread(idleEarly));
    printSpread("slow heads, at the header limit (from open)", spread(headAtLimit));
    printSpread("slow heads, given up early for the cap", spread(headEarly));
    printSpread("slow bodies, answered (from open)", spread(bodyAnswer));
    printSpread("slow bodies, closed (from their answer)", spread(bodyClosed));
    std::printf("  still open at the end: %d; closed later than limit + 3 s: %d; slow bodies unanswered: %d, "
                "answered other than 405/206: %d\n",
                stillOpen, late, bodiesUnanswered, bodiesWrongStatus);

    const bool loadOk = soak.errors == 0 && reference.errors == 0 && soak.requests > 0;
    const bool closedOk = stillOpen == 0 && late == 0 && bodiesUnanswered == 0 && bodiesWrongStatus == 0;
    const double ratio = reference.p99ms > 0 ? soak.p99ms / reference.p99ms : 0;
    Verdicts verdicts;
    verdicts.add("wrk errors with the loose connections open", static_cast<double>(soak.errors), "0", loadOk,
                 std::to_string(reference.errors) + " in the reference run");
    verdicts.add("loose connections not closed by their limit + 3 s",
                 stillOpen + late + bodiesUnanswered + bodiesWrongStatus, "0", closedOk);
    verdicts.add("p99 latency with / without the loose connections", ratio, "<= 3", ratio > 0 && ratio <= 3);
    if (!loadOk) std::cerr << reference.raw << soak.raw;

    ::kill(relay, SIGTERM);
    ::waitpid(relay, nullptr, 0);
    std::error_code ec;
    fs::remove_all(root, ec);
    return verdicts.finish();
}
