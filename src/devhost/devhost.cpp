// The development host: the same host as the app (stores, relay, monitor, the 19 bindings) without a window,
// serving the built-in page to a browser on 127.0.0.1. A prelude in the page installs the bindings as
// promise-returning functions that POST to /call; deliveries travel as server-sent events from /events and
// are evaluated by the prelude as the window would evaluate them. Every connection, the event streams and
// the simulated window live on the io thread, which plays the window thread. Connections are timed and capped
// by a ConnectionTable as the relay's are; SIGINT and SIGTERM are taken by a thread of their own.
#include <signal.h>
#include <sodium.h>

#include <utility>  // before Asio, whose headers use std::exchange without including it

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bridge.h"
#include "config.h"
#include "connectiontable.h"
#include "deployment.h"
#include "json.h"
#include "libraryfolder.h"
#include "pagepolicy.h"
#include "playlists.h"
#include "resources.h"
#include "streamrelay.h"
#include "text.h"
#include "vasl.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

std::string_view sv(beast::string_view v) { return std::string_view(v.data(), v.size()); }

[[noreturn]] void endProcess(int status) {
    std::fflush(nullptr);
    std::_Exit(status);
}

// The window the commands act on: a maximised flag and nothing else. Io thread only.
class SimulatedWindow final : public WindowCommands {
public:
    void drag() override {}
    void minimize() override {}
    bool toggleMaximize() override {
        maximized_ = !maximized_;
        return maximized_;
    }
    bool isMaximized() override { return maximized_; }
    // Ends the process once the answer has been written (see Connection::respond).
    void close() override { closeRequested = true; }
    void openURL(const std::string& address) override {
        std::printf("open-url: %s\n", address.c_str());
        std::fflush(stdout);
    }

    bool closeRequested = false;

private:
    bool maximized_ = false;
};

std::string randomToken() {
    unsigned char bytes[16];
    randombytes_buf(bytes, sizeof bytes);
    static const char* hex = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += hex[b >> 4];
        token += hex[b & 15];
    }
    return token;
}

bool sameSecret(const std::string& given, const std::string& token) {
    return given.size() == token.size() && sodium_memcmp(given.data(), token.data(), token.size()) == 0;
}

// The prelude: the 19 bindings with the window's semantics, and the event stream of deliveries.
std::string prelude(const std::string& token) {
    std::string names;
    SimulatedWindow window;
    AsyncRunner runner(nullptr);
    BridgeContext context{runner, window};
    for (const Binding& b : bridgeBindings(context)) {
        if (!names.empty()) names += ",";
        names += jsonStringLiteral(b.name);
    }
    return R"(
(function () {
  "use strict";
  var token = )" + jsonStringLiteral(token) + R"(;
  var session = Math.random().toString(36).slice(2) + Date.now().toString(36);
  var events = new EventSource("/events?token=" + encodeURIComponent(token) + "&session=" + session);
  // Calls wait for the stream, so no delivery can be sent before this page listens for it.
  var ready = new Promise(function (resolve) {
    events.addEventListener("open", resolve);
    events.addEventListener("error", resolve);
  });
  // Each event is the exact script the window would evaluate, a call of __deliver with two JSON string
  // literals, and a third ("progress") for a progress report. The page's policy allows no eval, so the
  // literals are read as the JSON they are.
  events.onmessage = function (e) {
    var call = /^window\.__deliver\(([\s\S]*)\);$/.exec(e.data);
    var args;
    try { args = call && JSON.parse("[" + call[1] + "]"); } catch (err) { args = null; }
    if (args && (args.length === 2 || args.length === 3)) window.__deliver.apply(window, args);
  };
  function call(name, args) {
    var body;
    try {
      body = JSON.stringify({ name: name, args: Array.prototype.slice.call(args), session: session });
    } catch (e) {
      return Promise.reject(e);
    }
    return ready.then(function () {
      return fetch("/call", { method: "POST", body: body,
        headers: { "Authorization": "Bearer " + token, "Content-Type": "application/json" } });
    }).then(function (response) {
      if (!response.ok) throw new Error("development host answered " + response.status);
      return response.json();
    }).then(function (answer) {
      if (Object.prototype.hasOwnProperty.call(answer, "rejected")) throw answer.rejected;
      return answer.result;
    });
  }
  [)" + names + R"(].forEach(function (name) {
    window[name] = function () { return call(name, arguments); };
  });
})();
)";
}

struct ServedPage {
    std::string html;
    std::string policy;  // also sent as the page's Content-Security-Policy header
};

