// The development host: the same host as the app (stores, relay, monitor, the 19 bindings) without a window,
// serving the built-in page to a browser on 127.0.0.1. A prelude in the page installs the bindings as
// promise-returning functions that POST to /call; deliveries travel as server-sent events from /events and
// are evaluated by the prelude as the window would evaluate them. Every connection, the event streams and
// the simulated window live on the io thread, which plays the window thread.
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
#include <string>
#include <vector>

#include "bridge.h"
#include "config.h"
#include "deployment.h"
#include "downloads.h"
#include "json.h"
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

// The view borrows the characters of the message it came from, so it must not outlive that
// request.
std::string_view sv(beast::string_view v) { return std::string_view(v.data(), v.size()); }

// _Exit runs no destructors or atexit handlers and waits for no thread, so buffered stdio output
// has to be flushed by hand first.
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
    // Prints the address instead of opening it, and flushes at once so that a program reading this
    // output through a pipe sees the line without delay.
    void openURL(const std::string& address) override {
        std::printf("open-url: %s\n", address.c_str());
        std::fflush(stdout);
    }

    // Set while a binding runs and read by Connection::handle right after the call. Nothing sets
    // it back, since the process ends once that answer has been written.
    bool closeRequested = false;

private:
    bool maximized_ = false;
};

// 16 random bytes become 32 hex digits, high half first: 0x4f gives "4f". Hex needs no escaping in
// the URL that main prints. sodium_init must have succeeded before this runs.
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

// The sizes are compared first because sodium_memcmp reads token.size() bytes from both sides. Its
// running time does not depend on where the contents differ.
bool sameSecret(const std::string& given, const std::string& token) {
    return given.size() == token.size() && sodium_memcmp(given.data(), token.data(), token.size()) == 0;
}

