// The demo music service's HTTP plumbing, the only file that includes Boost.Beast: an asynchronous
// listener and keep-alive connections on one I/O thread; every request is answered on the worker pool
// (answers may encode audio for a second), then written back on the connection's own executor.

#include "demo_server.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "audio.h"
#include "routes.h"

namespace demo {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

// Accepts connections and runs each as a loop: read a request, hand a copy to a worker, return to
// the connection's strand with the answer, write it, read again. The pending handler of each step
// holds a shared pointer to its session, so a session ends when a step returns without starting
// another. Sessions refer to the service's shared state by plain reference, so that state must
// outlive the I/O thread and the workers. Stopping therefore joins the workers first, then stops
// the loop and joins its thread.
constexpr auto kIdleLimit = std::chrono::seconds(60);  // a kept-alive connection with no new request
constexpr std::size_t kHeaderLimit = 16 * 1024;

}  // namespace

// The order of the members matters. They are destroyed in reverse, so the I/O context goes last,
// after the acceptor and the workers, whose leftover tasks may hold sessions with sockets on it.
struct DemoService::Impl {
    DemoServiceOptions options;
    net::io_context io{1};
    tcp::acceptor acceptor{io};
    net::thread_pool workers;
    AudioCache cache;
    DemoRoutes routes;
    std::thread ioThread;
    unsigned short port = 0;
    std::atomic<bool> stopped{false};

    // The later initialisers read the member options, as o has been moved from by then. A worker
    // count of 0 or less becomes 1.
    explicit Impl(DemoServiceOptions o)
        : options(std::move(o)),
          workers(static_cast<std::size_t>(std::max(1, options.workers))),
          cache(options.cacheDir.empty() ? defaultCacheDir() : options.cacheDir),
          routes(cache, options.appVersion) {}

    void accept();
};

namespace {

// One connection, handling one request at a time: the next read starts after the answer is
// written, so the parser, buffer and response are not shared between two requests.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, DemoService::Impl& service) : stream_(std::move(socket)), service_(service) {}

    void start() {
        net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read(); });
    }

private:
    void read() {
        // A parser serves a single message, so each request gets a new one. The buffer is kept,
        // since it may already hold the first bytes of the next request.
        parser_.emplace();
        parser_->header_limit(kHeaderLimit);
        parser_->body_limit(64 * 1024);
        stream_.expires_after(kIdleLimit);
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onRead(ec); });
    }

    void onRead(beast::error_code ec) {
        if (ec) {
            // The peer closed, idled out, or sent something that is not HTTP: nothing to answer.
            if (ec != http::error::end_of_stream) return;
            beast::error_code ignored;
            stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
            return;
        }
        // No deadline runs while a worker makes the answer; write() sets a new one.
        stream_.expires_never();
        auto message = parser_->release();
        DemoRequest request;
        request.method = std::string(message.method_string());
        request.target = std::string(message.target());
        for (const auto& field : message) {
            std::string name(field.name_string());
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
            request.headers.emplace(std::move(name), std::string(field.value()));
        }
        const bool keepAlive = message.keep_alive();
        const unsigned version = message.version();
        // Answering may take a while (audio is encoded on first use): off the I/O thread.
        net::post(service_.workers, [self = shared_from_this(), request = std::move(request), keepAlive, version] {
            DemoAnswer answer = self->service_.routes.handle(request);
            if (self->service_.options.log) {
                std::string line = request.method + " " + request.target + " " + std::to_string(answer.status);
                if (!request.header("range").empty()) line += " range=" + request.header("range");
                line += " bytes=" + std::to_string(answer.body.size());
                self->service_.options.log(line);
            }
            net::post(self->stream_.get_executor(), [self, answer = std::move(answer), keepAlive, version]() mutable {
                self->write(std::move(answer), keepAlive, version);
            });
        });
    }

    void write(DemoAnswer answer, bool keepAlive, unsigned version) {
        auto res = std::make_shared<http::response<http::string_body>>();
        res->version(version);
        res->result(static_cast<unsigned>(answer.status));
        res->set(http::field::server, "tesmar-demo-service");
        bool haveLength = false;
        for (auto& [name, value] : answer.headers) {
            if (beast::iequals(name, "Content-Length")) haveLength = true;
            // Unlike set, insert keeps several fields of the same name.
            res->insert(name, value);
        }
        // Needs the version set above: HTTP/1.0 and 1.1 have opposite defaults, which decide
        // whether a Connection field is written.
        res->keep_alive(keepAlive);
        res->body() = std::move(answer.body);
        // HEAD and 304 answers keep the Content-Length of the full answer and send no body.
        if (!haveLength) res->prepare_payload();
        // True when keep-alive is off, or when the client can find the end of the answer only by
        // the connection closing.
        const bool close = res->need_eof();
        // The write operations refer to the message without owning it, so the session holds it
        // until onWrite().
        response_ = res;
        stream_.expires_after(kIdleLimit);
        if (!answer.sendBody) {
            serializer_.emplace(*res);
            http::async_write_header(stream_, *serializer_,
                                     [self = shared_from_this(), close](beast::error_code ec, std::size_t) {
                                         self->onWrite(ec, close);
                                     });
            return;
        }
        http::async_write(stream_, *res, [self = shared_from_this(), close](beast::error_code ec, std::size_t) {
            self->onWrite(ec, close);
        });
    }

    void onWrite(beast::error_code ec, bool close) {
        // The serializer refers to the response, so it goes first.
        serializer_.reset();
        response_.reset();
        if (ec) return;  // the client went away mid-answer; nothing else to do
        if (close) {
            beast::error_code ignored;
            stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
            return;
        }
        read();
    }

    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::shared_ptr<http::response<http::string_body>> response_;
    std::optional<http::response_serializer<http::string_body>> serializer_;
    DemoService::Impl& service_;
};

}  // namespace

