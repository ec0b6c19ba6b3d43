// The stream relay with real clients: curl for ranges, HEAD, conditionals and refused methods, raw sockets for
// the time limits, the connection cap and disconnects, a relay in a process of its own that runs out of
// descriptors, GStreamer decoding a song through it, and Chromium's audio element seeking in one.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "details.h"
#include "downloads.h"
#include "httpfile.h"
#include "manifest.h"
#include "rawsocket.h"
#include "streamrelay.h"
#include "testutil.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

std::string shellQuote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// Runs a command; returns {exit status, standard output}.
std::pair<int, std::string> run(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return {-1, ""};
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

struct Reply {
    int status = 0;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string body;
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? "<none>" : it->second;
    }
};

// The media every test serves: a 20 s CBR MP3 made with sox and lame, and a long one made of it repeated
// (frames of a CBR stream without a Xing header join up into one longer stream).
struct Media {
    TempDir dir;
    std::string song;
    std::string longSong;
};
Media* gMedia = nullptr;

class StreamRelayTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (gMedia != nullptr) return;
        gMedia = new Media;
        const fs::path wav = gMedia->dir / "tone.wav";
        const fs::path mp3 = gMedia->dir / "tone.mp3";
        const auto [soxStatus, soxOut] = run("sox -n -r 44100 -c 2 " + shellQuote(wav.string()) +
                                             " synth 20 sine 440 vol 0.3 2>&1");
        ASSERT_EQ(soxStatus, 0) << soxOut;
        const auto [lameStatus, lameOut] =
            run("lame --quiet -t --cbr -b 128 " + shellQuote(wav.string()) + " " + shellQuote(mp3.string()) + " 2>&1");
        ASSERT_EQ(lameStatus, 0) << lameOut;
        gMedia->song = readFile(mp3);
        ASSERT_GT(gMedia->song.size(), 100000u);
        for (int i = 0; i < 60; ++i) gMedia->longSong += gMedia->song;
    }

    void SetUp() override {
        fs::create_directories(dir);
        writeFile(dir / "Tone_t1.mp3", gMedia->song);
        writeFile(dir / "Long_long.mp3", gMedia->longSong);
        writeFile(dir / "Theirs_o.mp3", "not ours");
        writeFile(dir / "Odd_a b&c.mp3", "odd id");
        saveManifest({{"t1", {"t1", "Tone", "tesmar2"}},
                      {"long", {"long", "Long", "tesmar2"}},
                      {"o", {"o", "Theirs", "other"}},
                      {"a b&c", {"a b&c", "Odd", "tesmar2"}}});
        startRelay({});
    }

    void startRelay(StreamRelayOptions options) {
        options.onAnswer = [this](const StreamRelayAnswer& a) {
            std::lock_guard lock(logMutex);
            log.push_back(a);
        };
        auto server = StreamRelayServer::start(options);
        ASSERT_TRUE(server) << server.error().message;
        relay = std::move(*server);
        base = relay->baseURL();
    }

    std::vector<StreamRelayAnswer> answers() {
        std::lock_guard lock(logMutex);
        return log;
    }

    // One request with curl; `args` go before the URL.
    Reply curl(const std::string& target, const std::vector<std::string>& args = {}) {
        const fs::path headers = home / "curl-headers";
        const fs::path body = home / "curl-body";
        fs::remove(headers);
        fs::remove(body);
        std::string command = "curl -sS --max-time 60 -D " + shellQuote(headers.string()) + " -o " +
                              shellQuote(body.string());
        for (const auto& a : args) command += " " + shellQuote(a);
        command += " " + shellQuote(base + target) + " 2>&1";
        const auto [status, output] = run(command);
        EXPECT_EQ(status, 0) << command << "\n" << output;
        Reply reply;
        reply.body = readFile(body);
        // The last header block is the answer (curl writes one per response).
        std::string text = readFile(headers);
        std::size_t pos = 0;
        while (pos < text.size()) {
            std::size_t end = text.find("\r\n", pos);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(pos, end - pos);
            pos = end + 2;
            if (line.rfind("HTTP/", 0) == 0) {
                reply.headers.clear();
                reply.status = std::stoi(line.substr(line.find(' ') + 1, 3));
            } else if (auto colon = line.find(':'); colon != std::string::npos) {
                std::string value = line.substr(colon + 1);
                value.erase(0, value.find_first_not_of(' '));
                reply.headers[lower(line.substr(0, colon))] = value;
            }
        }
        return reply;
    }

    std::string lastModified(const std::string& name) {
        struct stat st {};
        EXPECT_EQ(::stat((dir / name).c_str(), &st), 0);
        return httpFormatDate(st.st_mtim.tv_sec);
    }

    // A plain TCP connection to the relay (or another address on its port).
    int connectTo(const char* address = "127.0.0.1") {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(relay->port()));
        ::inet_pton(AF_INET, address, &addr.sin_addr);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    // Reads (and drops) until the relay ends the connection: when it did, nullopt when it was still open
    // after `limit`.
    static std::optional<Clock::time_point> waitClosed(int fd, std::chrono::milliseconds limit) {
        const auto start = Clock::now();
        while (Clock::now() - start < limit) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            char buffer[65536];
            if (::recv(fd, buffer, sizeof buffer, 0) <= 0) return Clock::now();
        }
        return std::nullopt;
    }
    std::string hostLine() const { return "Host: 127.0.0.1:" + std::to_string(relay->port()) + "\r\n"; }

    TempDir home;
    ScopedEnv appData{"LOCALAPPDATA", home.path().string()};
    fs::path dir = home / "TesmarSongManager" / "downloads";
    std::mutex logMutex;
    std::vector<StreamRelayAnswer> log;  // guarded by logMutex
    // Declared after the log its thread writes, so it stops (and joins that thread) before the log goes.
    std::unique_ptr<StreamRelayServer> relay;
    std::string base;
};

