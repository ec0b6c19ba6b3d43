// The outbound HTTP client against real servers on 127.0.0.1: connection reuse, deadlines, caps, gzip,
// redirects, proxies and the streaming callbacks.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "fakeserver.h"
#include "httpclient.h"
#include "testutil.h"

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// Compresses everything in one deflate call. That works because deflateBound sizes the buffer for
// the worst case, so Z_FINISH can reach Z_STREAM_END without being called again for more room.
std::string gzipped(const std::string& plain) {
    z_stream zs{};
    // 15 is the largest deflate window. Adding 16 makes zlib write a gzip header and trailer
    // instead of its own zlib wrapper, which is the format a "Content-Encoding: gzip" answer must
    // have.
    EXPECT_EQ(deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&zs, plain.size()), '\0');
    // zlib's next_in is not a pointer to const by default, hence the cast. deflate only reads from
    // it, so the caller's string stays as it was.
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    zs.avail_in = static_cast<uInt>(plain.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
    // Cuts the buffer from the worst-case size down to what was written. Left in place, the spare
    // zero bytes would follow the gzip trailer on the wire.
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// No proxy variables from the machine leak into a test unless it sets them.
class HttpTest : public ::testing::Test {
  protected:
    // googletest builds a new fixture object for each test, so this lasts for the whole test body.
    // A ScopedEnv created inside a test is nested within it and ends first.
    NoProxyEnv noProxy;

    // Options with nothing but the time limit changed. Tests that need more, such as a deadline, a
    // stop token or a body cap, set it on the returned copy.
    static HttpOptions limit(std::chrono::milliseconds timeout) {
        HttpOptions o;
        o.timeout = timeout;
        return o;
    }
};

// An HTTP error status is still a value here, not an error: 404 and 503 must come back with their
// status and body like a 200 does.
TEST_F(HttpTest, AnyStatusIsAResponseAndHeadersAreSentAsGiven) {
    FakeServer server([](const FakeRequest& r) {
        // The path carries the wanted status: "/404" loses its slash and becomes 404. A path that
        // is not a number would make stoi throw in the handler.
        int status = std::stoi(r.path.substr(1));
        return FakeResponse::text(status, "body of " + r.path);
    });
    // Each status in this list is one that may carry a body, which the body check below depends
    // on.
    for (int status : {200, 201, 401, 404, 500, 503}) {
        SCOPED_TRACE(status);
        auto r = httpGet(server.baseUrl() + "/" + std::to_string(status), {"X-Probe: yes", "Accept: text/x"},
                         limit(5s));
        // The message after << is evaluated only when the check fails, so error() is read only
        // when there is an error. ASSERT, not EXPECT, because the next lines dereference r.
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->status, status);
        EXPECT_EQ(r->body, "body of /" + std::to_string(status));
    }
    // The newest request is the one for 503, the end of the list. The header lookups use
    // lower-case names although the test sent "X-Probe" and "Accept".
    FakeRequest last = server.requests().back();
    EXPECT_EQ(last.method, "GET");
    EXPECT_EQ(last.header("x-probe"), "yes");
    EXPECT_EQ(last.header("accept"), "text/x");
    // The test never passed this header, so the client adds it itself.
    EXPECT_EQ(last.header("accept-encoding"), "gzip");
}

TEST_F(HttpTest, PooledRequestsReuseOneConnectionAcrossThreadsAndDirectOnesDoNot) {
    FakeServer server([](const FakeRequest&) { return FakeResponse::text(200, "x"); });
    for (int i = 0; i < 4; ++i) {
        // A new thread for each request shows that the kept connection belongs to no single
        // thread. Were it held per thread, the server would count four connections.
        std::thread t([&] {
            auto r = httpGet(server.baseUrl() + "/pooled", {}, limit(5s));
            EXPECT_TRUE(r);
        });
        // Joining inside the loop makes the requests strictly sequential. If they overlapped, more
        // than one connection could be needed and the count of 1 below would not hold.
        t.join();
    }
    EXPECT_EQ(server.requestCount(), 4u);
    EXPECT_EQ(server.connectionCount(), 1u);

    // A second server starts with its own connection count, so the pooled connection above cannot
    // blur the result for direct requests.
    FakeServer fresh([](const FakeRequest&) { return FakeResponse::text(200, "x"); });
    HttpOptions direct = limit(5s);
    // With this flag each request opens a connection of its own: three requests, three
    // connections.
    direct.direct = true;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(httpGet(fresh.baseUrl() + "/direct", {}, direct));
    EXPECT_EQ(fresh.connectionCount(), 3u);
}

