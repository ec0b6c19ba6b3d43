// The development host: the app's host (stores, relay, monitor, runner, the bindings) run by the same
// runHost as the app, on a second implementation of the shell interface: HTTP on 127.0.0.1 instead of a
// window. It serves the built-in page to a browser with a prelude that installs the bindings as
// promise-returning functions that POST to /call; the scripts the host evaluates (deliveries) travel as
// server-sent events from /events and are carried out by the prelude as the window would evaluate them.
// Every connection, the event streams and the simulated window live on the io thread, which plays the window
// thread. Connections are timed and capped by a ConnectionTable as the relay's are; a request to end (SIGINT
// and SIGTERM, or Ctrl+C and Ctrl+Break on Windows) ends the loop, so the host is stopped and main returns.
#include <utility>  // before Asio, whose headers use std::exchange without including it

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "connectiontable.h"
#include "fileutil.h"
#include "devhostsystem.h"
#include "host.h"
#include "json.h"
#include "pagepolicy.h"
#include "resources.h"
#include "text.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

std::string_view sv(beast::string_view v) { return std::string_view(v.data(), v.size()); }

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
    // Ends the loop once the answer has been written (see Connection::respond).
    void close() override { closeRequested = true; }
    void openURL(const std::string& address) override {
        std::printf("open-url: %s\n", address.c_str());
        std::fflush(stdout);
    }

    bool closeRequested = false;

private:
    bool maximized_ = false;
};

// The desktop's media controls, simulated: each report of the page's player is printed as one
// "media-state: JSON" line, and commands come from POST /media. Io thread only.
class SimulatedMedia final : public MediaSession {
public:
    void setCommandSender(std::function<void(const std::string& commandJSON)> send) override {
        send_ = std::move(send);
    }
    void stateChanged(const MediaState& state) override {
        JsonRecord j = JsonRecord::object();
        j["track"] = state.hasTrack ? JsonRecord(state.trackId) : JsonRecord(nullptr);
        j["title"] = state.title;
        j["artist"] = state.artist;
        j["playing"] = state.playing;
        j["stopped"] = state.stopped;
        j["position"] = state.positionS;
        j["duration"] = state.durationS;
        j["volume"] = state.volume;
        j["muted"] = state.muted;
        j["repeat"] = state.repeat;
        j["shuffle"] = state.shuffle;
        j["canNext"] = state.canNext;
        j["canPrevious"] = state.canPrevious;
        j["seeked"] = state.seeked;
        std::printf("media-state: %s\n", jsonCompact(j).c_str());
        std::fflush(stdout);
    }
    void send(const std::string& commandJSON) {
        if (send_) send_(commandJSON);
    }

private:
    std::function<void(const std::string&)> send_;
};

