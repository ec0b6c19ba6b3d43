// Scriptable HTTP/1.1 server for tests: one thread per connection, Beast's parser for requests and
// hand-written response bytes so that answers can be delayed, trickled or cut off on purpose.
//
// Each connection's reads and writes are asynchronous operations that its own thread runs to their end on a
// context of the connection's own, so that stopping the server can close the socket from inside that run. A
// blocking call could not be woken portably: shutdown() from another thread ends a blocked receive on Linux,
// but not under Wine (it refuses later receives and leaves the waiting one waiting), where a connection the
// client keeps alive (the transport's pool outlives the server) would hold the thread, and the server's
// destructor, forever.
#include "fakeserver.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <set>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

std::string FakeRequest::header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
}

FakeResponse FakeResponse::text(int status, std::string body, std::string contentType) {
    FakeResponse r;
    r.status = status;
    r.body = std::move(body);
    r.headers.emplace_back("Content-Type", std::move(contentType));
    return r;
}

FakeResponse FakeResponse::json(std::string body, int status) {
    return text(status, std::move(body), "application/json");
}

FakeResponse FakeResponse::redirect(std::string location, int status) {
    FakeResponse r;
    r.status = status;
    r.headers.emplace_back("Location", std::move(location));
    return r;
}

namespace {

// Named by the thread that starts them, before it goes on: tests that count the threads of the code under
// test tell these apart by their name.
void nameThread(std::thread& thread) { pthread_setname_np(thread.native_handle(), kFakeServerThreadName); }

// One accepted connection: its socket lives on a context of its own, run only by the connection's thread.
struct Connection {
    asio::io_context ioc;
    tcp::socket socket{ioc};

    // Runs one asynchronous operation, started by `start` with the completion handler it is given, until it
    // completes; returns its error.
    template <class Start>
    beast::error_code run(Start start) {
        beast::error_code result;
        start([&result](beast::error_code ec, std::size_t) { result = ec; });
        ioc.restart();
        ioc.run();
        return result;
    }

    // From any thread: closes the socket on the connection's own thread, ending the operation it is running
    // or the next one it starts.
    void stop() {
        asio::post(ioc, [this] {
            beast::error_code ignored;
            socket.close(ignored);
        });
    }
};

}  // namespace

struct FakeServer::Impl {
    asio::io_context ioc;
    tcp::acceptor acceptor{ioc};
    int port = 0;
    std::thread acceptThread;

    mutable std::mutex mutex;  // guards everything below
    std::condition_variable stopped;
    bool stopping = false;
    FakeHandler handler;
    std::vector<FakeRequest> requests;
    std::size_t connections = 0;
    std::set<Connection*> open;  // each one's thread is still serving it
    std::vector<std::thread> workers;

    // Sleeps up to `d`; returns false when the server is stopping.
    bool sleepFor(std::chrono::milliseconds d) {
        std::unique_lock lock(mutex);
        return !stopped.wait_for(lock, d, [&] { return stopping; });
    }