TEST_F(HttpTest, ConcurrentRequestsEachGetTheirOwnAnswer) {
    FakeServer server([](const FakeRequest& r) {
        // Echoing the query ties each answer to its request: "/q?n=7" must come back as "n=7". An
        // answer handed to the wrong caller would show as a different number.
        FakeResponse res = FakeResponse::text(200, r.query);
        // The pause makes the twelve exchanges overlap. Without it they might finish one by one
        // and prove nothing about concurrency.
        res.delay = 20ms;
        return res;
    });
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 12; ++i) {
        // i is captured by value because the loop goes on changing it while the thread runs. The
        // rest is captured by reference, which holds because the threads are joined before those
        // objects go away.
        threads.emplace_back([&, i] {
            auto r = httpGet(server.baseUrl() + "/q?n=" + std::to_string(i), {}, limit(10s));
            // A failed request and a mixed-up body both just miss the count, so the single
            // comparison with 12 covers both. The counter is atomic because several threads raise
            // it.
            if (r && r->body == "n=" + std::to_string(i)) ++good;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(good.load(), 12);
}

TEST_F(HttpTest, TheEarlierOfLimitAndDeadlineEndsAStalledExchange) {
    FakeServer hanging([](const FakeRequest& r) {
        // 10 MiB sent as 16 bytes every 20 ms is 800 bytes a second, or more than three hours.
        // Because bytes keep arriving, a limit on idle time alone would not end "/trickle"; the
        // limit has to cover the whole exchange.
        FakeResponse res = FakeResponse::text(200, std::string(10 << 20, 'x'));
        if (r.path == "/hang") res.hang = true;
        if (r.path == "/trickle") {  // an answer that would take many minutes to arrive
            res.trickleBytes = 16;
            res.trickleEvery = 20ms;
        }
        return res;
    });
    struct Case {
        const char* path;
        std::chrono::milliseconds timeout;
        std::optional<std::chrono::milliseconds> deadline;
    };
    // In each row the binding limit is 300 ms, set once by the timeout and once by the deadline
    // for both kinds of stall. A timeout of 0ms does not end the request at once: the count of
    // four at the end shows that this request was sent too.
    for (const Case& c : {Case{"/hang", 300ms, std::nullopt}, Case{"/hang", 60s, 300ms},
                          Case{"/trickle", 300ms, 60s}, Case{"/trickle", 0ms, 300ms}}) {
        SCOPED_TRACE(std::string(c.path) + " timeout=" + std::to_string(c.timeout.count()));
        HttpOptions o = limit(c.timeout);
        auto start = std::chrono::steady_clock::now();
        // A deadline is a point in time, not a duration, so it is counted from the same start that
        // the elapsed time is measured from.
        if (c.deadline) o.deadline = start + *c.deadline;
        auto r = httpGet(hanging.baseUrl() + c.path, {}, o);
        auto took = std::chrono::steady_clock::now() - start;
        ASSERT_FALSE(r);
        EXPECT_THAT(r.error().message, StartsWith("GET " + hanging.baseUrl() + c.path + ": "));
        EXPECT_EQ(r.error().code, kErrorTimeout);
        // 5 s lies far above the 300 ms that should apply, leaving room for a slow machine, and
        // far below the 60 s of the looser limit, so obeying the wrong one fails here.
        EXPECT_LT(took, 5s) << "the limit did not hold";
    }
    // A deadline already past sends nothing.
    HttpOptions past;
    past.deadline = std::chrono::steady_clock::now() - 1ms;
    auto r = httpGet(hanging.baseUrl() + "/fast", {}, past);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, kErrorTimeout);
    // Four requests from the loop and none from the call with the past deadline.
    EXPECT_EQ(hanging.requestCount(), 4u);
}

TEST_F(HttpTest, AStopGivesUpTheRequestWhileItWaitsOrReads) {
    FakeServer slow([](const FakeRequest& r) {
        // "/hang" is stopped while waiting for an answer, "/trickle" while the body is being read.
        // Other paths, such as "/fast", get the full 10 MiB at once.
        FakeResponse res = FakeResponse::text(200, std::string(10 << 20, 'x'));
        if (r.path == "/hang") res.hang = true;
        if (r.path == "/trickle") {
            res.trickleBytes = 16;
            res.trickleEvery = 20ms;
        }
        return res;
    });
    for (const char* path : {"/hang", "/trickle"}) {
        SCOPED_TRACE(path);
        // Taken before the request starts. The stopper compares against this number, so requests
        // from an earlier round cannot trigger it too soon.
        const std::size_t asked = slow.requestCount();
        std::stop_source stop;
        // The timeout is much longer than the 10 s allowed below, so a request that ends in time
        // was ended by the stop.
        HttpOptions o = limit(60s);
        o.stop = stop.get_token();
        // httpGetStream blocks this thread until the transfer ends, so the stop has to come from
        // another one.
        std::thread stopper([&] {
            // Once the server holds the request, so the stop finds the transfer under way.
            waitFor([&] { return slow.requestCount() > asked; });
            stop.request_stop();
        });
        const auto start = std::chrono::steady_clock::now();
        // Both callbacks accept everything, so an error in the result cannot have come from them.
        auto r = httpGetStream(
            slow.baseUrl() + path, {}, o, [](long) -> Result<void> { return ok(); },
            [](std::string_view) -> Result<void> { return ok(); });
        const auto took = std::chrono::steady_clock::now() - start;
        // The join has to come before the first ASSERT. A failing ASSERT returns from the test,
        // and destroying a thread that is still joinable calls std::terminate.
        stopper.join();
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(r.error->message, "GET " + slow.baseUrl() + path + ": cancelled");
        EXPECT_EQ(r.error->code, kErrorCancelled);
        EXPECT_LT(took, 10s) << "the stop was not seen";
    }
    // A stop requested before the call sends nothing.
    std::stop_source early;
    early.request_stop();
    HttpOptions o;
    o.stop = early.get_token();
    // The loop has already made requests to this server, so the check is that the count does not
    // move, not that it is zero.
    const std::size_t asked = slow.requestCount();
    auto r = httpGet(slow.baseUrl() + "/fast", {}, o);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, kErrorCancelled);
    EXPECT_EQ(slow.requestCount(), asked);
    // A token that is never stopped changes nothing.
    std::stop_source unused;
    // The same options are used again with only the token replaced, so the earlier stop has no
    // effect on this call.
    o.stop = unused.get_token();
    auto fine = httpGet(slow.baseUrl() + "/fast", {}, o);
    ASSERT_TRUE(fine) << fine.error().message;
    EXPECT_EQ(fine->body.size(), 10u << 20);
}

