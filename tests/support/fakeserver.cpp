// Scriptable HTTP/1.1 server for tests: blocking Asio sockets, one thread per connection, Beast's parser for
// requests and hand-written response bytes so that answers can be delayed, trickled or cut off on purpose.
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
    std::set<tcp::socket::native_handle_type> openSockets;
    std::vector<std::thread> workers;

    // Sleeps up to `d`; returns false when the server is stopping.
    bool sleepFor(std::chrono::milliseconds d) {
        std::unique_lock lock(mutex);
        return !stopped.wait_for(lock, d, [&] { return stopping; });
    }

    bool isStopping() {
        std::lock_guard lock(mutex);
        return stopping;
    }

    void serve(tcp::socket& socket) {
        beast::flat_buffer buffer;
        beast::error_code ec;
        for (;;) {
            http::request_parser<http::string_body> parser;
            parser.body_limit(64 * 1024 * 1024);
            http::read(socket, buffer, parser, ec);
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
            asio::write(socket, asio::buffer(out), ec);
            if (ec) break;
            if (!head) {
                std::size_t limit = std::min(res.body.size(), res.dropAfter);
                std::size_t step = (res.trickleBytes && res.trickleEvery.count() > 0) ? res.trickleBytes : limit;
                for (std::size_t sent = 0; sent < limit && !ec;) {
                    std::size_t n = std::min(step, limit - sent);
                    if (res.pause && sent < res.pauseAfter) n = std::min(n, res.pauseAfter - sent);
                    asio::write(socket, asio::buffer(res.body.data() + sent, n), ec);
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
            tcp::socket socket(impl->ioc);
            beast::error_code ec;
            impl->acceptor.accept(socket, ec);
            std::lock_guard lock(impl->mutex);
            if (impl->stopping) break;
            if (ec) continue;
            // Headers and body go out as separate writes; without this each answer waits on delayed ACKs.
            socket.set_option(tcp::no_delay(true), ec);
            ++impl->connections;
            const auto fd = socket.native_handle();
            impl->openSockets.insert(fd);
            impl->workers.emplace_back([impl, fd, s = std::move(socket)]() mutable {
                impl->serve(s);
                {
                    // Forget the descriptor before it is closed, so the destructor never shuts down a reused one.
                    std::lock_guard inner(impl->mutex);
                    impl->openSockets.erase(fd);
                }
                beast::error_code ignored;
                s.close(ignored);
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
        // Wake blocked reads and writes; each worker then closes its own socket.
        for (auto fd : impl_->openSockets) ::shutdown(fd, asio::socket_base::shutdown_both);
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