TEST_F(StreamRelayTest, ServesTheWholeFile) {
    const Reply r = curl("/local?id=t1");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), "audio/mpeg");
    EXPECT_EQ(r.header("accept-ranges"), "bytes");
    EXPECT_EQ(r.header("content-length"), std::to_string(gMedia->song.size()));
    EXPECT_EQ(r.header("last-modified"), lastModified("Tone_t1.mp3"));
    EXPECT_NE(r.header("etag"), "<none>");
    EXPECT_NE(r.header("date"), "<none>");
    EXPECT_TRUE(r.body == gMedia->song) << "the body differs from the file";

    const Reply big = curl("/local?id=long");
    EXPECT_EQ(big.status, 200);
    EXPECT_TRUE(big.body == gMedia->longSong) << "a file sent with sendfile differs";
}

TEST_F(StreamRelayTest, RangesAndHead) {
    const std::string& song = gMedia->song;
    const std::string size = std::to_string(song.size());

    Reply r = curl("/local?id=t1", {"-H", "Range: bytes=0-1023"});
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(r.header("content-range"), "bytes 0-1023/" + size);
    EXPECT_EQ(r.header("content-type"), "audio/mpeg");
    EXPECT_TRUE(r.body == song.substr(0, 1024));

    r = curl("/local?id=t1", {"-H", "Range: bytes=-100"});
    EXPECT_EQ(r.status, 206);
    EXPECT_TRUE(r.body == song.substr(song.size() - 100));

    // A large range goes out with sendfile from an offset.
    const std::size_t from = 3 * 1024 * 1024 + 17;
    r = curl("/local?id=long", {"-H", "Range: bytes=" + std::to_string(from) + "-"});
    EXPECT_EQ(r.status, 206);
    EXPECT_TRUE(r.body == gMedia->longSong.substr(from));

    // With --head curl writes the headers where the body would go: no byte of the file may be among them.
    r = curl("/local?id=t1", {"--head"});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-length"), size);
    EXPECT_EQ(r.header("content-type"), "audio/mpeg");
    EXPECT_LT(r.body.size(), 1000u);
    EXPECT_EQ(r.body.find(song.substr(0, 64)), std::string::npos);

    r = curl("/local?id=t1", {"--head", "-H", "Range: bytes=10-19"});
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(r.header("content-length"), "10");
    EXPECT_EQ(r.body.find(song.substr(10, 10)), std::string::npos);

    r = curl("/local?id=t1", {"-H", "Range: bytes=0-9,100-109"});
    EXPECT_EQ(r.status, 206);
    const std::string type = r.header("content-type");
    const std::string prefix = "multipart/byteranges; boundary=";
    ASSERT_EQ(type.rfind(prefix, 0), 0u) << type;
    const std::string b = type.substr(prefix.size());
    const std::string want = "--" + b + "\r\nContent-Type: audio/mpeg\r\nContent-Range: bytes 0-9/" + size + "\r\n\r\n" +
                             song.substr(0, 10) + "\r\n--" + b +
                             "\r\nContent-Type: audio/mpeg\r\nContent-Range: bytes 100-109/" + size + "\r\n\r\n" +
                             song.substr(100, 10) + "\r\n--" + b + "--\r\n";
    EXPECT_TRUE(r.body == want);
    EXPECT_EQ(r.header("content-length"), std::to_string(want.size()));

    r = curl("/local?id=t1", {"-H", "Range: bytes=" + size + "-"});
    EXPECT_EQ(r.status, 416);
    EXPECT_EQ(r.header("content-range"), "bytes */" + size);

    r = curl("/local?id=t1", {"-H", "Range: bytes=oops"});
    EXPECT_EQ(r.status, 200) << "a Range that is not well-formed is ignored";
    EXPECT_EQ(r.body.size(), song.size());
}

TEST_F(StreamRelayTest, Conditionals) {
    const Reply first = curl("/local?id=t1");
    const std::string etag = first.header("etag");
    const std::string modified = first.header("last-modified");
    const std::string earlier = httpFormatDate(*httpParseDate(modified) - 3600);
    struct Case {
        const char* name;
        std::vector<std::string> headers;
        int status;
        std::size_t bodySize;
    };
    const std::size_t whole = gMedia->song.size();
    const std::vector<Case> cases = {
        {"If-None-Match current", {"If-None-Match: " + etag}, 304, 0},
        {"If-None-Match other", {"If-None-Match: \"other\""}, 200, whole},
        {"If-Modified-Since current", {"If-Modified-Since: " + modified}, 304, 0},
        {"If-Modified-Since earlier", {"If-Modified-Since: " + earlier}, 200, whole},
        {"If-Match current", {"If-Match: " + etag}, 200, whole},
        {"If-Match other", {"If-Match: \"other\""}, 412, std::string("precondition failed\n").size()},
        {"If-Unmodified-Since earlier", {"If-Unmodified-Since: " + earlier}, 412, 20},
        {"If-Unmodified-Since current", {"If-Unmodified-Since: " + modified}, 200, whole},
        {"If-Range current", {"Range: bytes=0-99", "If-Range: " + etag}, 206, 100},
        {"If-Range date", {"Range: bytes=0-99", "If-Range: " + modified}, 206, 100},
        {"If-Range stale", {"Range: bytes=0-99", "If-Range: \"stale\""}, 200, whole},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args;
        for (const auto& h : c.headers) {
            args.push_back("-H");
            args.push_back(h);
        }
        const Reply r = curl("/local?id=t1", args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body.size(), c.bodySize);
        if (c.status == 304) {
            EXPECT_EQ(r.header("etag"), etag);
        }
    }
}