// The prelude: the 19 bindings with the window's semantics, and the event stream of deliveries.
std::string prelude(const std::string& token) {
    std::string names;
    // A throwaway window and a delivery function that does nothing are enough here: the table is
    // built for its names and no binding is invoked.
    SimulatedWindow window;
    for (const Binding& b : bridgeBindings([](const std::string&, const std::string&) {}, window)) {
        if (!names.empty()) names += ",";
        names += jsonStringLiteral(b.name);
    }
    // The raw string is closed twice to splice in the token and the list of names, both as JSON
    // string literals, which are also valid JavaScript. The "ready" promise resolves on a stream
    // error too, so calls go ahead instead of hanging when /events cannot be opened.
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
  // literals. The page's policy allows no eval, so the literals are read as the JSON they are.
  events.onmessage = function (e) {
    var call = /^window\.__deliver\(([\s\S]*)\);$/.exec(e.data);
    var args;
    try { args = call && JSON.parse("[" + call[1] + "]"); } catch (err) { args = null; }
    if (args && args.length === 2) window.__deliver(args[0], args[1]);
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

// Both members come from the same prelude text: the policy carries the hash of the script inside
// the html, so one cannot be changed without the other.
struct ServedPage {
    std::string html;
    std::string policy;  // also sent as the page's Content-Security-Policy header
};

// The page with the prelude as the first script of its head, right after the page's policy, which is
// widened by just what the prelude needs: its own hash and connections to this host for /call and /events.
ServedPage pageWithPrelude(std::string_view page, const std::string& token) {
    // Built once, then both hashed and inserted. The hash must match what stands between the
    // script tags byte for byte, which is why the line feed added at the insertion follows the
    // closing tag.
    const std::string script = prelude(token);
    ServedPage served{std::string(page), ""};
    std::string& html = served.html;
    // Lowercasing byte by byte keeps the length, so offsets found in this copy are valid in html
    // as well. The cast to unsigned char is needed because tolower is undefined for negative
    // values.
    std::string lower = html;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The insertion point, in order of preference: after the head's opening tag, after the
    // doctype, or the very start. In "<html><head><title>" the head begins at 6 and its '>' is at
    // 11, so the script goes in at 12.
    std::size_t at = 0;
    if (auto head = lower.find("<head"); head != std::string::npos) {
        if (auto close = lower.find('>', head); close != std::string::npos) at = close + 1;
    } else if (lower.rfind("<!doctype", 0) == 0) {
        // Without a head the script still has to follow the doctype, because a browser that meets
        // markup before it falls back to quirks mode.
        if (auto close = lower.find('>'); close != std::string::npos) at = close + 1;
    }
    const auto meta = findPagePolicy(html);
    served.policy = widenPolicy(meta ? std::string_view(html).substr(meta->begin, meta->end - meta->begin) : "",
                                cspScriptHash(script), "'self'");
    if (meta) {
        // The replacement can change the text's length, so the end of the meta tag is searched for
        // again in the new text, starting from meta->begin, which has not moved. The insertion
        // point is only ever moved forward, past the policy.
        html.replace(meta->begin, meta->end - meta->begin, served.policy);
        if (auto close = html.find('>', meta->begin); close != std::string::npos && close + 1 > at) at = close + 1;
    }
    html.insert(at, "<script>" + script + "</script>\n");
    return served;
}

class Server;

// One client connection. It loops through read, handle, respond and read again, handling one
// request at a time, until it closes or a GET of /events turns it into an event stream for good.
// The handlers of pending operations hold the shared_ptr that keeps it alive; the server itself
// holds only weak ones.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket socket, Server& server) : stream_(std::move(socket)), server_(server) {}
    void start() { read(); }
    // Queues one server-sent event; only for connections that became event streams.
    void sendEvent(const std::string& script);
    // Shutting down makes operations still pending on the socket complete, which releases their
    // hold on this object. An error is ignored because the peer may already be gone.
    void closeStream() {
        beast::error_code ec;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    }

private:
    void read();
    void handle(http::request<http::string_body> request);
    void respond(http::response<http::string_body> response, bool exitAfter = false);
    void startEvents(const std::string& session);
    void writeNextEvent();

    beast::tcp_stream stream_;
    // A member rather than a local, because a read may take in bytes beyond the current request;
    // they stay here for the next one.
    beast::flat_buffer buffer_;
    std::unique_ptr<http::request_parser<http::string_body>> parser_;
    Server& server_;
    // What the latest request asked for; respond() uses it to choose between another read and
    // closing.
    bool keepAlive_ = true;
    std::deque<std::string> outbox_;  // event stream only: frames waiting to be written
    // True while a write of the front frame is in flight. Two overlapping writes on one socket
    // could mix their bytes.
    bool writing_ = false;
};

// Owns the listening socket, the finished page with its policy, the simulated window and the
// register of event streams. The streams have no lock: they are touched on the io thread alone,
// and deliveries from other threads are posted there.
class Server {
public:
    Server(asio::io_context& io, tcp::endpoint endpoint, std::string token)
        : io_(io), acceptor_(io, endpoint), token_(std::move(token)) {
        // Read back from the socket because port 0 lets the system choose; hostAllowed and the
        // printed address need the real number.
        port_ = acceptor_.local_endpoint().port();
        ServedPage served = pageWithPrelude(builtinPage(), token_);
        page_ = std::move(served.html);
        policy_ = std::move(served.policy);
    }

    unsigned short port() const { return port_; }
    const std::string& token() const { return token_; }
    const std::string& page() const { return page_; }
    const std::string& policy() const { return policy_; }
    SimulatedWindow& window() { return window_; }

    // Arms itself again after every completion, failed or not, so an accept is always pending and
    // io.run() does not run out of work.
    void accept() {
        acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
            if (!ec) std::make_shared<Connection>(std::move(socket), *this)->start();
            accept();
        });
    }

    bool hostAllowed(std::string_view host) const {
        const std::string port = std::to_string(port_);
        return host == "127.0.0.1:" + port || host == "localhost:" + port;
    }

    // The delivery function of calls made by the page `session` ("" for calls that named none, whose
    // deliveries go to every stream). Any thread.
    DeliverFunc deliverTo(const std::string& session) {
        // The session is captured by value because the function may be called long after the
        // request is gone. The script is built on the caller's thread; only the publishing moves
        // to the io thread.
        return [this, session](const std::string& reqID, const std::string& payload) {
            const std::string script = bridgeDeliveryScript(reqID, payload);
            asio::post(io_, [this, session, script] { publish(session, script); });
        };
    }

    // A session can have several entries: an EventSource that reconnects uses the same URL, and so
    // the same session, while its earlier connection may still be listed.
    void addStream(const std::string& session, const std::shared_ptr<Connection>& c) {
        streams_[session].push_back(c);
    }

private:
    // Entries whose connection is gone are dropped along the way; erase returns the next position,
    // so the iterator advances by hand only past live ones. A script for a session with no live
    // stream is not kept for later.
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
    std::string token_;
    unsigned short port_ = 0;
    std::string page_;
    std::string policy_;
    SimulatedWindow window_;
    std::map<std::string, std::vector<std::weak_ptr<Connection>>> streams_;  // by page session
};