TEST_F(HttpTest, BodyCapIsNotAnErrorAndAppliesToTheDecodedBody) {
    // The cap used below is 1 MiB. This body is five times that, and the next one fits it to the
    // byte. The strings are declared before the server because its handler reads them by
    // reference.
    const std::string big(5 << 20, 'a');
    const std::string exact(1 << 20, 'b');
    const std::string bomb = gzipped(std::string(64 << 20, 'z'));  // tiny on the wire
    const std::string plainJson = R"({"songs":[{"_id":"1"}]})";
    FakeServer server([&](const FakeRequest& r) {
        if (r.path == "/big") return FakeResponse::text(200, big);
        if (r.path == "/exact") return FakeResponse::text(200, exact);
        // "/bomb" and "/gzip" both end up here and share the Content-Encoding header. They differ
        // only in whether the decoded body exceeds the cap.
        FakeResponse res = FakeResponse::text(200, r.path == "/bomb" ? bomb : gzipped(plainJson));
        res.headers.emplace_back("Content-Encoding", "gzip");
        return res;
    });
    HttpOptions capped = limit(20s);
    capped.maxBody = 1 << 20;

    auto r = httpGet(server.baseUrl() + "/big", {}, capped);
    ASSERT_TRUE(r) << r.error().message;
    // The body is cut at 1,048,576 bytes and the result is still a success. A caller that must
    // know about the cut can compare the size with its cap.
    EXPECT_EQ(r->body.size(), 1u << 20);

    r = httpGet(server.baseUrl() + "/exact", {}, capped);
    ASSERT_TRUE(r) << r.error().message;
    // A body exactly as long as the cap arrives whole.
    EXPECT_EQ(r->body, exact);

    r = httpGet(server.baseUrl() + "/bomb", {}, capped);
    ASSERT_TRUE(r) << r.error().message;
    // The compressed form is far smaller than 1 MiB. A cap counted on wire bytes would let all 64
    // MiB through, so getting just the first 1 MiB shows that decoded bytes are counted.
    EXPECT_EQ(r->body, std::string(1 << 20, 'z'));

    r = httpGet(server.baseUrl() + "/gzip", {}, capped);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->body, plainJson);
}