TEST_F(StreamRelayTest, ErrorAnswersAndRouting) {
    struct Case {
        std::string target;
        int status;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"/local", 400, "missing id\n"},
        {"/local?id=", 400, "missing id\n"},
        {"/local?id=&id=t1", 400, "missing id\n"},  // the first value wins, even an empty one
        {"/local?id=nothere", 404, "not found\n"},
        {"/local?id=o", 404, "not found\n"},  // the file exists but its entry has another source tag
        {"/stream", 400, "missing u\n"},
        {"/stream?u=", 400, "missing u\n"},
        {"/stream?u=ftp://x", 400, "bad scheme\n"},
        {"/stream?u=HTTP://x", 400, "bad scheme\n"},
        {"/stream?u=http://example.com/a.mp3", 502, "service starting\n"},
        {"/stream?u=https%3A%2F%2Fexample.com%2Fa.mp3", 502, "service starting\n"},
        {"/local/", 404, "404 page not found\n"},
        {"/local/x", 404, "404 page not found\n"},
        {"/LOCAL?id=t1", 404, "404 page not found\n"},
        {"/other", 404, "404 page not found\n"},
        {"/", 404, "404 page not found\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const Reply r = curl(c.target);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.body);
        EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
        EXPECT_EQ(r.header("x-content-type-options"), "nosniff");
        EXPECT_EQ(r.header("content-length"), std::to_string(c.body.size()));
    }
}

TEST_F(StreamRelayTest, CoversOfDownloadedSongsOnTheSameTerms) {
    const std::string png = std::string("\x89PNG\r\n\x1A\n", 8) + std::string(5000, 'p');
    const std::string jpg = std::string("\xFF\xD8\xFF\xE0", 4) + "jpeg";
    ASSERT_TRUE(saveCover(dir.string(), "t1", png));
    ASSERT_TRUE(saveCover(dir.string(), "a b&c", jpg));
    ASSERT_TRUE(saveCover(dir.string(), "o", png));        // a song of another source
    ASSERT_TRUE(saveCover(dir.string(), "nothere", png));  // no song at all

    const Reply r = curl("/cover?id=t1");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), "image/png");
    EXPECT_EQ(r.header("x-content-type-options"), "nosniff");
    EXPECT_TRUE(r.body == png);
    const Reply part = curl("/cover?id=t1", {"-H", "Range: bytes=0-7"});
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, png.substr(0, 8));
    const Reply odd = curl("/cover?id=a+b%26c");
    EXPECT_EQ(odd.status, 200);
    EXPECT_EQ(odd.header("content-type"), "image/jpeg");
    EXPECT_EQ(odd.body, jpg);

    struct Case {
        std::string target;
        int status;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"/cover", 400, "missing id\n"},
        {"/cover?id=", 400, "missing id\n"},
        {"/cover?id=..%2Ft1", 400, "bad id\n"},
        {"/cover?id=covers%2Ft1", 400, "bad id\n"},
        {"/cover?id=..%5Cdownloads.json", 400, "bad id\n"},
        {"/cover?id=t1%0A", 400, "bad id\n"},
        {"/cover?id=long", 404, "not found\n"},     // downloaded, but no cover kept
        {"/cover?id=o", 404, "not found\n"},        // the song is another source's
        {"/cover?id=nothere", 404, "not found\n"},  // a cover left without its song
        {"/cover/", 404, "404 page not found\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const Reply e = curl(c.target);
        EXPECT_EQ(e.status, c.status);
        EXPECT_EQ(e.body, c.body);
        EXPECT_EQ(e.header("x-content-type-options"), "nosniff");
    }
    const Reply post = curl("/cover?id=t1", {"-X", "POST"});
    EXPECT_EQ(post.status, 405);
}

TEST_F(StreamRelayTest, ARemovedSongKeepsPlayingWhereItIsOpenAndThenAnswers404) {
    ASSERT_TRUE(saveCover(dir.string(), "long", std::string("GIF89a", 6) + "gif"));
    const int fd = connectTo();
    ASSERT_GE(fd, 0);
    sendAll(fd, "GET /local?id=long HTTP/1.1\r\n" + hostLine() + "\r\n");
    std::string got;
    while (got.size() < 64 * 1024) {
        auto [open, piece] = readSome(fd, 5s);
        ASSERT_TRUE(open && !piece.empty()) << "the answer stopped early";
        got += piece;
    }
    // The song is removed while the player is part way through it.
    ASSERT_TRUE(removeDownload("long"));
    EXPECT_FALSE(fs::exists(dir / "Long_long.mp3"));
    const std::size_t headEnd = got.find("\r\n\r\n");
    ASSERT_NE(headEnd, std::string::npos);
    const std::size_t want = headEnd + 4 + gMedia->longSong.size();
    while (got.size() < want) {
        auto [open, piece] = readSome(fd, 5s);
        if (!open || piece.empty()) break;
        got += piece;
    }
    ::close(fd);
    ASSERT_EQ(got.size(), want);
    EXPECT_TRUE(got.compare(headEnd + 4, std::string::npos, gMedia->longSong) == 0) << "the bytes differ";

    EXPECT_EQ(curl("/local?id=long").status, 404);
    EXPECT_EQ(curl("/cover?id=long").status, 404);
}

TEST_F(StreamRelayTest, OnlyGetAndHeadAreServed) {
    struct Case {
        const char* name;
        std::string target;
        std::vector<std::string> args;
        int status;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"POST with a body", "/local?id=t1", {"--data-binary", "ignored"}, 405, "method not allowed\n"},
        {"POST, chunked", "/local?id=t1", {"-H", "Transfer-Encoding: chunked", "--data-binary", "x"}, 405,
         "method not allowed\n"},
        {"DELETE", "/local?id=t1", {"-X", "DELETE"}, 405, "method not allowed\n"},
        {"PUT on /stream", "/stream?u=http://x", {"-X", "PUT", "--data-binary", "x"}, 405, "method not allowed\n"},
        {"POST elsewhere", "/other", {"--data-binary", "x"}, 404, "404 page not found\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Reply r = curl(c.target, c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.body);
        if (c.status == 405) {
            EXPECT_EQ(r.header("allow"), "GET, HEAD");
        }
        EXPECT_EQ(r.header("connection"), "close");
    }

    // A GET that comes with a body is answered without reading the body, and its connection closed.
    const Reply get = curl("/local?id=t1", {"-X", "GET", "-H", "Range: bytes=0-9", "--data-binary", "body"});
    EXPECT_EQ(get.status, 206);
    EXPECT_TRUE(get.body == gMedia->song.substr(0, 10));
    EXPECT_EQ(get.header("connection"), "close");
}