// The page with the prelude as the first script of its head, right after the page's policy, which is
// widened by just what the prelude needs: its own hash and connections to this host for /call and /events.
ServedPage pageWithPrelude(std::string_view page, const std::string& token) {
    const std::string script = prelude(token);
    ServedPage served{std::string(page), ""};
    std::string& html = served.html;
    std::string lower = html;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::size_t at = 0;
    if (auto head = lower.find("<head"); head != std::string::npos) {
        if (auto close = lower.find('>', head); close != std::string::npos) at = close + 1;
    } else if (lower.rfind("<!doctype", 0) == 0) {
        if (auto close = lower.find('>'); close != std::string::npos) at = close + 1;
    }
    const auto meta = findPagePolicy(html);
    served.policy = widenPolicy(meta ? std::string_view(html).substr(meta->begin, meta->end - meta->begin) : "",
                                cspScriptHash(script), "'self'");
    if (meta) {
        html.replace(meta->begin, meta->end - meta->begin, served.policy);
        if (auto close = html.find('>', meta->begin); close != std::string::npos && close + 1 > at) at = close + 1;
    }
    html.insert(at, "<script>" + script + "</script>\n");
    return served;
}

// What the development host allows a connection.
struct ServeLimits {
    ConnectionTable::Limits phases;  // idle 30 s; head and /call body 15 s each
    std::size_t maxConnections = 256;
    std::size_t maxCallBody = 4 * 1024 * 1024;
};

class Server;

class Connection : public std::enable_shared_from_this<Connection>, public ConnectionTable::Member {
public:
    Connection(tcp::socket socket, Server& server) : stream_(std::move(socket)), server_(server) {}
    void start();
    // Queues one server-sent event; only for connections that became event streams.
    void sendEvent(const std::string& script);
    void expire() override { closeStream(); }
    void closeStream();

private:
    void read();
    void readHeader();
    void onHeader(beast::error_code ec);
    void refuse(http::status status, const char* message);
    void linger();
    void drain();
    void handle(http::request<http::string_body> request);
    void respond(http::response<http::string_body> response, bool exitAfter = false);
    void startEvents(const std::string& session);
    void writeNextEvent();

    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::unique_ptr<http::request_parser<http::string_body>> parser_;
    Server& server_;
    bool keepAlive_ = true;
    bool bodyUnread_ = false;  // the request came with a body no route reads: the connection closes after it
    std::size_t lingered_ = 0;
    std::deque<std::string> outbox_;  // event stream only: frames waiting to be written
    bool writing_ = false;
};

class Server {
public:
    Server(asio::io_context& io, tcp::endpoint endpoint, std::string token, const ServeLimits& limits)
        : io_(io), acceptor_(io, endpoint), token_(std::move(token)), limits_(limits), table_(limits.phases) {
        port_ = acceptor_.local_endpoint().port();
        ServedPage served = pageWithPrelude(builtinPage(), token_);
        page_ = std::move(served.html);
        policy_ = std::move(served.policy);
        // A quarter of the descriptors at most: the relay in this process may take half.
        limits_.maxConnections = ConnectionTable::capForDescriptors(limits_.maxConnections, 4);
        table_.setWakeUp([this](ConnectionTable::Clock::time_point at) {
            sweep_.expires_at(at);
            sweep_.async_wait([this](beast::error_code ec) {
                if (!ec) table_.expireDue(ConnectionTable::Clock::now());
            });
        });
    }

    unsigned short port() const { return port_; }
    const std::string& token() const { return token_; }
    const std::string& page() const { return page_; }
    const std::string& policy() const { return policy_; }
    SimulatedWindow& window() { return window_; }

    ConnectionTable& table() { return table_; }
    const ServeLimits& limits() const { return limits_; }

    void accept() {
        acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
            if (ec == asio::error::operation_aborted) return;
            if (ec) {
                // Out of descriptors: closing the longest-idle connection gives one back, so try again at once;
                // with none to close (or after any other error) wait briefly rather than spin.
                const int err = ec.value();
                const bool outOfDescriptors = err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
                if (outOfDescriptors && table_.shed(false)) return accept();
                retry_.expires_after(std::chrono::milliseconds(50));
                retry_.async_wait([this](beast::error_code waitError) {
                    if (!waitError) accept();
                });
                return;
            }
            // At the cap the connection that has waited longest makes room (an event stream never does); with
            // nothing to give up, the new connection is the one closed.
            if (table_.size() >= limits_.maxConnections && !table_.shed(true)) {
                beast::error_code ignored;
                socket.close(ignored);
            } else {
                std::make_shared<Connection>(std::move(socket), *this)->start();
            }
            accept();
        });
    }

    bool hostAllowed(std::string_view host) const {
        const std::string port = std::to_string(port_);
        return host == "127.0.0.1:" + port || host == "localhost:" + port;
    }

    // The runner of the asynchronous calls made by the page `session` ("" for calls that named none, whose
    // deliveries go to every stream); its deliveries go to that page's streams. Io thread.
    AsyncRunner& runnerFor(const std::string& session) {
        std::unique_ptr<AsyncRunner>& runner = runners_[session];
        if (!runner) {
            runner = std::make_unique<AsyncRunner>(
                [this, session](const std::string& reqID, const std::string& payload, DeliveryKind kind) {
                    const std::string script = bridgeDeliveryScript(reqID, payload, kind);
                    asio::post(io_, [this, session, script] { publish(session, script); });
                });
        }
        return *runner;
    }

    void addStream(const std::string& session, const std::shared_ptr<Connection>& c) {
        streams_[session].push_back(c);
    }