TEST_F(HttpTest, RedirectsAreFollowedUpToTenWithinHttpAndHttps) {
    // Echoes the Authorization header it receives, so the body shows whether credentials crossed
    // to this server. It is declared first because the other server's handler asks for its port.
    FakeServer other([](const FakeRequest& r) {
        return FakeResponse::text(200, "auth=" + r.header("authorization") + " on " + r.path);
    });
    FakeServer server([&](const FakeRequest& r) {
        if (r.path.rfind("/chain/", 0) == 0) {  // /chain/N redirects N more times, relatively
            // "/chain/" is seven characters long, so "/chain/10" leaves "10".
            int n = std::stoi(r.path.substr(7));
            if (n == 0) return FakeResponse::text(200, "auth=" + r.header("authorization") + " end");
            // The Location is a bare number, which replaces the last path segment: "9" seen from
            // "/chain/10" leads to "/chain/9". Odd steps answer 302 and even ones 307, so a chain
            // mixes both kinds.
            return FakeResponse::redirect(std::to_string(n - 1), n % 2 ? 302 : 307);
        }
        if (r.path == "/loop") return FakeResponse::redirect("/loop", 301);
        if (r.path == "/ftp") return FakeResponse::redirect("ftp://127.0.0.1/file");
        if (r.path == "/away") {
            // Another host name for this machine: credentials must not follow it there.
            return FakeResponse::redirect("http://localhost:" + std::to_string(other.port()) + "/there");
        }
        if (r.path == "/nolocation") return FakeResponse::text(302, "no location here");
        return FakeResponse::text(404, "?");
    });
    const std::vector<std::string> auth = {"Authorization: Bearer secret"};

    // Ten redirects is the most that is followed. The Authorization header is still there at the
    // end because each step stays on the same host and port.
    auto r = httpGet(server.baseUrl() + "/chain/10", auth, limit(10s));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "auth=Bearer secret end");

    r = httpGet(server.baseUrl() + "/chain/11", auth, limit(10s));
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().message, HasSubstr("stopped after 10 redirects"));

    std::size_t before = server.requestCount();
    r = httpGet(server.baseUrl() + "/loop", {}, limit(10s));
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error().message, HasSubstr("stopped after 10 redirects"));
    // The first request plus ten followed redirects makes eleven. The eleventh answer is again a
    // redirect, and that one becomes the error.
    EXPECT_EQ(server.requestCount() - before, 11u);

    r = httpGet(server.baseUrl() + "/ftp", {}, limit(10s));
    ASSERT_FALSE(r);
    // The scheme is checked for redirect targets as well as for the first URL, so a server cannot
    // lead the client to another protocol.
    EXPECT_THAT(r.error().message, HasSubstr("unsupported protocol scheme \"ftp\""));

    r = httpGet(server.baseUrl() + "/away", auth, limit(10s));
    ASSERT_TRUE(r) << r.error().message;
    // Nothing stands between "auth=" and " on": the redirect was followed, but the header was left
    // out for the new host.
    EXPECT_EQ(r->body, "auth= on /there");

    // A redirect status without a Location is the answer itself.
    r = httpGet(server.baseUrl() + "/nolocation", {}, limit(10s));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, 302);
    EXPECT_EQ(r->body, "no location here");
}