TEST_F(StreamRelayTest, ManyRangesCostNoMoreThanTheFile) {
    const std::string& song = gMedia->song;
    auto ranges = [](int count, int step) {
        std::string header = "Range: bytes=";
        for (int i = 0; i < count; ++i) header += (i ? "," : "") + std::to_string(i * step) + "-" + std::to_string(i * step);
        return header;
    };
    // A hundred one-byte ranges: the whole file, once.
    Reply r = curl("/local?id=t1", {"-H", ranges(100, 2)});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-length"), std::to_string(song.size()));
    EXPECT_TRUE(r.body == song);

    // Sixteen are served as sixteen short parts.
    r = curl("/local?id=t1", {"-H", ranges(16, 1000)});
    EXPECT_EQ(r.status, 206);
    EXPECT_LT(r.body.size(), 16u * 200);
    EXPECT_EQ(r.header("content-length"), std::to_string(r.body.size()));

    // The same range twice, and ranges that overlap: each byte once.
    r = curl("/local?id=t1", {"-H", "Range: bytes=0-,0-"});
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(r.header("content-range"), "bytes 0-" + std::to_string(song.size() - 1) + "/" + std::to_string(song.size()));
    EXPECT_TRUE(r.body == song);
    r = curl("/local?id=t1", {"-H", "Range: bytes=100-199,150-299,0-99"});
    EXPECT_EQ(r.status, 206);
    EXPECT_EQ(r.header("content-range"), "bytes 0-299/" + std::to_string(song.size()));
    EXPECT_TRUE(r.body == song.substr(0, 300));
}

TEST_F(StreamRelayTest, QueryValuesAreDecodedFormStyleFirstWins) {
    struct Case {
        std::string target;
        int status;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"/local?id=a+b%26c", 200, "odd id"},
        {"/local?id=a%20b%26c", 200, "odd id"},
        {"/local?x=1&id=t%31&id=nothere", 200, gMedia->song},
        {"/local?id=nothere&id=t1", 404, "not found\n"},
        {"/local?id=%zz&id=a+b%26c", 200, "odd id"},  // a pair with a broken escape is passed over
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const Reply r = curl(c.target);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(r.body == c.body);
    }
}

TEST_F(StreamRelayTest, HostHeaderMustNameTheRelay) {
    const std::string port = std::to_string(relay->port());
    const std::string otherPort = std::to_string(relay->port() == 65535 ? 1 : relay->port() + 1);
    struct Case {
        std::string host;
        int status;
    };
    const std::vector<Case> cases = {
        {"127.0.0.1:" + port, 200},      {"localhost:" + port, 200},     {"LocalHost:" + port, 200},
        {"evil.example:" + port, 400},   {"127.0.0.1", 400},             {"localhost", 400},
        {"127.0.0.1:" + otherPort, 400}, {"127.0.0.2:" + port, 400},     {"localhost.evil:" + port, 400},
        {"[::1]:" + port, 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("Host: " + c.host);
        const Reply r = curl("/local?id=t1", {"-H", "Host: " + c.host});
        EXPECT_EQ(r.status, c.status);
        if (c.status == 400) {
            EXPECT_EQ(r.body, "bad host\n");
            EXPECT_EQ(r.header("x-content-type-options"), "nosniff");
        }
    }
    // Without any Host header (HTTP/1.1 requires one) and with two of them.
    int fd = connectTo();
    ASSERT_GE(fd, 0);
    sendAll(fd, "GET /local?id=t1 HTTP/1.1\r\n\r\n");
    EXPECT_EQ(readAnswer(fd).rfind("HTTP/1.1 400", 0), 0u);
    ::close(fd);
    fd = connectTo();
    sendAll(fd, "GET /local?id=t1 HTTP/1.1\r\n" + hostLine() + hostLine() + "\r\n");
    EXPECT_EQ(readAnswer(fd).rfind("HTTP/1.1 400", 0), 0u);
    ::close(fd);
}

TEST_F(StreamRelayTest, ListensOnLoopbackOnly) {
    // 127.0.0.2 is this machine too, but not the address the relay listens on.
    EXPECT_EQ(connectTo("127.0.0.2"), -1);
    ifaddrs* list = nullptr;
    ASSERT_EQ(::getifaddrs(&list), 0);
    for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN];
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
        if (std::string(text) == "127.0.0.1") continue;
        SCOPED_TRACE(text);
        EXPECT_EQ(connectTo(text), -1);
    }
    ::freeifaddrs(list);
    EXPECT_EQ(base, "http://127.0.0.1:" + std::to_string(relay->port()));
}

TEST_F(StreamRelayTest, HalfAHeaderIsCutAfterTheLimit) {
    relay.reset();
    StreamRelayOptions options;
    options.headerReadLimit = 300ms;
    startRelay(options);

    // Half a request: closed after the limit, without an answer.
    int fd = connectTo();
    ASSERT_GE(fd, 0);
    const auto start = std::chrono::steady_clock::now();
    sendAll(fd, "GET /local?id=t1 HTTP/1.1\r\nHo");
    auto [closed, bytes] = readSome(fd, 10s);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(closed);
    EXPECT_EQ(bytes, "") << "no answer to a request that never finished";
    EXPECT_GE(waited, 300ms);
    ::close(fd);

    // Nothing at all: the first request's limit runs from the connection.
    fd = connectTo();
    std::tie(closed, bytes) = readSome(fd, 10s);
    EXPECT_TRUE(closed);
    EXPECT_EQ(bytes, "");
    ::close(fd);
    EXPECT_TRUE(answers().empty());
}

