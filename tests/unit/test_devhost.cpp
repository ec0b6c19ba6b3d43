// The development host as a process of its own, on a fake music service and a temporary home, with short
// connection limits: raw sockets for idle, stalled and refused requests and the connection cap, a low
// descriptor limit, and SIGTERM while connections are open.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "fakeserver.h"
#include "rawsocket.h"
#include "testutil.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One tesmar-devhost process; killed at the end if it is still running.
class Devhost {
public:
    ~Devhost() {
        if (out_ >= 0) ::close(out_);
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // Starts it with `args` and, when `descriptorLimit` is not 0, that many descriptors; waits for its address.
    bool start(const std::vector<std::string>& args, rlim_t descriptorLimit = 0) {
        std::vector<std::string> all{TESMAR_DEVHOST};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        int pipeEnds[2];
        if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return false;
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only async-signal-safe calls until the exec.
            ::dup2(pipeEnds[1], 1);
            // The host gets none of this process's descriptors (its fake servers' sockets among them).
            ::close_range(3, ~0U, 0);
            if (descriptorLimit != 0) {
                rlimit limit{};
                ::getrlimit(RLIMIT_NOFILE, &limit);
                limit.rlim_cur = descriptorLimit;
                ::setrlimit(RLIMIT_NOFILE, &limit);
            }
            ::execve(argv[0], argv.data(), environ);
            ::_exit(127);
        }
        ::close(pipeEnds[1]);
        out_ = pipeEnds[0];
        const std::string line = readLine(20s);
        std::smatch m;
        if (!std::regex_match(line, m, std::regex(R"(devhost: http://127\.0\.0\.1:(\d+)/\?token=(\S+))"))) return false;
        port = std::stoi(m[1]);
        token = m[2];
        return true;
    }

    // Waits up to `limit` for the process to end: its exit status, or nullopt when it did not end (or was
    // ended by a signal).
    std::optional<int> waitExit(std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        int status = 0;
        while (Clock::now() < deadline) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                if (WIFEXITED(status)) return WEXITSTATUS(status);
                return std::nullopt;
            }
            std::this_thread::sleep_for(10ms);
        }
        return std::nullopt;
    }

    void signal(int number) const { ::kill(pid_, number); }

    // The descriptors the process holds that lead to TCP sockets, each with whether it is closed on exec.
    std::vector<std::pair<int, bool>> tcpSockets() const {
        std::vector<std::pair<int, bool>> out;
        const std::string proc = "/proc/" + std::to_string(pid_);
        const std::string tcp = readFile(proc + "/net/tcp") + readFile(proc + "/net/tcp6");
        std::error_code ec;
        for (auto it = std::filesystem::directory_iterator(proc + "/fd", ec);
             !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
            std::error_code linkError;
            const std::string link = std::filesystem::read_symlink(it->path(), linkError).string();
            if (link.rfind("socket:[", 0) != 0) continue;
            // The inode, as the table of TCP sockets names it (a column of its own).
            const std::string inode = " " + link.substr(8, link.size() - 9) + " ";
            if (tcp.find(inode) == std::string::npos) continue;
            const std::string fd = it->path().filename().string();
            const std::string info = readFile(proc + "/fdinfo/" + fd);
            const std::size_t at = info.find("flags:");
            if (at == std::string::npos) continue;
            const unsigned long flags = std::stoul(info.substr(at + 6), nullptr, 8);
            out.emplace_back(std::stoi(fd), (flags & O_CLOEXEC) != 0);
        }
        return out;
    }

    // Descriptors the process holds open.
    std::size_t descriptors() const {
        std::error_code ec;
        std::size_t n = 0;
        for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ec);
             !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
            ++n;
        }
        return n;
    }

    int port = 0;
    std::string token;

private:
    std::string readLine(std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        std::string line;
        char c = 0;
        while (Clock::now() < deadline) {
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            if (::read(out_, &c, 1) != 1) break;
            if (c == '\n') return line;
            line += c;
        }
        return line;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    bool exited_ = false;
};

class DevhostTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(deployment, "{\"vasl_api_base\": \"" + music.baseUrl() + "\", \"vasl_cdn_base\": \"" + music.baseUrl() +
                                  "/\", \"vasl_default_token\": \"t\", \"update_site_base\": \"" + music.baseUrl() + "\"}");
    }

    // The host with short limits: idle 700 ms, head and body 500 ms each, 8 connections.
    void start(rlim_t descriptorLimit = 0) {
        ASSERT_TRUE(host.start({"--deployment", deployment.string(), "--idle-limit-ms", "700", "--header-limit-ms",
                                "500", "--body-limit-ms", "500", "--max-connections", "8"},
                               descriptorLimit))
            << "the development host did not start";
    }

    int connectHost() const {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(host.port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        return fd;
    }
    std::string hostLine() const { return "Host: 127.0.0.1:" + std::to_string(host.port) + "\r\n"; }
    // The head of a /call request whose body will be `length` bytes.
    std::string callHead(std::size_t length) const {
        return "POST /call HTTP/1.1\r\n" + hostLine() + "Authorization: Bearer " + host.token +
               "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
    }
    std::string call(const std::string& body) const { return callHead(body.size()) + body; }
    std::string missing() const { return "GET /missing HTTP/1.1\r\n" + hostLine() + "\r\n"; }

    static std::string status(const std::string& answer) { return answer.size() >= 12 ? answer.substr(9, 3) : "none"; }
    // Reads (and drops) until the host ends the connection, sending `trickle` (when not empty) every 100 ms:
    // when it ended, nullopt when it was still open after `limit`.
    static std::optional<Clock::time_point> waitClosed(int fd, std::chrono::milliseconds limit,
                                                       const std::string& trickle = "") {
        const auto start = Clock::now();
        while (Clock::now() - start < limit) {
            if (!trickle.empty()) (void)::send(fd, trickle.data(), trickle.size(), MSG_NOSIGNAL);
            auto [ready, bytes] = readSome(fd, 100ms);
            if (ready && bytes.empty()) return Clock::now();
        }
        return std::nullopt;
    }

    TempDir home;
    ScopedEnv homeEnv{"HOME", home.path().string()};
    ScopedEnv profileEnv{"USERPROFILE", home.path().string()};
    ScopedEnv appDataEnv{"LOCALAPPDATA", (home / "local").string()};
    NoProxyEnv noProxy;
    FakeServer music{[](const FakeRequest&) { return FakeResponse::text(404, "no such thing"); }};
    std::filesystem::path deployment = home / "deployment.json";
    Devhost host;
};