private:
    void publish(const std::string& session, const std::string& script) {
        for (auto& [name, list] : streams_) {
            if (!session.empty() && name != session) continue;
            for (auto it = list.begin(); it != list.end();) {
                if (auto c = it->lock()) {
                    c->sendEvent(script);
                    ++it;
                } else {
                    it = list.erase(it);
                }
            }
        }
    }

    asio::io_context& io_;
    tcp::acceptor acceptor_;
    asio::steady_timer retry_{io_};  // the listener's pause after an error
    asio::steady_timer sweep_{io_};  // the next moment a connection's limit passes
    std::string token_;
    ServeLimits limits_;
    ConnectionTable table_;
    unsigned short port_ = 0;
    std::string page_;
    std::string policy_;
    SimulatedWindow window_;
    std::map<std::string, std::vector<std::weak_ptr<Connection>>> streams_;  // by page session
    // By page session; last, so they stop delivering before anything they deliver to is gone.
    std::map<std::string, std::unique_ptr<AsyncRunner>> runners_;
};

void Connection::start() {
    // The first request's head is timed from the accept.
    server_.table().enter(*this, ConnectionTable::Phase::Head);
    readHeader();
}

void Connection::closeStream() {
    server_.table().leave(*this);
    beast::error_code ec;
    stream_.socket().close(ec);
}

// Between requests a kept-alive connection waits under the idle limit; the head limit runs from the next
// request's first byte.
void Connection::read() {
    if (buffer_.size() > 0) {
        server_.table().enter(*this, ConnectionTable::Phase::Head);
        readHeader();
        return;
    }
    server_.table().enter(*this, ConnectionTable::Phase::Idle);
    stream_.socket().async_read_some(buffer_.prepare(2048), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
        if (ec) return self->closeStream();
        self->buffer_.commit(n);
        self->server_.table().enter(*self, ConnectionTable::Phase::Head);
        self->readHeader();
    });
}

void Connection::readHeader() {
    parser_ = std::make_unique<http::request_parser<http::string_body>>();
    parser_->header_limit(16 * 1024);
    parser_->body_limit(server_.limits().maxCallBody);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHeader(ec); });
}

// Only POST /call has a body to read, under its own time and size limits; a body on any other request is
// never read, and its connection closes after the answer.
void Connection::onHeader(beast::error_code ec) {
    if (ec == http::error::body_limit) return refuse(http::status::payload_too_large, "request body too large\n");
    if (ec == http::error::header_limit) {
        return refuse(http::status::request_header_fields_too_large, "request header fields too large\n");
    }
    if (ec) return closeStream();
    const auto& head = parser_->get();
    const std::string_view target = sv(head.target());
    const bool isCall = head.method() == http::verb::post && target.substr(0, target.find('?')) == "/call";
    bodyUnread_ = !parser_->is_done() && !isCall;
    if (parser_->is_done() || !isCall) {
        server_.table().enter(*this, ConnectionTable::Phase::Busy);
        return handle(parser_->release());
    }
    server_.table().enter(*this, ConnectionTable::Phase::Body);
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code readError, std::size_t) {
        if (readError == http::error::body_limit) {
            return self->refuse(http::status::payload_too_large, "request body too large\n");
        }
        if (readError) return self->closeStream();
        self->server_.table().enter(*self, ConnectionTable::Phase::Busy);
        self->handle(self->parser_->release());
    });
}

// An answer to a request that cannot be read to its end; the connection closes after it.
void Connection::refuse(http::status status, const char* message) {
    server_.table().enter(*this, ConnectionTable::Phase::Busy);
    keepAlive_ = false;
    bodyUnread_ = true;
    http::response<http::string_body> res{status, 11};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.set(http::field::cache_control, "no-store");
    res.body() = message;
    respond(std::move(res));
}