TEST_F(StreamRelayTest, IdleAndStalledConnectionsAreClosed) {
    relay.reset();
    StreamRelayOptions options;
    options.headerReadLimit = 400ms;
    options.idleLimit = 700ms;
    options.lingerLimit = 400ms;
    options.sendStallLimit = 700ms;
    startRelay(options);
    const std::string range = "GET /local?id=t1 HTTP/1.1\r\n" + hostLine() + "Range: bytes=0-9\r\n\r\n";

    // Kept alive: each new request starts the idle limit again; after the last answer it runs out.
    int fd = connectTo();
    ASSERT_GE(fd, 0);
    auto lastSent = Clock::now();
    for (int i = 0; i < 4; ++i) {
        if (i > 0) std::this_thread::sleep_for(250ms);
        lastSent = Clock::now();
        sendAll(fd, range);
        ASSERT_EQ(readAnswer(fd).rfind("HTTP/1.1 206", 0), 0u) << "request " << i;
    }
    const auto closedAt = waitClosed(fd, 10s);
    ASSERT_TRUE(closedAt) << "an idle kept-alive connection stayed open";
    EXPECT_GE(*closedAt - lastSent, 700ms);
    ::close(fd);

    // An answer the client takes nothing of is given up once the send limit passes; one it keeps reading,
    // however long it takes in all, is sent whole.
    fd = connectTo();
    sendAll(fd, "GET /local?id=long HTTP/1.1\r\n" + hostLine() + "\r\n");
    auto [headReady, headBytes] = readSome(fd, 10s);
    ASSERT_EQ(headBytes.rfind("HTTP/1.1 200", 0), 0u);
    const auto unreadFrom = Clock::now();
    std::this_thread::sleep_for(1500ms);
    // What the buffers hold is still there to read; then the end.
    const auto unreadClosed = waitClosed(fd, 10s);
    EXPECT_TRUE(unreadClosed) << "an answer nobody read kept its connection";
    if (unreadClosed) {
        EXPECT_GE(*unreadClosed - unreadFrom, 700ms);
    }
    ::close(fd);

    fd = connectTo();
    sendAll(fd, "GET /local?id=long HTTP/1.1\r\n" + hostLine() + "\r\n");
    std::size_t received = 0;
    const auto readFrom = Clock::now();
    while (Clock::now() - readFrom < 60s) {
        std::this_thread::sleep_for(100ms);
        auto [ready, bytes] = readSome(fd, 1s);
        if (ready && bytes.empty()) break;
        received += bytes.size();
        // Up to 1 MB each turn, then a pause.
        for (int i = 0; i < 16 && !bytes.empty(); ++i) {
            std::tie(ready, bytes) = readSome(fd, 0ms);
            received += bytes.size();
        }
        if (received > gMedia->longSong.size()) break;
    }
    EXPECT_GT(Clock::now() - readFrom, 700ms) << "the slow reader was too fast to show anything";
    EXPECT_GT(received, gMedia->longSong.size()) << "a client that kept reading was cut off";
    ::close(fd);

    // A head sent a byte at a time, however steadily: closed once the header limit has passed since the
    // connection began, without an answer.
    const auto started = Clock::now();
    fd = connectTo();
    sendAll(fd, "GET /local?id=t1 HTTP/1.1\r\n");
    std::string answered;
    bool closed = false;
    while (!closed && Clock::now() - started < 10s) {
        (void)::send(fd, "X", 1, MSG_NOSIGNAL);
        auto [ready, bytes] = readSome(fd, 100ms);
        answered += bytes;
        closed = ready && bytes.empty();
    }
    EXPECT_TRUE(closed) << "a head trickled a byte at a time was never cut";
    EXPECT_GE(Clock::now() - started, 400ms);
    EXPECT_EQ(answered, "");
    ::close(fd);

    // Bodies are not waited for: a POST is refused at once, a GET answered at once, and either connection
    // closed soon after however slowly the body keeps coming.
    struct Case {
        const char* name;
        std::string request;
        std::string status;
    };
    const std::vector<Case> cases = {
        {"POST", "POST /local?id=t1 HTTP/1.1\r\n" + hostLine() + "Content-Length: 1000\r\n\r\nab", "405"},
        {"POST of 5 MB", "POST /local?id=t1 HTTP/1.1\r\n" + hostLine() + "Content-Length: 5000000\r\n\r\nab", "405"},
        {"GET with a body", "GET /local?id=t1 HTTP/1.1\r\n" + hostLine() + "Range: bytes=0-9\r\nContent-Length: 1000\r\n\r\nab",
         "206"},
        {"chunked POST", "POST /local?id=t1 HTTP/1.1\r\n" + hostLine() + "Transfer-Encoding: chunked\r\n\r\n3e8\r\nab",
         "405"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fd = connectTo();
        sendAll(fd, c.request);
        const std::string answer = readAnswer(fd);
        EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 " + c.status);
        EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos);
        const auto answeredAt = Clock::now();
        closed = false;
        while (!closed && Clock::now() - answeredAt < 10s) {
            (void)::send(fd, "z", 1, MSG_NOSIGNAL);
            auto [ready, bytes] = readSome(fd, 100ms);
            closed = ready && bytes.empty();
        }
        EXPECT_TRUE(closed) << "a connection whose body kept trickling stayed open";
        ::close(fd);
    }
}