TEST_F(DevhostTest, IdleAndStalledRequestsAreClosed) {
    start();

    // Kept alive: each request starts the idle limit again; after the last answer it runs out.
    int fd = connectHost();
    auto lastSent = Clock::now();
    for (int i = 0; i < 3; ++i) {
        if (i > 0) std::this_thread::sleep_for(300ms);
        lastSent = Clock::now();
        sendAll(fd, call(R"({"name":"mWinIsMaximized","args":[]})"));
        const std::string answer = readAnswer(fd);
        ASSERT_EQ(status(answer), "200") << answer;
        EXPECT_NE(answer.find(R"({"result":false})"), std::string::npos) << answer;
    }
    const auto closedAt = waitClosed(fd, 10s);
    ASSERT_TRUE(closedAt) << "an idle kept-alive connection stayed open";
    EXPECT_GE(*closedAt - lastSent, 700ms);
    ::close(fd);

    // A head or a /call body that trickles in: closed without an answer once its limit has passed.
    struct Case {
        const char* name;
        std::string start;
        std::string trickle;
    };
    const std::vector<Case> cases = {
        {"head", "GET /missing HTTP/1.1\r\n", "X"},
        {"call body", callHead(100000) + "{", " "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto started = Clock::now();
        fd = connectHost();
        sendAll(fd, c.start);
        const auto ended = waitClosed(fd, 10s, c.trickle);
        ASSERT_TRUE(ended) << "a request trickled in was never cut";
        EXPECT_GE(*ended - started, 500ms);
        ::close(fd);
    }

    // A /call body over 4 MB is refused at once, before it is read.
    fd = connectHost();
    sendAll(fd, callHead(5000000) + "{");
    const std::string answer = readAnswer(fd);
    EXPECT_EQ(status(answer), "413") << answer;
    EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;
    ::close(fd);
}

TEST_F(DevhostTest, EachRouteTakesItsOwnMethod) {
    start();
    struct Case {
        const char* name;
        std::string request;
        std::string status;
        std::string allow;  // "" when the answer has none
        bool closes;
    };
    const std::string token = host.token;
    const std::vector<Case> cases = {
        {"PUT on the page", "PUT /?token=" + token + " HTTP/1.1\r\n" + hostLine() + "Content-Length: 2\r\n\r\nab",
         "405", "GET", true},
        {"HEAD on the events", "HEAD /events?token=" + token + " HTTP/1.1\r\n" + hostLine() + "\r\n", "405", "GET", false},
        {"GET on /call", "GET /call HTTP/1.1\r\n" + hostLine() + "\r\n", "405", "POST", false},
        {"DELETE on /call", "DELETE /call HTTP/1.1\r\n" + hostLine() + "\r\n", "405", "POST", false},
        {"GET with a body", "GET /missing HTTP/1.1\r\n" + hostLine() + "Content-Length: 3\r\n\r\nabc", "404", "", true},
        {"chunked POST elsewhere", "POST /missing HTTP/1.1\r\n" + hostLine() + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc",
         "404", "", true},
        {"a call", call(R"({"name":"mWinIsMaximized","args":[]})"), "200", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = connectHost();
        sendAll(fd, c.request);
        const std::string answer = readAnswer(fd);
        EXPECT_EQ(status(answer), c.status) << answer;
        if (!c.allow.empty()) {
            EXPECT_NE(answer.find("Allow: " + c.allow + "\r\n"), std::string::npos) << answer;
        }
        EXPECT_EQ(answer.find("Connection: close") != std::string::npos, c.closes) << answer;
        if (!c.closes) {
            // Still carries a request on.
            sendAll(fd, missing());
            EXPECT_EQ(status(readAnswer(fd)), "404");
        }
        ::close(fd);
    }
}

TEST_F(DevhostTest, AtTheCapNewRequestsAreStillAnswered) {
    start();
    // The page's event stream is never given up for a newer connection.
    const int events = connectHost();
    sendAll(events, "GET /events?token=" + host.token + "&session=s HTTP/1.1\r\n" + hostLine() + "\r\n");
    auto [ready, head] = readSome(events, 10s);
    ASSERT_EQ(status(head), "200") << head;

    std::vector<int> held;
    for (int i = 0; i < 12; ++i) {
        const int fd = connectHost();
        sendAll(fd, missing());
        ASSERT_EQ(status(readAnswer(fd)), "404") << i;
        held.push_back(fd);
    }
    // Twelve idle and a stream, eight allowed: the idle ones made room, oldest first.
    const int fd = connectHost();
    sendAll(fd, missing());
    EXPECT_EQ(status(readAnswer(fd)), "404") << "a new request at the cap was not answered";
    ::close(fd);
    EXPECT_TRUE(waitClosed(held[0], 10s)) << "the oldest idle connection stayed open";
    for (int i = 6; i < 12; ++i) {
        sendAll(held[i], missing());
        EXPECT_EQ(status(readAnswer(held[i])), "404") << "connection " << i << " was closed although it was newer";
    }
    pollfd p{events, POLLRDHUP, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0) << "the event stream was closed";
    for (int h : held) ::close(h);
    ::close(events);
}

TEST_F(DevhostTest, KeepsAnsweringUnderALowDescriptorLimit) {
    // 64 descriptors: the host's own connections are held to a share of them, so a hundred kept-alive clients
    // cannot starve the process (the relay, the stores) or the next request.
    start(64);
    std::vector<int> held;
    for (int i = 0; i < 100; ++i) {
        const int fd = connectHost();
        sendAll(fd, missing());
        ASSERT_EQ(status(readAnswer(fd)), "404") << "request " << i;
        held.push_back(fd);
    }
    const int fd = connectHost();
    sendAll(fd, call(R"({"name":"mWinIsMaximized","args":[]})"));
    EXPECT_EQ(status(readAnswer(fd)), "200");
    ::close(fd);
    for (int h : held) ::close(h);
}

// Connections that pipeline GETs of the page and never read, reopened as fast as the host closes them, against a
// host with 256 descriptors: calls are still answered promptly while the flood runs, and the descriptors come
// back once it ends.
TEST_F(DevhostTest, UnreadPipelinedAnswersDoNotStarveCalls) {
    ASSERT_TRUE(host.start({"--deployment", deployment.string()}, 256)) << "the development host did not start";
    auto settled = [&](std::size_t wanted) {
        const auto settle = Clock::now() + 10s;
        while (host.descriptors() > wanted && Clock::now() < settle) std::this_thread::sleep_for(20ms);
        return host.descriptors();
    };
    const std::size_t idle = host.descriptors();

    std::string pipelined;
    for (int i = 0; i < 20; ++i) pipelined += "GET /?token=" + host.token + " HTTP/1.1\r\n" + hostLine() + "\r\n";
    std::size_t peak = 0;
    int served = 0;
    std::string seen;
    {
        UnreadFlood flood(host.port, pipelined, 300);
        // Until the host holds its whole share (a quarter of the descriptors).
        const auto fullBy = Clock::now() + 20s;
        while (Clock::now() < fullBy && peak < idle + 60) {
            peak = std::max(peak, host.descriptors());
            std::this_thread::sleep_for(20ms);
        }
        for (int i = 0; i < 10; ++i) {
            const auto started = Clock::now();
            const int fd = connectHost();
            sendAll(fd, call(R"({"name":"mWinIsMaximized","args":[]})"));
            const std::string answer = readAnswer(fd);
            const auto took = Clock::now() - started;
            ::close(fd);
            if (status(answer) == "200" && answer.find("\"result\":false") != std::string::npos && took <= 5s) ++served;
            seen += status(answer) + " in " +
                    std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) + " ms\n";
        }
        EXPECT_GT(flood.opened(), 300u) << "the host closed none of the flood's connections";
    }
    EXPECT_GE(peak, idle + 60) << "the flood never filled the host's share of descriptors";
    EXPECT_GE(served, 9) << seen;
    EXPECT_EQ(settled(idle), idle) << "descriptors did not come back after the flood";
}

// Pages that open event streams and never close them cannot hold every connection: a newer stream takes the
// place of the oldest, and calls are still answered.
TEST_F(DevhostTest, EventStreamsAreCappedOldestFirst) {
    start();  // 8 connections, so 2 event streams
    std::vector<int> streams;
    for (int i = 0; i < 8; ++i) {
        const int fd = connectHost();
        sendAll(fd, "GET /events?token=" + host.token + "&session=s" + std::to_string(i) + " HTTP/1.1\r\n" +
                        hostLine() + "\r\n");
        ASSERT_EQ(status(readSome(fd, 10s).second), "200") << "stream " << i;
        streams.push_back(fd);
    }
    const int fd = connectHost();
    sendAll(fd, call(R"({"name":"mWinIsMaximized","args":[]})"));
    EXPECT_EQ(status(readAnswer(fd)), "200") << "a call was refused while event streams were held";
    ::close(fd);
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(waitClosed(streams[i], 10s)) << "stream " << i << " stayed open";
    for (int i = 6; i < 8; ++i) {
        pollfd p{streams[i], POLLRDHUP, 0};
        EXPECT_EQ(::poll(&p, 1, 0), 0) << "stream " << i << " was closed although it was newer";
    }
    for (int s : streams) ::close(s);
}

// The processes a host starts (the web view's) must not hold its listeners, connections or transfers: every
// TCP socket of the process is closed on exec, the relay's and the music service client's included.
TEST_F(DevhostTest, EverySocketIsKeptFromChildProcesses) {
    start();
    const int fd = connectHost();
    sendAll(fd, call(R"({"name":"mSearch","args":["r1","x"]})"));
    ASSERT_EQ(status(readAnswer(fd)), "200");
    // The search reaches the fake service, whose connection the client's pool keeps open.
    ASSERT_TRUE(waitFor([&] { return !music.requests().empty(); }, 10s));
    const auto sockets = host.tcpSockets();
    // The host's listener, the relay's and this connection at least (and the pooled one, while it is open).
    EXPECT_GE(sockets.size(), 3u);
    for (const auto& [number, closedOnExec] : sockets) EXPECT_TRUE(closedOnExec) << "descriptor " << number;
    ::close(fd);
}

TEST_F(DevhostTest, SigtermEndsItPromptlyWithConnectionsOpen) {
    start();
    std::vector<int> open;
    // An event stream, an idle connection, a stalled head and a stalled /call body.
    int fd = connectHost();
    sendAll(fd, "GET /events?token=" + host.token + "&session=s HTTP/1.1\r\n" + hostLine() + "\r\n");
    ASSERT_EQ(status(readSome(fd, 10s).second), "200");
    open.push_back(fd);
    fd = connectHost();
    sendAll(fd, missing());
    ASSERT_EQ(status(readAnswer(fd)), "404");
    open.push_back(fd);
    fd = connectHost();
    sendAll(fd, "GET /missing HTTP/1.1\r\nHo");
    open.push_back(fd);
    fd = connectHost();
    sendAll(fd, callHead(100) + "{");
    open.push_back(fd);

    // The page tests' harness waits 3 s before it kills.
    host.signal(SIGTERM);
    const auto status = host.waitExit(3s);
    ASSERT_TRUE(status) << "still running 3 s after SIGTERM";
    EXPECT_EQ(*status, 0);
    for (int o : open) ::close(o);
}

}  // namespace