// Closing with unread bytes would reset the connection and could discard the answer: the sending side is
// shut and what still arrives is dropped until the peer closes, the linger limit passes or too much came.
void Connection::linger() {
    server_.table().enter(*this, ConnectionTable::Phase::Linger);
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return closeStream();
    lingered_ = 0;
    drain();
}

void Connection::drain() {
    auto sink = std::make_shared<std::array<char, 8192>>();
    stream_.socket().async_read_some(asio::buffer(*sink), [self = shared_from_this(), sink](beast::error_code ec,
                                                                                            std::size_t n) {
        self->lingered_ += n;
        if (ec || self->lingered_ > 256 * 1024) return self->closeStream();
        self->drain();
    });
}

void Connection::handle(http::request<http::string_body> request) {
    keepAlive_ = request.keep_alive();
    auto answer = [&](http::status status, std::string body, std::string type = "text/plain; charset=utf-8") {
        http::response<http::string_body> res{status, request.version()};
        res.set(http::field::content_type, type);
        res.set(http::field::cache_control, "no-store");
        res.body() = std::move(body);
        return res;
    };
    if (!server_.hostAllowed(sv(request[http::field::host]))) {
        respond(answer(http::status::bad_request, "bad host\n"));
        return;
    }
    const std::string_view target = sv(request.target());
    const auto q = target.find('?');
    const std::string_view path = target.substr(0, q);
    const std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);

    if (path == "/" || path == "/events") {
        if (request.method() != http::verb::get) {
            auto refused = answer(http::status::method_not_allowed, "method not allowed\n");
            refused.set(http::field::allow, "GET");
            respond(std::move(refused));
            return;
        }
        if (!sameSecret(firstQueryValue(query, "token"), server_.token())) {
            respond(answer(http::status::forbidden, "forbidden\n"));
            return;
        }
        if (path == "/") {
            auto page = answer(http::status::ok, server_.page(), "text/html; charset=utf-8");
            page.set("Content-Security-Policy", server_.policy());
            respond(std::move(page));
        } else {
            startEvents(firstQueryValue(query, "session"));
        }
        return;
    }
    if (path == "/call") {
        if (request.method() != http::verb::post) {
            auto refused = answer(http::status::method_not_allowed, "method not allowed\n");
            refused.set(http::field::allow, "POST");
            respond(std::move(refused));
            return;
        }
        const std::string_view auth = sv(request[http::field::authorization]);
        const std::string prefix = "Bearer ";
        if (!auth.starts_with(prefix) || !sameSecret(std::string(auth.substr(prefix.size())), server_.token())) {
            respond(answer(http::status::forbidden, "forbidden\n"));
            return;
        }
        auto body = jsonParse(request.body());
        const JsonValue* name = body ? jsonMember(*body, "name") : nullptr;
        const JsonValue* args = body ? jsonMember(*body, "args") : nullptr;
        const JsonValue* session = body ? jsonMember(*body, "session") : nullptr;
        if (!name || !name->is_string() || (session && !session->is_string())) {
            respond(answer(http::status::bad_request, "expected {\"name\": NAME, \"args\": [...]}\n"));
            return;
        }
        const std::string sessionName = session ? session->get<std::string>() : std::string();
        // Built per call, so the asynchronous bindings deliver to the page that asked.
        BridgeContext context{server_.runnerFor(sessionName), server_.window()};
        const auto table = bridgeBindings(context);
        JsonRecord reply = JsonRecord::object();
        bool found = false;
        for (const Binding& binding : table) {
            if (binding.name != name->get<std::string>()) continue;
            found = true;
            auto result = bridgeInvoke(binding, args ? args->dump() : std::string("[]"));
            if (result) {
                reply["result"] = JsonRecord::parse(*result);
            } else {
                reply["rejected"] = result.error().message;
            }
        }
        if (!found) reply["rejected"] = "function not found";
        const bool exitAfter = server_.window().closeRequested;
        respond(answer(http::status::ok, jsonCompact(reply), "application/json"), exitAfter);
        return;
    }
    respond(answer(http::status::not_found, "not found\n"));
}

void Connection::respond(http::response<http::string_body> response, bool exitAfter) {
    if (bodyUnread_) keepAlive_ = false;
    response.keep_alive(keepAlive_ && !exitAfter);
    response.prepare_payload();
    auto held = std::make_shared<http::response<http::string_body>>(std::move(response));
    http::async_write(stream_, *held, [self = shared_from_this(), held, exitAfter](beast::error_code ec, std::size_t) {
        if (exitAfter) endProcess(0);
        if (ec) return self->closeStream();
        if (!self->keepAlive_) return self->linger();
        self->read();
    });
}