// The prelude: the bound functions with the window's semantics, and the event stream of deliveries.
std::string prelude(const std::string& token, const std::vector<std::string>& bound) {
    std::string names;
    for (const std::string& name : bound) {
        if (!names.empty()) names += ",";
        names += jsonStringLiteral(name);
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
    if (args && args.length === 2) window.__deliver(args[0], args[1]);
    if (args && args.length === 3 && args[2] === "progress") window.__deliver(args[0], args[1], args[2]);
    // A command of the desktop's media controls: one JSON string literal, the command's text.
    var command = /^window\.__mediaCommand\(([\s\S]*)\);$/.exec(e.data);
    var text;
    try { text = command && JSON.parse(command[1]); } catch (err) { text = null; }
    if (typeof text === "string" && typeof window.__mediaCommand === "function") window.__mediaCommand(text);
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
ServedPage pageWithPrelude(std::string_view page, const std::string& token, const std::vector<std::string>& names) {
    const std::string script = prelude(token, names);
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
    ConnectionTable::Limits phases;  // idle 30 s; head and /call body 15 s each; an unread answer 60 s
    std::size_t maxConnections = 256;
    std::size_t maxCallBody = 4 * 1024 * 1024;
    // Event streams open at once for the run's token (at most a quarter of the connections): a newer page
    // takes the place of the oldest, so pages that never close cannot hold every connection.
    std::size_t maxEventStreams = 16;
    // Bytes of events waiting for a page that does not read them, past which its stream is closed.
    std::size_t maxEventBacklog = 64 * 1024 * 1024;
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
    bool open() const { return open_; }

private:
    void read();
    void readHeader();
    void onHeader(beast::error_code ec);
    void refuse(http::status status, const char* message);
    void linger();
    void drain();
    void handle(http::request<http::string_body> request);
    void respond(http::response<http::string_body> response, bool endAfter = false);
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
    std::size_t outboxBytes_ = 0;
    bool writing_ = false;
    bool open_ = true;
};

// The shell over HTTP: bind registers a function for /call, dispatch posts to the io thread, evaluate sends
// the script to the event stream of the page it is for, loadHTML sets the page served (with the prelude and
// the widened policy), run runs the io loop, destroy stops it.
class Server final : public WebViewShell {
public:
    Server(tcp::endpoint endpoint, std::string token, const ServeLimits& limits)
        : acceptor_(io_, endpoint), token_(std::move(token)), limits_(limits), table_(limits.phases) {
        port_ = acceptor_.local_endpoint().port();
        keepSocketFromChildren(static_cast<std::uintptr_t>(acceptor_.native_handle()));
        // A quarter of the descriptors at most: the relay in this process may take half.
        limits_.maxConnections = ConnectionTable::capForDescriptors(limits_.maxConnections, 4);
        limits_.maxEventStreams = std::max<std::size_t>(1, std::min(limits_.maxEventStreams, limits_.maxConnections / 4));
        table_.setWakeUp([this](ConnectionTable::Clock::time_point at) {
            sweep_.expires_at(at);
            sweep_.async_wait([this](beast::error_code ec) {
                if (!ec) table_.expireDue(ConnectionTable::Clock::now());
            });
        });
    }

    // ---- the shell interface ----

    void* nativeHandle() override { return nullptr; }
    void* webViewHandle() override { return nullptr; }

    Result<void> bind(const std::string& name, BindingHandler handler) override {
        if (bindings_.count(name)) return Error{"binding already exists: " + name};
        bindings_.emplace(name, std::move(handler));
        names_.push_back(name);
        return ok();
    }

    void dispatch(std::function<void()> fn) override { asio::post(io_, std::move(fn)); }

    // A delivery goes to the page that made the call it answers (the latest to use its request id); other
    // scripts, and deliveries for calls no page is known to have made, go to every page.
    void evaluate(const std::string& script) override {
        std::string session;
        if (auto reqID = deliveryRequestID(script)) {
            if (auto it = callers_.find(*reqID); it != callers_.end()) {
                session = it->second;
                // A final payload is the last for its request.
                if (!script.ends_with(",\"progress\");")) callers_.erase(it);
            }
        }
        publish(session, script);
    }

    void loadHTML(const std::string& html) override {
        ServedPage served = pageWithPrelude(html, token_, names_);
        page_ = std::move(served.html);
        policy_ = std::move(served.policy);
    }

    void run() override {
        accept();
        std::printf("devhost: http://127.0.0.1:%u/?token=%s\n", port_, token_.c_str());
        std::fflush(stdout);
        try {
            io_.run();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "devhost: %s\n", e.what());
            failed_ = true;
        }
    }

    // Closes the listener and every connection, event streams included, and ends the loop.
    void destroy() override {
        beast::error_code ignored;
        acceptor_.close(ignored);
        retry_.cancel();
        table_.setWakeUp(nullptr);
        sweep_.cancel();
        table_.expireAll();
        io_.stop();
    }

    // ---- for the connections ----

    bool failed() const { return failed_; }
    const std::string& token() const { return token_; }
    const std::string& page() const { return page_; }
    const std::string& policy() const { return policy_; }
    SimulatedWindow& window() { return window_; }
    SimulatedMedia& media() { return media_; }

    ConnectionTable& table() { return table_; }
    const ServeLimits& limits() const { return limits_; }

    bool hostAllowed(std::string_view host) const {
        const std::string port = std::to_string(port_);
        return host == "127.0.0.1:" + port || host == "localhost:" + port;
    }

    // Answers one call of the page `session` ("" for calls that named none); io thread. A call that started
    // an asynchronous job (answered "ok", its request id first) is remembered, so that its deliveries find
    // the page that asked.
    JsonRecord call(const std::string& session, const std::string& name, const JsonValue* args) {
        JsonRecord reply = JsonRecord::object();
        auto it = bindings_.find(name);
        if (it == bindings_.end()) {
            reply["rejected"] = "function not found";
            return reply;
        }
        auto result = it->second(args ? args->dump() : std::string("[]"));
        if (!result) {
            reply["rejected"] = result.error().message;
            return reply;
        }
        if (*result == "\"ok\"" && args && args->is_array() && !args->empty() && (*args)[0].is_string()) {
            callers_[(*args)[0].get<std::string>()] = session;
        }
        reply["result"] = JsonRecord::parse(*result);
        return reply;
    }

    // Files a new event stream; at the cap the oldest one still open is closed.
    void addStream(const std::string& session, const std::shared_ptr<Connection>& c) {
        std::erase_if(streamOrder_, [](const std::weak_ptr<Connection>& w) {
            const auto held = w.lock();
            return !held || !held->open();
        });
        while (streamOrder_.size() >= limits_.maxEventStreams) {
            if (auto oldest = streamOrder_.front().lock()) oldest->closeStream();
            streamOrder_.pop_front();
        }
        streamOrder_.push_back(c);
        streams_[session].push_back(c);
    }

private:
    void accept() {
        acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
            if (ec == asio::error::operation_aborted) return;
            if (ec) {
                // Out of descriptors: closing the longest-idle connection gives one back, so try again at once;
                // with none to close (or after any other error) wait briefly rather than spin.
                const int err = ec.value();
                const bool outOfDescriptors = err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
                if (outOfDescriptors && table_.shed(true)) return accept();
                retry_.expires_after(std::chrono::milliseconds(50));
                retry_.async_wait([this](beast::error_code waitError) {
                    if (!waitError) accept();
                });
                return;
            }
            keepSocketFromChildren(static_cast<std::uintptr_t>(socket.native_handle()));
            // At the cap the connection that has stalled longest makes room (an event stream never does); with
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

    // The request id a delivery script is for: the text of its first argument.
    static std::optional<std::string> deliveryRequestID(std::string_view script) {
        constexpr std::string_view kCall = "window.__deliver(";
        if (!script.starts_with(kCall) || script.size() <= kCall.size() || script[kCall.size()] != '"') {
            return std::nullopt;
        }
        for (std::size_t i = kCall.size() + 1; i < script.size(); ++i) {
            if (script[i] == '\\') {
                ++i;
            } else if (script[i] == '"') {
                auto literal = jsonParse(script.substr(kCall.size(), i + 1 - kCall.size()));
                if (!literal || !literal->is_string()) return std::nullopt;
                return literal->get<std::string>();
            }
        }
        return std::nullopt;
    }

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

    asio::io_context io_{1};
    tcp::acceptor acceptor_;
    asio::steady_timer retry_{io_};  // the listener's pause after an error
    asio::steady_timer sweep_{io_};  // the next moment a connection's limit passes
    std::string token_;
    ServeLimits limits_;
    ConnectionTable table_;
    unsigned short port_ = 0;
    std::string page_;
    std::string policy_;
    bool failed_ = false;  // the loop ended on an error
    SimulatedWindow window_;
    SimulatedMedia media_;
    std::map<std::string, BindingHandler> bindings_;
    std::vector<std::string> names_;  // in the order bound
    std::map<std::string, std::string> callers_;  // request id -> the page session that started it
    std::map<std::string, std::vector<std::weak_ptr<Connection>>> streams_;  // by page session
    std::deque<std::weak_ptr<Connection>> streamOrder_;  // every event stream, oldest first
};

void Connection::start() {
    // The first request's head is timed from the accept.
    server_.table().enter(*this, ConnectionTable::Phase::Head);
    readHeader();
}

void Connection::closeStream() {
    open_ = false;  // the frame being written stays in the outbox until its write ends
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

// Only POST /call (and /media) has a body to read, under its own time and size limits; a body on any other request is
// never read, and its connection closes after the answer.
void Connection::onHeader(beast::error_code ec) {
    if (ec == http::error::body_limit) return refuse(http::status::payload_too_large, "request body too large\n");
    if (ec == http::error::header_limit) {
        return refuse(http::status::request_header_fields_too_large, "request header fields too large\n");
    }
    if (ec) return closeStream();
    const auto& head = parser_->get();
    const std::string_view target = sv(head.target());
    const std::string_view route = target.substr(0, target.find('?'));
    const bool isCall = head.method() == http::verb::post && (route == "/call" || route == "/media");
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
    // A POST carrying the run's token; anything else is answered here (405 or 403) and false returned.
    auto authorisedPost = [&]() {
        if (request.method() != http::verb::post) {
            auto refused = answer(http::status::method_not_allowed, "method not allowed\n");
            refused.set(http::field::allow, "POST");
            respond(std::move(refused));
            return false;
        }
        const std::string_view auth = sv(request[http::field::authorization]);
        const std::string prefix = "Bearer ";
        if (!auth.starts_with(prefix) || !sameSecret(std::string(auth.substr(prefix.size())), server_.token())) {
            respond(answer(http::status::forbidden, "forbidden\n"));
            return false;
        }
        return true;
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
        if (!authorisedPost()) return;
        auto body = jsonParse(request.body());
        const JsonValue* name = body ? jsonMember(*body, "name") : nullptr;
        const JsonValue* args = body ? jsonMember(*body, "args") : nullptr;
        const JsonValue* session = body ? jsonMember(*body, "session") : nullptr;
        if (!name || !name->is_string() || (session && !session->is_string())) {
            respond(answer(http::status::bad_request, "expected {\"name\": NAME, \"args\": [...]}\n"));
            return;
        }
        const std::string sessionName = session ? session->get<std::string>() : std::string();
        const JsonRecord reply = server_.call(sessionName, name->get<std::string>(), args);
        const bool endAfter = server_.window().closeRequested;
        respond(answer(http::status::ok, jsonCompact(reply), "application/json"), endAfter);
        return;
    }
    if (path == "/media") {
        // A command as the desktop's media controls would send it, for tests: {"cmd": ...} as JSON.
        if (!authorisedPost()) return;
        auto body = jsonParse(request.body());
        const JsonValue* cmd = body && body->is_object() ? jsonMember(*body, "cmd") : nullptr;
        if (!cmd || !cmd->is_string()) {
            respond(answer(http::status::bad_request, "expected {\"cmd\": NAME, ...}\n"));
            return;
        }
        server_.media().send(body->dump());
        respond(answer(http::status::ok, "ok\n"));
        return;
    }
    respond(answer(http::status::not_found, "not found\n"));
}

void Connection::respond(http::response<http::string_body> response, bool endAfter) {
    if (bodyUnread_) keepAlive_ = false;
    response.keep_alive(keepAlive_ && !endAfter);
    response.prepare_payload();
    auto held = std::make_shared<http::response<http::string_body>>(std::move(response));
    http::async_write(stream_, *held, [self = shared_from_this(), held, endAfter](beast::error_code ec, std::size_t) {
        if (endAfter) return self->server_.destroy();
        if (ec) return self->closeStream();
        if (!self->keepAlive_) return self->linger();
        self->read();
    });
}

void Connection::startEvents(const std::string& session) {
    // The page's lifeline: no time limit, and never given up for a newer connection (only, at the cap of event
    // streams, for a newer page's stream).
    server_.table().enter(*this, ConnectionTable::Phase::Stream);
    std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
        "Connection: keep-alive\r\nX-Accel-Buffering: no\r\n\r\n: stream open\n\n";
    outboxBytes_ += head.size();
    outbox_.push_back(std::move(head));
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
    if (!open_) return;
    std::string frame;
    std::size_t start = 0;
    while (true) {
        const auto nl = script.find('\n', start);
        frame += "data: " + script.substr(start, nl == std::string::npos ? std::string::npos : nl - start) + "\n";
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    frame += "\n";
    outboxBytes_ += frame.size();
    if (outboxBytes_ > server_.limits().maxEventBacklog) return closeStream();
    outbox_.push_back(std::move(frame));
    writeNextEvent();
}

void Connection::writeNextEvent() {
    if (writing_ || outbox_.empty()) return;
    writing_ = true;
    asio::async_write(stream_.socket(), asio::buffer(outbox_.front()),
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                          self->writing_ = false;
                          if (ec || self->outbox_.empty()) {
                              self->outbox_.clear();
                              self->outboxBytes_ = 0;
                              return;
                          }
                          self->outboxBytes_ -= self->outbox_.front().size();
                          self->outbox_.pop_front();
                          self->writeNextEvent();
                      });
}

int usage() {
    std::fprintf(stderr,
                 "usage: tesmar-devhost [--deployment FILE] [--port N] [--idle-limit-ms N] [--header-limit-ms N]\n"
                 "                      [--body-limit-ms N] [--send-limit-ms N] [--max-connections N]\n");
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
    // Before any thread starts, so one that comes while the host starts waits for it.
    holdEndRequests();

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
        } else if ((arg == "--idle-limit-ms" || arg == "--header-limit-ms" || arg == "--body-limit-ms" ||
                    arg == "--send-limit-ms") && i + 1 < argc) {
            const auto n = parseNumber(argv[++i], 24L * 3600 * 1000);
            if (!n || *n == 0) return usage();
            const std::chrono::milliseconds limit(*n);
            (arg == "--idle-limit-ms"     ? limits.phases.idle
             : arg == "--header-limit-ms" ? limits.phases.head
             : arg == "--body-limit-ms"   ? limits.phases.body
                                          : limits.phases.busy) = limit;
        } else if (arg == "--max-connections" && i + 1 < argc) {
            const auto n = parseNumber(argv[++i], 1 << 20);
            if (!n || *n == 0) return usage();
            limits.maxConnections = static_cast<std::size_t>(*n);
        } else {
            return usage();
        }
    }

    HostOptions options;
    options.deploymentFile = deploymentFile;
    Host host(options);
    std::unique_ptr<Server> server;
    try {
        server = std::make_unique<Server>(tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), randomToken(),
                                          limits);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "devhost: %s\n", e.what());
        return 1;
    }
    // A request to end ends the loop as the window's close button would; the host then stops as after any close.
    EndRequestWaiter waiter([&server] { server->dispatch([&server] { server->destroy(); }); });
    const int status = runHost(host, *server, server->window(), std::string(builtinPage()), &server->media());
    return server->failed() ? 1 : status;
}