TEST_F(HttpTest, TransportFailuresAreErrorsNamingTheRequest) {
    int closedPort;
    {
        FakeServer gone([](const FakeRequest&) { return FakeResponse::text(200, ""); });
        // The port is noted while the server holds it. The server is destroyed at the closing
        // brace, leaving a port number on which a connection should be refused.
        closedPort = gone.port();
    }
    FakeServer server([](const FakeRequest& r) {
        // The body is plain 'd' characters. For "/drop" the connection ends after 1000 of the
        // 100000 bytes, and for "/badgzip" the header claims an encoding the bytes do not have.
        FakeResponse res = FakeResponse::text(200, std::string(100000, 'd'));
        if (r.path == "/drop") res.dropAfter = 1000;
        if (r.path == "/close") res.closeWithoutAnswer = true;
        if (r.path == "/badgzip") res.headers.emplace_back("Content-Encoding", "gzip");
        return res;
    });
    const std::string refused = "http://127.0.0.1:" + std::to_string(closedPort) + "/x";
    struct Case {
        std::string url;
        const char* code;
    };
    // The first four fail during the exchange and share one code, a broken gzip body included. The
    // last three fail because of the URL itself and get kErrorInvalid.
    const Case cases[] = {
        {refused, kErrorUnreachable},
        {server.baseUrl() + "/drop", kErrorUnreachable},
        {server.baseUrl() + "/close", kErrorUnreachable},
        {server.baseUrl() + "/badgzip", kErrorUnreachable},
        {"not a url", kErrorInvalid},
        {"ftp://127.0.0.1/x", kErrorInvalid},
        {"http://", kErrorInvalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        auto r = httpGet(c.url, {}, limit(5s));
        ASSERT_FALSE(r);
        // The URL is repeated exactly as the caller gave it, even when it could not be parsed.
        EXPECT_THAT(r.error().message, StartsWith("GET " + c.url + ": "));
        EXPECT_EQ(r.error().code, c.code);
    }
}

TEST_F(HttpTest, StreamCallbacksSeeTheFinalStatusOnceAndCanStopTheTransfer) {
    FakeServer server([](const FakeRequest& r) {
        if (r.path == "/moved") return FakeResponse::redirect("/file");
        return FakeResponse::text(206, std::string(300000, 'f'));
    });
    std::vector<long> statuses;
    std::size_t bytes = 0;
    HttpStreamResult s = httpGetStream(
        server.baseUrl() + "/moved", {}, HttpOptions{},
        [&](long status) -> Result<void> {
            statuses.push_back(status);
            // Still zero here means that no chunk was delivered before the status.
            EXPECT_EQ(bytes, 0u) << "status after body";
            return ok();
        },
        [&](std::string_view chunk) -> Result<void> {
            bytes += chunk.size();
            return ok();
        });
    EXPECT_FALSE(s.error) << s.error->message;
    EXPECT_TRUE(s.gotResponse);
    EXPECT_EQ(s.status, 206);
    // One entry only: the status of the redirect at "/moved" is followed silently and never
    // reaches the callback.
    EXPECT_EQ(statuses, std::vector<long>{206});
    EXPECT_EQ(bytes, 300000u);

    // A refusal from either callback ends the transfer with that very error.
    bytes = 0;
    s = httpGetStream(
        server.baseUrl() + "/file", {}, HttpOptions{}, [](long) -> Result<void> { return ok(); },
        [&](std::string_view chunk) -> Result<void> {
            bytes += chunk.size();
            // Refuses the first chunk. The check that fewer than 300000 bytes were seen relies on
            // the body arriving in more than one piece.
            return Error{"disk full", kErrorWriteFailed};
        });
    ASSERT_TRUE(s.error);
    EXPECT_EQ(s.error->message, "disk full");
    EXPECT_EQ(s.error->code, kErrorWriteFailed);
    EXPECT_TRUE(s.gotResponse);
    EXPECT_LT(bytes, 300000u);

    bool bodySeen = false;
    // A refusal at the status comes before any body, so the body callback must not run at all.
    s = httpGetStream(
        server.baseUrl() + "/file", {}, HttpOptions{},
        [](long) -> Result<void> { return Error{"not wanted"}; },
        [&](std::string_view) -> Result<void> {
            bodySeen = true;
            return ok();
        });
    ASSERT_TRUE(s.error);
    EXPECT_EQ(s.error->message, "not wanted");
    EXPECT_FALSE(bodySeen);

    // No answer at all.
    s = httpGetStream("http://127.0.0.1:1/x", {}, HttpOptions{}, {}, {});
    EXPECT_FALSE(s.gotResponse);
    ASSERT_TRUE(s.error);
}

TEST_F(HttpTest, ProxyVariablesPickTheProxyByScheme) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> env;
        const char* url;
        const char* proxy;
    };
    const Case cases[] = {
        {{{"HTTP_PROXY", "http://up:1"}}, "http://music.example/x", "http://up:1"},
        {{{"http_proxy", "http://low:1"}}, "http://music.example/x", "http://low:1"},
        {{{"HTTP_PROXY", "http://up:1"}, {"http_proxy", "http://low:1"}},
         "http://music.example/x",
         "http://up:1"},
        {{{"HTTP_PROXY", "http://up:1"}}, "https://music.example/x", ""},
        {{{"HTTPS_PROXY", "http://secure:1"}}, "https://music.example/x", "http://secure:1"},
        {{{"https_proxy", "http://secure:2"}}, "https://music.example/x", "http://secure:2"},
        {{{"HTTPS_PROXY", "http://secure:1"}}, "http://music.example/x", ""},
        {{{"HTTP_PROXY", "http://up:1"}}, "http://127.0.0.1:9/x", ""},
        {{{"HTTP_PROXY", "http://up:1"}}, "http://127.8.9.10/x", ""},
        {{{"HTTP_PROXY", "http://up:1"}}, "http://LocalHost:9/x", ""},
        {{{"HTTP_PROXY", "http://up:1"}}, "http://[::1]:9/x", ""},
        {{{"HTTP_PROXY", "http://up:1"}}, "http://[::ffff:127.0.0.1]:9/x", ""},
        {{{"HTTP_PROXY", "http://up:1"}}, "http://128.0.0.1/x", "http://up:1"},
    };
    // Where the environment ignores the case of names (Windows), the two spellings are one variable, and a
    // case that sets both cannot arise there.
    const bool namesIgnoreCase = [] {
        // Sets one spelling and reads the other. The probe is undone when the lambda returns,
        // before any case runs.
        ScopedEnv probe("HTTP_PROXY", "probe");
        const char* other = std::getenv("http_proxy");
        return other != nullptr && std::string(other) == "probe";
    }();
    auto lowered = [](std::string name) {
        // The cast matters because tolower is undefined for negative values, which a plain char
        // can hold.
        for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        return name;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // On such a system the second assignment would overwrite the first and the expected winner
        // would be wrong, so only pairs that differ in case alone are skipped.
        if (namesIgnoreCase && c.env.size() == 2 && lowered(c.env[0].first) == lowered(c.env[1].first)) continue;
        // The variables stay set until the end of this iteration, so no case sees those of the one
        // before. Holding them by pointer lets the vector grow without moving the objects.
        std::vector<std::unique_ptr<ScopedEnv>> env;
        for (auto [name, value] : c.env) env.push_back(std::make_unique<ScopedEnv>(name, value));
        EXPECT_EQ(httpProxyFor(c.url), c.proxy);
    }
}