    void serve(Connection& conn) {
        tcp::socket& socket = conn.socket;
        beast::flat_buffer buffer;
        beast::error_code ec;
        auto write = [&](const void* data, std::size_t size) {
            return conn.run([&](auto done) { asio::async_write(socket, asio::buffer(data, size), done); });
        };
        for (;;) {
            http::request_parser<http::string_body> parser;
            parser.body_limit(64 * 1024 * 1024);
            ec = conn.run([&](auto done) { http::async_read(socket, buffer, parser, done); });
            if (ec) break;
            auto& req = parser.get();
            FakeRequest fr;
            fr.method = std::string(req.method_string());
            fr.target = std::string(req.target());
            auto q = fr.target.find('?');
            fr.path = fr.target.substr(0, q);
            fr.query = q == std::string::npos ? "" : fr.target.substr(q + 1);
            for (const auto& field : req) {
                std::string name(field.name_string());
                std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
                fr.headers[name] = std::string(field.value());
            }
            fr.body = req.body();
            FakeHandler h;
            {
                std::lock_guard lock(mutex);
                requests.push_back(fr);
                h = handler;
            }
            FakeResponse res = h ? h(fr) : FakeResponse::text(404, "no handler");
            if (res.delay.count() > 0 && !sleepFor(res.delay)) break;
            if (res.hang) {
                std::unique_lock lock(mutex);
                stopped.wait(lock, [&] { return stopping; });
                break;
            }
            if (res.closeWithoutAnswer) break;

            bool head = fr.method == "HEAD";
            std::string out = "HTTP/1.1 " + std::to_string(res.status) + " " +
                              std::string(http::obsolete_reason(static_cast<http::status>(res.status))) + "\r\n";
            bool hasLength = false;
            for (const auto& [k, v] : res.headers) {
                std::string lower = k;
                std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
                if (lower == "content-length" || lower == "transfer-encoding") hasLength = true;
                out += k + ": " + v + "\r\n";
            }
            if (!hasLength) out += "Content-Length: " + std::to_string(res.body.size()) + "\r\n";
            bool closeAfter = !req.keep_alive() || res.dropAfter != static_cast<std::size_t>(-1);
            if (closeAfter) out += "Connection: close\r\n";
            out += "\r\n";
            ec = write(out.data(), out.size());
            if (ec) break;
            if (!head) {
                std::size_t limit = std::min(res.body.size(), res.dropAfter);
                std::size_t step = (res.trickleBytes && res.trickleEvery.count() > 0) ? res.trickleBytes : limit;
                for (std::size_t sent = 0; sent < limit && !ec;) {
                    std::size_t n = std::min(step, limit - sent);
                    if (res.pause && sent < res.pauseAfter) n = std::min(n, res.pauseAfter - sent);
                    ec = write(res.body.data() + sent, n);
                    sent += n;
                    if (res.pause && sent == res.pauseAfter && !ec) res.pause();
                    if (sent < limit && step != limit && !sleepFor(res.trickleEvery)) {
                        ec = asio::error::operation_aborted;
                    }
                }
                if (ec) break;
            }
            if (closeAfter) break;
        }
        socket.shutdown(tcp::socket::shutdown_both, ec);
    }
};

FakeServer::FakeServer(FakeHandler handler) : impl_(std::make_unique<Impl>()) {
    impl_->handler = std::move(handler);
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(ep.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(ep);
    impl_->acceptor.listen();
    impl_->port = impl_->acceptor.local_endpoint().port();
    impl_->acceptThread = std::thread([impl = impl_.get()] {
        for (;;) {
            auto conn = std::make_unique<Connection>();
            beast::error_code ec;
            impl->acceptor.accept(conn->socket, ec);
            std::lock_guard lock(impl->mutex);
            if (impl->stopping) break;
            if (ec) continue;
            // Headers and body go out as separate writes; without this each answer waits on delayed ACKs.
            conn->socket.set_option(tcp::no_delay(true), ec);
            ++impl->connections;
            impl->open.insert(conn.get());
            impl->workers.emplace_back([impl, owned = std::move(conn)] {
                impl->serve(*owned);
                // Out of the set before it is closed and destroyed, so the destructor never stops a dead one.
                std::lock_guard inner(impl->mutex);
                impl->open.erase(owned.get());
            });
            nameThread(impl->workers.back());
        }
    });
    nameThread(impl_->acceptThread);
}

FakeServer::~FakeServer() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
        // Ends blocked reads and writes; each connection's thread then finishes with its socket closed.
        for (Connection* conn : impl_->open) conn->stop();
    }
    impl_->stopped.notify_all();
    // Wake the blocked accept with a connection of our own.
    {
        asio::io_context ioc;
        tcp::socket poke(ioc);
        beast::error_code ec;
        poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(impl_->port)), ec);
    }
    impl_->acceptThread.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(impl_->mutex);
        workers.swap(impl_->workers);
    }
    for (auto& t : workers) t.join();
}

int FakeServer::port() const { return impl_->port; }

std::string FakeServer::baseUrl() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

void FakeServer::setHandler(FakeHandler handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->handler = std::move(handler);
}

std::vector<FakeRequest> FakeServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

std::size_t FakeServer::requestCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests.size();
}

std::size_t FakeServer::connectionCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->connections;
}