void Connection::read() {
    // A Beast parser handles a single message, so every request gets a new one. It is a member
    // because it must outlive the asynchronous read.
    parser_ = std::make_unique<http::request_parser<http::string_body>>();
    parser_->header_limit(16 * 1024);
    parser_->body_limit(4 * 1024 * 1024);
    // The limit covers waiting for a request as well as receiving it, so a kept-alive connection
    // that stays idle for 30 seconds is closed. Exceeding a size limit also ends the read with an
    // error, and the client gets no answer.
    stream_.expires_after(std::chrono::seconds(30));
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        if (ec) {
            self->closeStream();
            return;
        }
        self->handle(self->parser_->release());
    });
}

void Connection::handle(http::request<http::string_body> request) {
    keepAlive_ = request.keep_alive();
    // Builds an answer in the request's HTTP version. It is marked no-store because the page
    // carries the token.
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
    // The views below point into the request, which lives until this method returns.
    // "/events?token=ab&session=x" splits into path "/events" and query "token=ab&session=x";
    // without a '?' the whole target is the path.
    const std::string_view target = sv(request.target());
    const auto q = target.find('?');
    const std::string_view path = target.substr(0, q);
    const std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);

    if (path == "/" || path == "/events") {
        if (request.method() != http::verb::get) {
            respond(answer(http::status::method_not_allowed, "method not allowed\n"));
            return;
        }
        // These two routes take the token from the query because neither a page navigation nor an
        // EventSource can set an Authorization header. /call is reached by fetch, which can.
        if (!sameSecret(firstQueryValue(query, "token"), server_.token())) {
            respond(answer(http::status::forbidden, "forbidden\n"));
            return;
        }
        if (path == "/") {
            auto page = answer(http::status::ok, server_.page(), "text/html; charset=utf-8");
            // A browser enforces this header and the page's own meta policy together, so both must
            // carry the widened text or the prelude would be blocked.
            page.set("Content-Security-Policy", server_.policy());
            respond(std::move(page));
        } else {
            // No respond() here: the connection leaves the request loop and writes its own header.
            startEvents(firstQueryValue(query, "session"));
        }
        return;
    }
    if (path == "/call") {
        if (request.method() != http::verb::post) {
            respond(answer(http::status::method_not_allowed, "method not allowed\n"));
            return;
        }
        const std::string_view auth = sv(request[http::field::authorization]);
        const std::string prefix = "Bearer ";
        // The prefix is tested first, so the substr cannot start past the end; a missing header
        // reads as an empty view and fails here.
        if (!auth.starts_with(prefix) || !sameSecret(std::string(auth.substr(prefix.size())), server_.token())) {
            respond(answer(http::status::forbidden, "forbidden\n"));
            return;
        }
        auto body = jsonParse(request.body());
        const JsonValue* name = body ? jsonMember(*body, "name") : nullptr;
        const JsonValue* args = body ? jsonMember(*body, "args") : nullptr;
        const JsonValue* session = body ? jsonMember(*body, "session") : nullptr;
        // A body that does not parse leaves all three pointers null and is refused here too.
        // Missing args are allowed and become an empty list.
        if (!name || !name->is_string() || (session && !session->is_string())) {
            respond(answer(http::status::bad_request, "expected {\"name\": NAME, \"args\": [...]}\n"));
            return;
        }
        const std::string sessionName = session ? session->get<std::string>() : std::string();
        // Built per call, so the asynchronous bindings deliver to the page that asked.
        const auto table = bridgeBindings(server_.deliverTo(sessionName), server_.window());
        JsonRecord reply = JsonRecord::object();
        bool found = false;
        for (const Binding& binding : table) {
            if (binding.name != name->get<std::string>()) continue;
            found = true;
            // Arguments and results cross as JSON text. The result is parsed again so that it is
            // embedded as a value: the text [1,2] gives {"result":[1,2]}, not a quoted string. A
            // failed call is still answered with status 200, and the prelude tells it apart by the
            // "rejected" key.
            auto result = bridgeInvoke(binding, args ? args->dump() : std::string("[]"));
            if (result) {
                reply["result"] = JsonRecord::parse(*result);
            } else {
                reply["rejected"] = result.error().message;
            }
        }
        if (!found) reply["rejected"] = "function not found";
        // Has to be read after the binding has run, since the call just made may be the one that
        // closes the window.
        const bool exitAfter = server_.window().closeRequested;
        respond(answer(http::status::ok, jsonCompact(reply), "application/json"), exitAfter);
        return;
    }
    respond(answer(http::status::not_found, "not found\n"));
}