void Connection::startEvents(const std::string& session) {
    // The page's lifeline: no limit, and never given up for a newer connection.
    server_.table().enter(*this, ConnectionTable::Phase::Stream);
    outbox_.push_back(
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
        "Connection: keep-alive\r\nX-Accel-Buffering: no\r\n\r\n: stream open\n\n");
    server_.addStream(session, shared_from_this());
    writeNextEvent();
    // Notice the browser leaving: any read on this connection ends (with an error) when it closes.
    auto sink = std::make_shared<std::array<char, 256>>();
    stream_.socket().async_read_some(asio::buffer(*sink), [self = shared_from_this(), sink](beast::error_code ec,
                                                                                            std::size_t) {
        if (ec) self->closeStream();
    });
}

void Connection::sendEvent(const std::string& script) {
    // One data line per line of the script, as the event-stream format rebuilds it with line feeds.
    std::string frame;
    std::size_t start = 0;
    while (true) {
        const auto nl = script.find('\n', start);
        frame += "data: " + script.substr(start, nl == std::string::npos ? std::string::npos : nl - start) + "\n";
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    frame += "\n";
    outbox_.push_back(std::move(frame));
    writeNextEvent();
}

void Connection::writeNextEvent() {
    if (writing_ || outbox_.empty()) return;
    writing_ = true;
    asio::async_write(stream_.socket(), asio::buffer(outbox_.front()),
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                          self->writing_ = false;
                          self->outbox_.pop_front();
                          if (ec) {
                              self->outbox_.clear();
                              return;
                          }
                          self->writeNextEvent();
                      });
}

int usage() {
    std::fprintf(stderr,
                 "usage: tesmar-devhost [--deployment FILE] [--port N] [--idle-limit-ms N] [--header-limit-ms N]\n"
                 "                      [--body-limit-ms N] [--max-connections N]\n");
    return 2;
}

// A whole decimal number from 0 to `max`.
std::optional<long> parseNumber(const std::string& text, long max) {
    char* end = nullptr;
    const long n = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || n < 0 || n > max) return std::nullopt;
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    // Blocked before any thread starts, so every thread inherits the mask and only the waiter below takes them:
    // a busy or stuck io thread cannot hold up the end.
    sigset_t endSignals;
    sigemptyset(&endSignals);
    sigaddset(&endSignals, SIGINT);
    sigaddset(&endSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &endSignals, nullptr);

    std::string deploymentFile;
    unsigned short port = 0;
    ServeLimits limits;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--deployment" && i + 1 < argc) {
            deploymentFile = argv[++i];
        } else if (arg == "--port" && i + 1 < argc) {
            const auto n = parseNumber(argv[++i], 65535);
            if (!n) return usage();
            port = static_cast<unsigned short>(*n);
        } else if ((arg == "--idle-limit-ms" || arg == "--header-limit-ms" || arg == "--body-limit-ms") && i + 1 < argc) {
            const auto n = parseNumber(argv[++i], 24L * 3600 * 1000);
            if (!n || *n == 0) return usage();
            const std::chrono::milliseconds limit(*n);
            (arg == "--idle-limit-ms" ? limits.phases.idle : arg == "--header-limit-ms" ? limits.phases.head
                                                                                      : limits.phases.body) = limit;
        } else if (arg == "--max-connections" && i + 1 < argc) {
            const auto n = parseNumber(argv[++i], 1 << 20);
            if (!n || *n == 0) return usage();
            limits.maxConnections = static_cast<std::size_t>(*n);
        } else {
            return usage();
        }
    }
    // Ends the process at once, whatever the io thread is doing; every line printed was flushed already. The
    // process only ever ends through endProcess, so this thread is never joined.
    std::thread signalWaiter([endSignals] {
        int signal = 0;
        while (sigwait(&endSignals, &signal) != 0) {
        }
        std::_Exit(0);
    });

    if (sodium_init() < 0) {
        std::fprintf(stderr, "devhost: cannot initialise the random generator\n");
        endProcess(1);
    }

    loadDeployment(deploymentFile);
    loadConfig();
    loadPlaylists();
    sweepLeftoverFiles();
    (void)startStreamRelay();
    startSourceMonitor();

    try {
        asio::io_context io(1);
        Server server(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), randomToken(), limits);
        server.accept();
        std::printf("devhost: http://127.0.0.1:%u/?token=%s\n", server.port(), server.token().c_str());
        std::fflush(stdout);
        io.run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "devhost: %s\n", e.what());
        endProcess(1);
    }
    endProcess(0);
}