void DemoService::Impl::accept() {
    // Each accepted socket gets its own strand, on which its session's handlers run one after
    // another.
    acceptor.async_accept(net::make_strand(io), [this](beast::error_code ec, tcp::socket socket) {
        // Closing the acceptor ends the chain here; after other errors accepting goes on.
        if (ec == net::error::operation_aborted || !acceptor.is_open()) return;
        if (!ec) std::make_shared<Session>(std::move(socket), *this)->start();
        accept();
    });
}

Result<std::unique_ptr<DemoService>> DemoService::start(DemoServiceOptions options) {
    auto impl = std::make_unique<Impl>(std::move(options));
    beast::error_code ec;
    auto address = net::ip::make_address(impl->options.address, ec);
    if (ec) return Error{"bad address " + impl->options.address + ": " + ec.message()};
    tcp::endpoint endpoint(address, impl->options.port);
    impl->acceptor.open(endpoint.protocol(), ec);
    // Each step runs only if the one before succeeded, so ec keeps the first failure for the
    // message below.
    if (!ec) impl->acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) impl->acceptor.bind(endpoint, ec);
    if (!ec) impl->acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
        return Error{"cannot listen on " + impl->options.address + ":" + std::to_string(impl->options.port) + ": " +
                     ec.message()};
    }
    // With port 0 the system chooses at bind, so the real number is read back here.
    impl->port = impl->acceptor.local_endpoint().port();
    // Must come before the thread starts: run() returns at once when no work is pending.
    impl->accept();
    // The Impl stays at the same heap address when its unique_ptr moves into the service.
    Impl* raw = impl.get();
    impl->ioThread = std::thread([raw] { raw->io.run(); });
    return std::unique_ptr<DemoService>(new DemoService(std::move(impl)));
}

DemoService::DemoService(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

DemoService::~DemoService() { stop(); }

unsigned short DemoService::port() const { return impl_->port; }

std::string DemoService::baseUrl() const { return "http://" + impl_->options.address + ":" + std::to_string(impl_->port); }

void DemoService::stop() {
    if (impl_->stopped.exchange(true)) return;
    // The acceptor is used on the I/O thread, so it is closed there too.
    net::post(impl_->io, [impl = impl_.get()] {
        beast::error_code ignored;
        impl->acceptor.close(ignored);
    });
    // Workers finish the answers they are making; their writes then find the I/O loop stopped.
    impl_->workers.join();
    // Makes run() return even though idle connections still have reads pending.
    impl_->io.stop();
    if (impl_->ioThread.joinable()) impl_->ioThread.join();
}

}  // namespace demo