// At the cap the connection that has waited longest makes room: an idle one, one stuck in its head, or, when
// every connection is being answered, the oldest of those.
TEST_F(StreamRelayTest, AtTheCapNewRequestsAreStillAnswered) {
    StreamRelayOptions options;
    options.maxConnections = 8;
    auto range = [&] { return "GET /local?id=t1 HTTP/1.1\r\n" + hostLine() + "Range: bytes=0-9\r\n\r\n"; };

    auto answersRange = [&](int fd, const std::string& request) {
        sendAll(fd, request);
        return readAnswer(fd).rfind("HTTP/1.1 206", 0) == 0;
    };
    struct Case {
        const char* name;
        std::function<void(int)> occupy;     // leaves the connection in the state under test
        std::function<bool(int)> stillOpen;  // whether the connection still carries its request on
    };
    const std::vector<Case> cases = {
        {"idle",
         [&](int fd) { ASSERT_TRUE(answersRange(fd, range())); },
         [&](int fd) { return answersRange(fd, range()); }},
        {"stalled head",
         [&](int fd) { sendAll(fd, "GET /local?id=t1 HTTP/1.1\r\nRange: bytes=0-9\r\nHo"); },
         [&](int fd) { return answersRange(fd, "st: 127.0.0.1:" + std::to_string(relay->port()) + "\r\n\r\n"); }},
        {"stalled answer",
         // Unread, the long file fills both sockets' buffers many times over.
         [&](int fd) {
             sendAll(fd, "GET /local?id=long HTTP/1.1\r\n" + hostLine() + "\r\n");
             auto [ready, bytes] = readSome(fd, 10s);
             ASSERT_EQ(bytes.rfind("HTTP/1.1 200", 0), 0u);
         },
         // Its end would wait behind the unread answer; a reset would show at once.
         [&](int fd) {
             pollfd p{fd, POLLIN | POLLRDHUP, 0};
             return ::poll(&p, 1, 0) >= 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A relay of its own for each case, so no connection of the last one is still being let go.
        relay.reset();
        startRelay(options);
        std::vector<int> held;
        for (int i = 0; i < 12; ++i) {
            const int fd = connectTo();
            ASSERT_GE(fd, 0);
            c.occupy(fd);
            held.push_back(fd);
        }
        // Twelve in the state, eight allowed: the four oldest made room for the four newest, and the fifth
        // oldest makes room for one more.
        const int fd = connectTo();
        EXPECT_TRUE(answersRange(fd, range())) << "a new request at the cap was not answered";
        ::close(fd);
        for (int i = 0; i < 5; ++i) EXPECT_TRUE(waitClosed(held[i], 10s)) << "connection " << i << " stayed open";
        for (int i = 5; i < 12; ++i) EXPECT_TRUE(c.stillOpen(held[i])) << "connection " << i << " was closed";
        for (int held_fd : held) ::close(held_fd);
    }
}

// The relay in a process of its own with a limit of 64 descriptors, or as many as asked (relay_fd_child), driven
// over its standard input and output.
class ChildRelay {
public:
    ~ChildRelay() {
        if (in_ >= 0) ::close(in_);  // the end of its input ends the child
        if (out_ >= 0) ::close(out_);
        if (pid_ > 0) {
            for (int i = 0; i < 100 && ::waitpid(pid_, nullptr, WNOHANG) == 0; ++i) std::this_thread::sleep_for(50ms);
            if (::kill(pid_, SIGKILL) == 0) ::waitpid(pid_, nullptr, 0);
        }
    }

    bool start(int descriptorLimit = 64) {
        int toChild[2], fromChild[2];
        if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        std::string limitText = std::to_string(descriptorLimit);
        char* argv[] = {const_cast<char*>(TESMAR_RELAY_FD_CHILD), limitText.data(), nullptr};
        const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(toChild[0]);
        ::close(fromChild[1]);
        in_ = toChild[1];
        out_ = fromChild[0];
        return rc == 0;
    }

    // One line of its output, without the line feed; "" when none came within `limit`.
    std::string readLine(std::chrono::milliseconds limit = 10s) {
        const auto deadline = Clock::now() + limit;
        while (pending_.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd p{out_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
            char buffer[256];
            const ssize_t n = ::read(out_, buffer, sizeof buffer);
            if (n <= 0) return "";
            pending_.append(buffer, static_cast<std::size_t>(n));
        }
        const std::size_t nl = pending_.find('\n');
        std::string line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        return line;
    }

    std::string command(const std::string& line) {
        const std::string text = line + "\n";
        if (::write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return "";
        return readLine();
    }

    int port() {
        if (port_ == 0) {
            const std::string line = readLine();
            if (!line.empty()) port_ = std::stoi(line);
        }
        return port_;
    }

    // Descriptors the child holds open.
    std::size_t descriptors() const {
        std::error_code ec;
        std::size_t n = 0;
        for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ec);
             !ec && it != fs::directory_iterator(); it.increment(ec)) {
            ++n;
        }
        return n;
    }

    // What each descriptor the child holds leads to, for messages.
    std::string descriptorList() const {
        std::string out;
        std::error_code ec;
        for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ec);
             !ec && it != fs::directory_iterator(); it.increment(ec)) {
            out += it->path().filename().string() + " -> " + fs::read_symlink(it->path(), ec).string() + "\n";
        }
        return out;
    }

    // Processor time the child has used (user and system).
    std::chrono::milliseconds cpuTime() const {
        const std::string stat = readFile("/proc/" + std::to_string(pid_) + "/stat");
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        long ticks = 0;
        for (int i = 0; i <= 12 && fields >> field; ++i) {
            if (i == 11 || i == 12) ticks += std::stol(field);  // utime and stime, fields 14 and 15
        }
        return std::chrono::milliseconds(ticks * 1000 / ::sysconf(_SC_CLK_TCK));
    }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    int port_ = 0;
    std::string pending_;
};