void Connection::respond(http::response<http::string_body> response, bool exitAfter) {
    response.keep_alive(keepAlive_ && !exitAfter);
    // Sets the Content-Length from the body, so the body must be complete by now.
    response.prepare_payload();
    // async_write keeps only a reference to the message, so the handler shares its ownership until
    // the write has finished.
    auto held = std::make_shared<http::response<http::string_body>>(std::move(response));
    http::async_write(stream_, *held, [self = shared_from_this(), held, exitAfter](beast::error_code ec, std::size_t) {
        // Comes before the error check, so the process ends even when the client has gone before
        // taking the answer.
        if (exitAfter) endProcess(0);
        if (ec || !self->keepAlive_) {
            self->closeStream();
            return;
        }
        self->read();
    });
}

void Connection::startEvents(const std::string& session) {
    // An event stream may stay silent for any length of time, so the 30-second limit set by read()
    // has to be lifted.
    stream_.expires_never();
    // Written by hand because the answer has no length and no end. It is queued before the stream
    // is registered, so no event can precede it. The line starting with a colon is a comment that
    // the EventSource ignores.
    outbox_.push_back(
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-store\r\n"
        "Connection: keep-alive\r\nX-Accel-Buffering: no\r\n\r\n: stream open\n\n");
    server_.addStream(session, shared_from_this());
    writeNextEvent();
    // Notice the browser leaving: any read on this connection ends (with an error) when it closes.
    auto sink = std::make_shared<std::array<char, 256>>();
    // This pending read also keeps the connection alive between events, when no write holds it.
    // The handler owns the sink because the read writes into it.
    stream_.socket().async_read_some(asio::buffer(*sink), [self = shared_from_this(), sink](beast::error_code ec,
                                                                                            std::size_t) {
        if (ec) self->closeStream();
    });
}

// The script "a", line feed, "b" becomes the lines "data: a" and "data: b" followed by an empty
// line, which ends the event.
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

// Starts a write unless one is running, whose completion calls this again, so frames leave in the
// order they were queued. The front frame stays in place until its write completes, and push_back
// on a deque does not move it, so the buffer remains valid.
void Connection::writeNextEvent() {
    if (writing_ || outbox_.empty()) return;
    writing_ = true;
    asio::async_write(stream_.socket(), asio::buffer(outbox_.front()),
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                          self->writing_ = false;
                          self->outbox_.pop_front();
                          if (ec) {
                              // After a failed write the client cannot receive the rest, so the
                              // waiting frames are dropped.
                              self->outbox_.clear();
                              return;
                          }
                          self->writeNextEvent();
                      });
}

int usage() {
    std::fprintf(stderr, "usage: tesmar-devhost [--deployment FILE] [--port N]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string deploymentFile;
    unsigned short port = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option given last, without a value, fails this test and ends in the usage message.
        if ((arg == "--deployment" || arg == "--port") && i + 1 < argc) {
            const std::string value = argv[++i];
            if (arg == "--deployment") {
                deploymentFile = value;
            } else {
                char* end = nullptr;
                const long n = std::strtol(value.c_str(), &end, 10);
                // strtol stops at the first character it cannot use, so "80x" is caught by the end
                // check. An empty value would otherwise read as 0, and 70000 is out of range. 0
                // itself is allowed and lets the system pick a port.
                if (value.empty() || *end != '\0' || n < 0 || n > 65535) return usage();
                port = static_cast<unsigned short>(n);
            }
        } else {
            return usage();
        }
    }
    // Must come before randomToken. A negative result alone means failure; 1 means the library was
    // already initialised.
    if (sodium_init() < 0) {
        std::fprintf(stderr, "devhost: cannot initialise the random generator\n");
        return 1;
    }

    loadDeployment(deploymentFile);
    loadConfig();
    loadPlaylists();
    sweepLeftoverFiles();
    (void)startStreamRelay();
    startSourceMonitor();

    try {
        asio::io_context io(1);
        // Binding happens in the constructor and throws when the port is taken, which ends in the
        // handler below with status 1.
        Server server(io, tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), port), randomToken());
        server.accept();
        asio::signal_set signals(io, SIGINT, SIGTERM);
        signals.async_wait([](beast::error_code, int) { endProcess(0); });
        // The page answers only with the token in its query, so the full address is printed, and
        // flushed in case stdout is a pipe.
        std::printf("devhost: http://127.0.0.1:%u/?token=%s\n", server.port(), server.token().c_str());
        std::fflush(stdout);
        io.run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "devhost: %s\n", e.what());
        endProcess(1);
    }
    endProcess(0);
}