// "music.localhost" is a name that curl answers itself with loopback, so these requests never leave the
// machine, and unlike "localhost" it is a name a proxy may be used for.
TEST_F(HttpTest, ProxiedRequestsGoThroughTheProxyAndNoProxyOrDirectBypassIt) {
    FakeServer proxy([](const FakeRequest& r) {
        if (r.method == "CONNECT") return FakeResponse::text(403, "no tunnels");
        // A plain http request to a proxy carries the absolute URL as its target, so echoing the
        // target proves which way the request went.
        return FakeResponse::text(200, "via proxy: " + r.target);
    });
    FakeServer origin([](const FakeRequest&) { return FakeResponse::text(200, "straight"); });
    // The port is the real one of the origin server, so the same URL works both through the proxy
    // and straight.
    const std::string named = "http://music.localhost:" + std::to_string(origin.port()) + "/song";

    {
        ScopedEnv p("HTTP_PROXY", proxy.baseUrl());
        auto r = httpGet(named, {}, limit(5s));
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->body, "via proxy: " + named);

        r = httpGet(origin.baseUrl() + "/song", {}, limit(5s));  // loopback address: never proxied
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->body, "straight");

        HttpOptions direct = limit(5s);
        direct.direct = true;
        r = httpGet(named, {}, direct);
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->body, "straight");

        // HTTP_PROXY from above is still set, so it is this list that sends the request straight.
        // The matching name stands second, which shows that the whole list is searched.
        ScopedEnv n("NO_PROXY", "other.example,music.localhost");
        r = httpGet(named, {}, limit(5s));
        ASSERT_TRUE(r) << r.error().message;
        EXPECT_EQ(r->body, "straight");
    }
    {
        ScopedEnv p("HTTPS_PROXY", proxy.baseUrl());
        std::size_t before = proxy.requestCount();
        auto r = httpGet("https://music.localhost:1/song", {}, limit(5s));
        EXPECT_FALSE(r);  // the fake proxy refuses the tunnel
        // Exactly one more request: the refused tunnel is not tried again. Being an ASSERT, it
        // also guards the calls to back() below.
        ASSERT_EQ(proxy.requestCount(), before + 1);
        EXPECT_EQ(proxy.requests().back().method, "CONNECT");
        // For https the proxy is told only host and port. The path "/song" would travel inside the
        // tunnel.
        EXPECT_EQ(proxy.requests().back().target, "music.localhost:1");
    }
}

TEST(HttpQueryEscape, IsFormStyle) {
    // A blank becomes "+", so a real "+" has to become "%2B" to stay distinct. Letters, digits and
    // "-_.~" pass unchanged, and other bytes are escaped one at a time with upper-case hex, so a
    // two-byte UTF-8 letter gives two escapes.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"top songs", "top+songs"},
        {"  a  ", "++a++"},
        {"AZaz09-_.~", "AZaz09-_.~"},
        {"a&b=c", "a%26b%3Dc"},
        {"x+y%z#w/?", "x%2By%25z%23w%2F%3F"},
        {"\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85", "%D8%B3%D9%84%D8%A7%D9%85"},
        {"tab\tnl\n", "tab%09nl%0A"},
    };
    for (auto [in, out] : cases) {
        SCOPED_TRACE(in);
        EXPECT_EQ(httpQueryEscape(in), out);
    }
    // The length is given because a C string would end at the zero byte. The escape must carry on
    // past it to the "b".
    EXPECT_EQ(httpQueryEscape(std::string("a\0b", 3)), "a%00b");
}

}  // namespace