TEST_F(StreamRelayTest, RunningOutOfDescriptorsIsNotAnError) {
    ChildRelay child;
    ASSERT_TRUE(child.start());
    const std::string portLine = child.readLine();
    ASSERT_FALSE(portLine.empty()) << "the child relay did not start";
    const int port = std::stoi(portLine);
    auto connectChild = [port] {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        return fd;
    };
    const std::string request = "GET /local?id=t1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nRange: bytes=0-9\r\n\r\n";
    auto status = [](const std::string& answer) { return answer.size() >= 12 ? answer.substr(9, 3) : "none"; };
    const std::size_t atStart = child.descriptors();

    // A hundred kept-alive connections against 64 descriptors: every request is answered, older connections
    // giving way to newer ones before the descriptors run out.
    std::vector<int> held;
    for (int i = 0; i < 100; ++i) {
        const int fd = connectChild();
        sendAll(fd, request);
        ASSERT_EQ(status(readAnswer(fd)), "206") << "request " << i;
        held.push_back(fd);
    }

    // The rest of the process takes every free descriptor: the idle connections give theirs back, and a new
    // request is still answered.
    ASSERT_EQ(child.command("exhaust").rfind("exhausted ", 0), 0u);
    int fd = connectChild();
    sendAll(fd, request);
    EXPECT_EQ(status(readAnswer(fd)), "206") << "no idle connection made room";
    ::close(fd);
    ASSERT_EQ(child.command("release"), "released");

    // Nothing left to give back: the listener waits, without spinning, and the request is answered once the
    // descriptors come back (at most a 503 meanwhile, never a 500).
    for (int held_fd : held) ::close(held_fd);
    const auto settle = Clock::now() + 10s;
    while (child.descriptors() > atStart + 1 && Clock::now() < settle) std::this_thread::sleep_for(20ms);
    ASSERT_EQ(child.command("exhaust").rfind("exhausted ", 0), 0u);
    fd = connectChild();
    sendAll(fd, request);
    const auto cpuBefore = child.cpuTime();
    auto [ready, early] = readSome(fd, 1s);
    const auto cpuUsed = child.cpuTime() - cpuBefore;
    EXPECT_LT(cpuUsed, 300ms) << "the relay spun while out of descriptors";
    if (ready) {
        EXPECT_EQ(status(early), "503") << early;
        ::close(fd);
        fd = -1;
    }
    ASSERT_EQ(child.command("release"), "released");
    if (fd < 0) {
        fd = connectChild();
        sendAll(fd, request);
    }
    EXPECT_EQ(status(readAnswer(fd)), "206") << "not answered once descriptors came back";
    ::close(fd);
    fd = connectChild();
    sendAll(fd, request);
    EXPECT_EQ(status(readAnswer(fd)), "206");
    ::close(fd);
}

// Connections that pipeline whole-file GETs and never read, reopened as fast as the relay closes them, against
// a relay with 256 descriptors: each would hold a socket and a file for good. Normal requests are still answered
// promptly while the flood runs, and the descriptors come back once it ends.
TEST_F(StreamRelayTest, UnreadPipelinedAnswersDoNotStarveOtherClients) {
    ChildRelay child;
    ASSERT_TRUE(child.start(256));
    const int port = child.port();
    ASSERT_GT(port, 0) << "the child relay did not start";
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    auto connectChild = [port] {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        return fd;
    };
    // Descriptors once they have stopped changing for a while, besides the downloads folder the lookups may
    // keep open (one at most, whichever request opened it).
    auto count = [&] {
        const std::string list = child.descriptorList();
        std::size_t n = static_cast<std::size_t>(std::count(list.begin(), list.end(), '\n'));
        return n - (list.find(" -> " + dir.string() + "\n") != std::string::npos ? 1 : 0);
    };
    auto steady = [&] {
        std::size_t last = count();
        int same = 0;
        for (const auto giveUp = Clock::now() + 10s; same < 6 && Clock::now() < giveUp; ++same) {
            std::this_thread::sleep_for(50ms);
            const std::size_t now = count();
            if (now != last) same = -1;
            last = now;
        }
        return last;
    };
    const std::size_t idle = steady();
    const std::string idleList = child.descriptorList();

    std::string pipelined;
    for (int i = 0; i < 20; ++i) pipelined += "GET /local?id=long HTTP/1.1\r\n" + host + "\r\n";
    std::size_t peak = 0;
    int served = 0;
    std::string seen;
    {
        // Enough connections to take every descriptor, were each let hold its socket and its file.
        UnreadFlood flood(port, pipelined, 160);
        // Until the relay holds its whole share.
        const auto fullBy = Clock::now() + 20s;
        while (Clock::now() < fullBy && peak < 120) {
            peak = std::max(peak, child.descriptors());
            std::this_thread::sleep_for(20ms);
        }
        for (int i = 0; i < 10; ++i) {
            const auto started = Clock::now();
            const int fd = connectChild();
            sendAll(fd, "GET /local?id=t1 HTTP/1.1\r\n" + host + "\r\n");
            const std::string answer = readAnswer(fd);
            const auto took = Clock::now() - started;
            ::close(fd);
            const bool whole = answer.rfind("HTTP/1.1 200", 0) == 0 && answer.size() > gMedia->song.size() &&
                               answer.substr(answer.size() - gMedia->song.size()) == gMedia->song;
            if (whole && took <= 5s) ++served;
            seen += answer.substr(0, 12) + " in " +
                    std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) + " ms\n";
            peak = std::max(peak, child.descriptors());
        }
        EXPECT_GT(flood.opened(), 160u) << "the relay closed none of the flood's connections";
    }
    EXPECT_GE(peak, 120u) << "the flood never filled the relay's share of descriptors";
    EXPECT_LE(peak, 256u);
    EXPECT_GE(served, 9) << seen;

    EXPECT_EQ(steady(), idle) << "descriptors did not come back after the flood; before:\n"
                                         << idleList << "after:\n" << child.descriptorList();
}

// A relay that cannot start (here: too few descriptors free for its poll set and listener) is reported as an
// error and logged, not thrown.
TEST_F(StreamRelayTest, StartFailureIsLogged) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers check an object's type through a pipe of their own, which a process without "
                    "descriptors cannot make";
#endif
    ChildRelay child;
    ASSERT_TRUE(child.start());
    ASSERT_FALSE(child.readLine().empty()) << "the child relay did not start";
    // One descriptor: the poll set cannot be made, and Asio throws.
    EXPECT_EQ(child.command("start 1"), "start failed");
    const std::string logText = readFile(home / "TesmarSongManager" / "tesmar-debug.log");
    EXPECT_NE(logText.find("relay: start failed err=\""), std::string::npos) << logText;
}

TEST_F(StreamRelayTest, KeepAliveCarriesPipelinedRequests) {
    int fd = connectTo();
    ASSERT_GE(fd, 0);
    const std::string one = "GET /local?id=t1 HTTP/1.1\r\n" + hostLine() + "Range: bytes=0-4\r\n\r\n";
    const std::string two = "HEAD /local?id=t1 HTTP/1.1\r\n" + hostLine() + "\r\n";
    const std::string three = "GET /stream HTTP/1.1\r\n" + hostLine() + "Connection: close\r\n\r\n";
    sendAll(fd, one + two + three);
    std::string all;
    while (true) {
        auto [ready, bytes] = readSome(fd, 10s);
        if (!ready || bytes.empty()) break;
        all += bytes;
    }
    ::close(fd);
    const std::size_t a = all.find("HTTP/1.1 206");
    const std::size_t b = all.find("HTTP/1.1 200", a);
    const std::size_t c = all.find("HTTP/1.1 400", b);
    EXPECT_EQ(a, 0u);
    EXPECT_NE(b, std::string::npos);
    EXPECT_NE(c, std::string::npos);
    EXPECT_NE(all.find(gMedia->song.substr(0, 5)), std::string::npos);
    EXPECT_EQ(all.substr(all.size() - 10), "missing u\n");
    EXPECT_NE(all.find("Connection: close", c), std::string::npos) << "the last answer closes the connection";
}

TEST_F(StreamRelayTest, ClientsThatLeaveMidBodyAreHandledQuietly) {
    for (int i = 0; i < 5; ++i) {
        int fd = connectTo();
        ASSERT_GE(fd, 0);
        // A small receive buffer keeps most of the file unsent when the client goes away.
        int small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sendAll(fd, "GET /local?id=long HTTP/1.1\r\n" + hostLine() + "\r\n");
        auto [ready, bytes] = readSome(fd, 10s);
        EXPECT_TRUE(ready);
        EXPECT_EQ(bytes.rfind("HTTP/1.1 200", 0), 0u);
        if (i % 2 == 0) {
            linger hard{1, 0};  // reset instead of a clean close
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        }
        ::close(fd);
    }
    // The relay (and this process: no SIGPIPE) carries on.
    const Reply r = curl("/local?id=t1", {"-H", "Range: bytes=0-1"});
    EXPECT_EQ(r.status, 206);
}

TEST_F(StreamRelayTest, ManyConnectionsAtOnceOnOneThread) {
    std::vector<int> fds;
    for (int i = 0; i < 200; ++i) {
        const int fd = connectTo();
        ASSERT_GE(fd, 0);
        fds.push_back(fd);
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
        sendAll(fds[i], "GET /local?id=t1 HTTP/1.1\r\n" + hostLine() + "Range: bytes=" + std::to_string(i) + "-" +
                            std::to_string(i) + "\r\n\r\n");
    }
    for (std::size_t i = 0; i < fds.size(); ++i) {
        const std::string answer = readAnswer(fds[i]);
        EXPECT_EQ(answer.rfind("HTTP/1.1 206", 0), 0u) << i;
        EXPECT_EQ(answer.back(), gMedia->song[i]) << i;
        ::close(fds[i]);
    }
}

TEST_F(StreamRelayTest, GStreamerDecodesTheSongThroughTheRelay) {
    const std::string command = "timeout 120 gst-launch-1.0 -q souphttpsrc location=" + shellQuote(base + "/local?id=t1") +
                                " ! decodebin ! audioconvert ! fakesink 2>&1";
    const auto [status, output] = run(command);
    EXPECT_EQ(status, 0) << output;
    bool served = false;
    for (const auto& a : answers()) served = served || (a.target == "/local?id=t1" && a.status / 100 == 2);
    EXPECT_TRUE(served);
}

TEST_F(StreamRelayTest, BrowserAudioElementSeeksWithRanges) {
    const std::string script = std::string(TESMAR_SOURCE_DIR) + "/tests/unit/relay_seek_client.js";
    const auto [status, output] = run("timeout 120 node " + shellQuote(script) + " " +
                                      shellQuote(base + "/local?id=long") + " 2>&1");
    ASSERT_EQ(status, 0) << output;
    // 20 minutes of audio; the seek went to 80 %.
    EXPECT_NE(output.find("\"duration\":"), std::string::npos) << output;
    // The seek fetched from the middle of the file with a range, not from the start.
    bool seekedWithRange = false;
    for (const auto& a : answers()) {
        if (a.target != "/local?id=long" || a.status != 206 || a.range.rfind("bytes=", 0) != 0) continue;
        const std::uint64_t from = std::stoull(a.range.substr(6));
        if (from > gMedia->longSong.size() / 2) seekedWithRange = true;
    }
    std::string seen;
    for (const auto& a : answers()) seen += a.method + " " + a.range + " " + std::to_string(a.status) + "\n";
    EXPECT_TRUE(seekedWithRange) << seen;
}

TEST(StreamRelayStart, PublishesItsBaseURLWhileItRuns) {
    EXPECT_EQ(relayBaseURL(), "");
    std::string first;
    {
        auto relay = startStreamRelay();
        ASSERT_TRUE(relay);
        first = relayBaseURL();
        EXPECT_EQ(first.rfind("http://127.0.0.1:", 0), 0u) << first;
        EXPECT_GT(std::stoi(first.substr(17)), 0);
        EXPECT_EQ(first, (*relay)->baseURL());
        // It answers.
        const auto [status, output] = run("curl -s " + shellQuote(first + "/stream") + " 2>&1");
        EXPECT_EQ(status, 0);
        EXPECT_EQ(output, "missing u\n");
    }
    EXPECT_EQ(relayBaseURL(), "") << "the base URL outlived its relay";
    // Nothing listens there any more.
    const auto [status, output] = run("curl -s " + shellQuote(first + "/stream") + " 2>&1");
    EXPECT_NE(status, 0) << output;
}

}  // namespace
