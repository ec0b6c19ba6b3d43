// Local stream relay on Boost.Beast/Asio: one listener on 127.0.0.1, every connection served asynchronously on
// one io_context thread, file bytes sent straight from disk. Only GET and HEAD are answered in full; no body is
// ever read. Each connection is timed by its phase in a ConnectionTable, which also caps how many stay open.
// State: the relay base URL (gRelayMutex) and, per server, its io_context, listener, table and thread (Impl).
#include "streamrelay.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "connectiontable.h"
#include "debug.h"
#include "fileutil.h"
#include "httpfile.h"
#include "libraryfolder.h"
#include "lookups.h"
#include "relayio.h"
#include "text.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// The app's relay's base URL, "" while none runs. Guarded by gRelayMutex; set by startStreamRelay and cleared
// when that relay is destroyed.
std::mutex gRelayMutex;
std::string gRelayBaseURL;

// Bytes of small file spans (and text) gathered into one write with the headers, so a short range costs
// one send; larger spans go out with sendfile.
constexpr std::size_t kInlineBytes = 64 * 1024;
// Bytes asked for by the first read of a kept-alive connection's next request; a request line and its
// headers from a player fit.
constexpr std::size_t kFirstRead = 2048;
// Bytes of one sendfile call, after which other connections get their turn. Handing the socket more than
// this at once only fills its buffer to the brim, and every later call then finds a sliver of room.
constexpr std::size_t kSendfileTurn = 2 * 1024 * 1024;
// Bytes a closing connection drains at most before it is closed anyway.
constexpr std::size_t kLingerBytes = 256 * 1024;
// How long the listener waits before accepting again after an error such as running out of descriptors.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(50);

bool outOfDescriptors(int err) { return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM; }

// Whether the process has no descriptor to spare right now (a lookup that could not open its folder reports
// the track as absent, which would turn a full descriptor table into a "not found").
bool descriptorsExhausted() { return relayDescriptorsExhausted(); }

// ---- Request target ----------------------------------------------------------------------------------------

// A request for the relay must name the relay: 127.0.0.1 or localhost with its port. Anything else (another
// name that resolves here, as a rebinding page's does) is refused.
bool hostNamesRelay(std::string_view host, unsigned short port) {
    while (!host.empty() && (host.front() == ' ' || host.front() == '\t')) host.remove_prefix(1);
    while (!host.empty() && (host.back() == ' ' || host.back() == '\t')) host.remove_suffix(1);
    const std::string portText = ":" + std::to_string(port);
    if (host.size() <= portText.size() || host.substr(host.size() - portText.size()) != portText) return false;
    const std::string_view name = host.substr(0, host.size() - portText.size());
    return name == "127.0.0.1" || equalsIgnoreAsciiCase(name, "localhost");
}

// ---- Handlers ----------------------------------------------------------------------------------------------

// What a handler needs from a request.
struct RelayRequest {
    std::string_view method;
    std::string_view query;
    HttpFileRequest file;
    // Makes room for the file the answer is sent from, within the relay's share of descriptors.
    std::function<void()> roomForFile;
    // Closes a few of the longest-stalled other connections to give descriptors back; false when there was none.
    std::function<bool()> freeDescriptors;
};

// An answer: its plan, the open file its spans come from (-1 when it has none), and whether the connection
// closes after it.
struct RelayReply {
    HttpFilePlan plan;
    int fd = -1;
    bool close = false;
};

RelayReply errorReply(int status, std::string_view message) { return RelayReply{httpTextPlan(status, message), -1}; }

// Out of descriptors is a passing state, not a fault of the server: the client may ask again, on a new
// connection, as this one closes to give its own descriptor back.
RelayReply unavailableReply() {
    RelayReply reply = errorReply(503, "service unavailable");
    reply.plan.headers.emplace_back("Retry-After", "1");
    reply.close = true;
    return reply;
}

// The standard file-serving operation over an open descriptor (or minus the error that kept it from opening),
// with a preset content type.
RelayReply serveFile(const RelayRequest& request, int fd, const std::string& contentType) {
    if (fd < 0) {
        const int err = -fd;
        if (err == ENOENT || err == ENOTDIR) return errorReply(404, "not found");
        if (err == EACCES || err == EPERM) return errorReply(403, "forbidden");
        if (outOfDescriptors(err)) return unavailableReply();
        return errorReply(500, "internal server error");
    }
    RelayFileInfo st;
    if (!relayFileInfo(fd, st) || !st.regular) {
        relayCloseFile(fd);
        return errorReply(404, "not found");
    }
    HttpFileInfo info;
    info.size = st.size;
    info.modified = st.modifiedSeconds;
    info.etag = httpFileETag(info.size, st.modifiedNanos);
    info.contentType = contentType;
    RelayReply reply{httpFilePlan(request.file, info, httpRandomBoundary()), fd};
    return reply;
}

RelayReply handleLocal(const RelayRequest& request) {
    const std::string id = firstQueryValue(request.query, "id");
    if (id.empty()) return errorReply(400, "missing id");
    if (request.roomForFile) request.roomForFile();
    // Looked up and opened in one step, in the folder the lookup just saw.
    int fd = openDownloadedFileForCurrentSource(id);
    if (outOfDescriptors(-fd) || (fd == -ENOENT && descriptorsExhausted())) {
        // Stalled connections hold descriptors a request being answered needs more: give some up and look again.
        if (!request.freeDescriptors || !request.freeDescriptors()) return unavailableReply();
        fd = openDownloadedFileForCurrentSource(id);
        if (fd == -ENOENT && descriptorsExhausted()) return unavailableReply();
    }
    return serveFile(request, fd, "audio/mpeg");
}

// A downloaded song's kept cover, on the same terms as its file: only while the song counts as downloaded.
RelayReply handleCover(const RelayRequest& request) {
    const std::string id = firstQueryValue(request.query, "id");
    if (id.empty()) return errorReply(400, "missing id");
    if (idUnsafeForFileName(id)) return errorReply(400, "bad id");
    std::string contentType;
    int fd = openSavedCoverForCurrentSource(id, contentType);
    if (outOfDescriptors(-fd) || (fd == -ENOENT && descriptorsExhausted())) {
        if (!request.freeDescriptors || !request.freeDescriptors()) return unavailableReply();
        fd = openSavedCoverForCurrentSource(id, contentType);
        if (fd == -ENOENT && descriptorsExhausted()) return unavailableReply();
    }
    RelayReply reply = serveFile(request, fd, contentType);
    // An image is only ever taken for what its type says.
    bool marked = false;
    for (const auto& [name, value] : reply.plan.headers) marked = marked || name == "X-Content-Type-Options";
    if (!marked) reply.plan.headers.emplace_back("X-Content-Type-Options", "nosniff");
    return reply;
}

RelayReply handleStream(const RelayRequest& request) {
    const std::string u = firstQueryValue(request.query, "u");
    if (u.empty()) return errorReply(400, "missing u");
    if (u.rfind("http://", 0) != 0 && u.rfind("https://", 0) != 0) return errorReply(400, "bad scheme");
    // The relay has no outbound route: it never connects to the remote host.
    return errorReply(502, "service starting");
}

// The Date field's text, formatted once per second per serving thread.
const std::string& currentDate() {
    thread_local std::int64_t second = -1;
    thread_local std::string text;
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    if (now != second) {
        second = now;
        text = httpFormatDate(now);
    }
    return text;
}

// ---- Connections -------------------------------------------------------------------------------------------

// What the server and its connections share; io thread only. Connections hold it, so the table outlives them.
struct ServerState {
    explicit ServerState(const ConnectionTable::Limits& limits) : table(limits) {}
    std::function<void(const StreamRelayAnswer&)> onAnswer;
    unsigned short port = 0;
    std::size_t maxConnections = 0;
    std::size_t maxDescriptors = 0;  // held by connections together: half the process's limit
    ConnectionTable table;

    // Gives up connections (never `except`) until `more` descriptors fit in the relay's share, and, for a new
    // connection, until it fits under the cap.
    void makeRoom(std::size_t more, bool newConnection, const ConnectionTable::Member* except = nullptr) {
        while ((table.held() + more > maxDescriptors || (newConnection && table.size() >= maxConnections)) &&
               table.shed(true, except)) {
        }
    }
};

using Phase = ConnectionTable::Phase;

class Connection : public std::enable_shared_from_this<Connection>, public ConnectionTable::Member {
public:
    Connection(tcp::socket socket, std::shared_ptr<ServerState> state)
        : socket_(std::move(socket)), state_(std::move(state)) {}
    ~Connection() override {
        closeFile();
        state_->table.leave(*this);  // before state_ (and the table with it) may go
    }

    void start() {
        beast::error_code ec;
        socket_.set_option(tcp::no_delay(true), ec);
        // sendfile must see EAGAIN instead of blocking the one thread that serves everyone.
        socket_.native_non_blocking(true, ec);
        // The first request's head is timed from the accept.
        state_->table.enter(*this, Phase::Head);
        readHeader();
    }

    void expire() override { closeNow(); }

private:
    // The header limit runs from the first byte of a request; until that byte a kept-alive connection waits
    // under the idle limit.
    void awaitNextRequest() {
        if (buffer_.size() > 0) {
            state_->table.enter(*this, Phase::Head);
            readHeader();
            return;
        }
        state_->table.enter(*this, Phase::Idle);
        // A read rather than a wait for readiness: the read is tried at once and usually finds the next request
        // there, where a wait would cost a change of the poll registration on every request.
        socket_.async_read_some(buffer_.prepare(kFirstRead), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
            if (ec) return self->closeNow();
            self->buffer_.commit(n);
            self->state_->table.enter(*self, Phase::Head);
            self->readHeader();
        });
    }

    void readHeader() {
        parser_.emplace();
        // The body is never read, so its length must not refuse the head. Not boost::none: this Beast compares
        // a length with an empty optional as greater, and would refuse every body.
        parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
        http::async_read_header(socket_, buffer_, *parser_,
                                [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHeader(ec); });
    }

    void onHeader(beast::error_code ec) {
        if (ec == http::error::need_buffer) ec = {};
        if (ec == http::error::header_limit) return answerAndClose(431, "request header fields too large");
        // Resets, a peer that went away (before or in the middle of a request) and a connection closed for its
        // limit get no answer; a request that is not HTTP gets 400.
        const bool peerGone = ec == http::error::end_of_stream || ec == http::error::partial_message ||
                              ec == http::error::short_read;
        if (ec && !peerGone && ec.category() == beast::error_code(http::error::bad_method).category()) {
            return answerAndClose(400, "bad request");
        }
        if (ec) return closeNow();
        dispatch();
    }

    void dispatch() {
        state_->table.enter(*this, Phase::Busy);
        const auto& req = parser_->get();
        const bool isHead = req.method() == http::verb::head;
        const bool isGetOrHead = isHead || req.method() == http::verb::get;
        // No route takes a body, and none is read: a request that comes with one (or with another method) is
        // answered and its connection closed, so the body never has to be waited for.
        keepAlive_ = req.keep_alive() && isGetOrHead && parser_->is_done();
        version_ = req.version();

        RelayRequest request;
        request.method = std::string_view(req.method_string().data(), req.method_string().size());
        auto field = [&req](http::field name) {
            const auto value = req[name];
            return std::string_view(value.data(), value.size());
        };
        request.file.method = request.method;
        request.file.range = field(http::field::range);
        request.file.ifMatch = field(http::field::if_match);
        request.file.ifNoneMatch = field(http::field::if_none_match);
        request.file.ifModifiedSince = field(http::field::if_modified_since);
        request.file.ifUnmodifiedSince = field(http::field::if_unmodified_since);
        request.file.ifRange = field(http::field::if_range);
        // A lookup that has to read the folder afresh needs a few descriptors at once, not one.
        request.roomForFile = [this] { state_->makeRoom(1, false, this); };
        request.freeDescriptors = [this] {
            int freed = 0;
            while (freed < 4 && state_->table.shed(true, this)) ++freed;
            return freed > 0;
        };

        std::string_view target(req.target().data(), req.target().size());
        std::string_view host = field(http::field::host);
        if (target.rfind("http://", 0) == 0) {
            // Absolute form: the authority in the target is the host that counts.
            const std::string_view rest = target.substr(7);
            const std::size_t slash = rest.find('/');
            host = rest.substr(0, slash);
            target = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
        }
        RelayReply reply;
        const std::size_t question = target.find('?');
        const auto path = percentDecode(target.substr(0, question), false);
        request.query = question == std::string_view::npos ? std::string_view{} : target.substr(question + 1);
        if (req.count(http::field::host) > 1 || !hostNamesRelay(host, state_->port)) {
            reply = errorReply(400, "bad host");
        } else if (!path) {
            reply = errorReply(400, "bad request");
        } else if (*path != "/local" && *path != "/stream" && *path != "/cover") {
            reply = errorReply(404, "404 page not found");
        } else if (!isGetOrHead) {
            reply = errorReply(405, "method not allowed");
            reply.plan.headers.emplace_back("Allow", "GET, HEAD");
        } else if (*path == "/local") {
            reply = handleLocal(request);
        } else if (*path == "/cover") {
            reply = handleCover(request);
        } else {
            reply = handleStream(request);
        }
        if (reply.close) keepAlive_ = false;
        if (isHead) reply.plan.sendBody = false;
        if (state_->onAnswer) {
            state_->onAnswer(StreamRelayAnswer{std::string(request.method), std::string(req.target()),
                                               std::string(request.file.range), reply.plan.status});
        }
        send(std::move(reply));
    }

    void answerAndClose(int status, std::string_view message) {
        state_->table.enter(*this, Phase::Busy);
        keepAlive_ = false;
        version_ = 11;
        send(errorReply(status, message));
    }

    void send(RelayReply reply) {
        closeFile();
        fd_ = reply.fd;
        if (fd_ >= 0) state_->table.hold(*this, 2);
        plan_ = std::move(reply.plan);
        next_ = 0;

        // The head is written straight into the buffer the first body bytes join, so a short answer is one send.
        pending_.clear();
        pending_ += version_ == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
        pending_ += std::to_string(plan_.status);
        pending_ += ' ';
        const auto reason = http::obsolete_reason(static_cast<http::status>(plan_.status));
        pending_.append(reason.data(), reason.size());
        pending_ += "\r\n";
        for (const auto& [name, value] : plan_.headers) appendField(name, value);
        appendField("Date", currentDate());
        if (!keepAlive_) appendField("Connection", "close");
        else if (version_ < 11) appendField("Connection", "keep-alive");
        pending_ += "\r\n";
        if (!plan_.sendBody) next_ = plan_.body.size();
        sendNext();
    }

    void appendField(std::string_view name, std::string_view value) {
        pending_ += name;
        pending_ += ": ";
        pending_ += value;
        pending_ += "\r\n";
    }

    // Sends the plan piece by piece: text and small spans gathered into one buffer, large spans with sendfile.
    void sendNext() {
        while (next_ < plan_.body.size()) {
            const HttpBodyPiece& piece = plan_.body[next_];
            if (const auto* text = std::get_if<std::string>(&piece)) {
                pending_ += *text;
                ++next_;
                continue;
            }
            const HttpByteSpan span = std::get<HttpByteSpan>(piece);
            if (pending_.size() + span.length > kInlineBytes + 8192) break;
            if (!readInline(span)) return closeNow();
            ++next_;
        }
        if (!pending_.empty()) {
            asio::async_write(socket_, asio::buffer(pending_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
                if (ec) return self->closeNow();
                self->progressed();
                self->pending_.clear();
                self->sendNext();
            });
            return;
        }
        if (next_ < plan_.body.size()) {
            const HttpByteSpan span = std::get<HttpByteSpan>(plan_.body[next_]);
            spanOffset_ = span.offset;
            spanLeft_ = span.length;
            setCork(true);
            return sendSpan();
        }
        finish();
    }

    bool readInline(HttpByteSpan span) {
        const std::size_t start = pending_.size();
        pending_.resize(start + span.length);
        std::size_t done = 0;
        while (done < span.length) {
            const long long n = relayReadAt(fd_, pending_.data() + start + done, span.length - done, span.offset + done);
            if (n <= 0) return false;  // the file shrank or failed under us: the answer cannot be finished
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    // One sendfile call per turn. A call that sent less than it was given found the socket's buffer full, so
    // the next waits for room instead of asking again at once.
    void sendSpan() {
        const auto socket = static_cast<std::uintptr_t>(socket_.native_handle());
        while (spanLeft_ > 0) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(spanLeft_, kSendfileTurn));
            int err = 0;
            const long long n = relaySendFile(socket, fd_, spanOffset_, want, err);
            if (n > 0) {
                spanLeft_ -= static_cast<std::uint64_t>(n);
                progressed();
            }
            if (n > 0 && spanLeft_ == 0) break;
            if (n == static_cast<long long>(want)) {
                asio::post(socket_.get_executor(), [self = shared_from_this()] { self->sendSpan(); });
                return;
            }
            if (n > 0 || (n < 0 && err == EAGAIN)) {
                socket_.async_wait(tcp::socket::wait_write, [self = shared_from_this()](beast::error_code ec) {
                    if (ec) return self->closeNow();
                    self->sendSpan();
                });
                return;
            }
            // The peer went away (EPIPE, ECONNRESET), the file shrank (0) or the connection was closed for the
            // cap (EBADF): end quietly.
            return closeNow();
        }
        setCork(false);
        ++next_;
        sendNext();
    }

    // The peer took bytes of the answer: its stall limit starts again, and it moves to the back of the line
    // of connections to give up.
    void progressed() { state_->table.enter(*this, Phase::Busy); }

    void setCork(bool on) { relaySetCork(static_cast<std::uintptr_t>(socket_.native_handle()), on); }

    void finish() {
        closeFile();
        plan_ = {};
        if (keepAlive_) return awaitNextRequest();
        linger();
    }

    // Closing with unread bytes in the socket would reset the connection and could discard the answer before
    // the client read it: the sending side is shut, and what still arrives is read and dropped until the
    // client closes too, the linger limit passes or too much has come.
    void linger() {
        state_->table.enter(*this, Phase::Linger);
        beast::error_code ec;
        socket_.shutdown(tcp::socket::shutdown_send, ec);
        if (ec) return closeNow();
        lingered_ = 0;
        drain();
    }

    void drain() {
        socket_.async_read_some(asio::buffer(scratch_), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
            self->lingered_ += n;
            if (ec || self->lingered_ > kLingerBytes) return self->closeNow();
            self->drain();
        });
    }

    void closeNow() {
        state_->table.leave(*this);
        closeFile();
        beast::error_code ec;
        socket_.close(ec);
    }

    void closeFile() {
        if (fd_ < 0) return;
        relayCloseFile(fd_);
        fd_ = -1;
        state_->table.hold(*this, 1);
    }

    tcp::socket socket_;
    std::shared_ptr<ServerState> state_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::empty_body>> parser_;
    char scratch_[8192];
    std::size_t lingered_ = 0;

    // The answer being sent.
    bool keepAlive_ = true;
    unsigned version_ = 11;
    HttpFilePlan plan_;
    std::size_t next_ = 0;  // next body piece to send
    std::string pending_;   // gathered bytes not yet written
    int fd_ = -1;
    std::uint64_t spanOffset_ = 0;
    std::uint64_t spanLeft_ = 0;
};

}  // namespace

// ---- Server ------------------------------------------------------------------------------------------------

struct StreamRelayServer::Impl {
    explicit Impl(const ConnectionTable::Limits& limits) : state(std::make_shared<ServerState>(limits)) {}

    std::shared_ptr<ServerState> state;
    asio::io_context ioc{1};
    tcp::acceptor acceptor{ioc};
    asio::steady_timer retry{ioc};  // the listener's pause after an error
    asio::steady_timer sweep{ioc};  // the next moment a connection's limit passes
    std::thread thread;
    bool published = false;  // this is the app's relay, whose base URL relayBaseURL() answers

    void accept() {
        acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
            if (ec == asio::error::operation_aborted) return;
            if (ec) {
                // Out of descriptors: closing the longest-stalled connection gives one back, so try again at
                // once; with none to close (or after any other error) wait briefly rather than spin.
                if (outOfDescriptors(ec.value()) && state->table.shed(true)) return accept();
                retry.expires_after(kAcceptBackoff);
                retry.async_wait([this](beast::error_code waitError) {
                    if (!waitError) accept();
                });
                return;
            }
            keepSocketFromChildren(static_cast<std::uintptr_t>(socket.native_handle()));
            // At the cap the connection that has stalled longest makes room, so a new request is answered.
            state->makeRoom(1, true);
            std::make_shared<Connection>(std::move(socket), state)->start();
            accept();
        });
    }

    void wakeAt(ConnectionTable::Clock::time_point at) {
        sweep.expires_at(at);
        sweep.async_wait([this](beast::error_code ec) {
            if (!ec) state->table.expireDue(ConnectionTable::Clock::now());
        });
    }

    // Io thread: ends every wait, so the thread's run() returns once the last connection has let go.
    void stop() {
        beast::error_code ec;
        acceptor.close(ec);
        retry.cancel();
        state->table.setWakeUp(nullptr);
        sweep.cancel();
        state->table.expireAll();
    }
};

StreamRelayServer::StreamRelayServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

StreamRelayServer::~StreamRelayServer() {
    if (impl_->published) {
        std::lock_guard lock(gRelayMutex);
        gRelayBaseURL.clear();
    }
    Impl* raw = impl_.get();
    asio::post(impl_->ioc, [raw] { raw->stop(); });
    if (impl_->thread.joinable()) impl_->thread.join();
}

Result<std::unique_ptr<StreamRelayServer>> StreamRelayServer::start(const StreamRelayOptions& options) {
    ConnectionTable::Limits limits;
    limits.head = options.headerReadLimit;
    limits.idle = options.idleLimit;
    limits.linger = options.lingerLimit;
    limits.busy = options.sendStallLimit;
    std::unique_ptr<Impl> impl;
    beast::error_code ec;
    try {
        // Asio makes its poll set with the first socket and throws when the system refuses one.
        impl = std::make_unique<Impl>(limits);
        const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), 0);
        impl->acceptor.open(endpoint.protocol(), ec);
        if (!ec) keepSocketFromChildren(static_cast<std::uintptr_t>(impl->acceptor.native_handle()));
        if (!ec) impl->acceptor.bind(endpoint, ec);
        if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (!ec) impl->state->port = impl->acceptor.local_endpoint(ec).port();
    } catch (const std::exception& e) {
        return Error{std::string("listen on 127.0.0.1: ") + e.what()};
    }
    if (ec) return Error{"listen on 127.0.0.1: " + ec.message()};
    impl->state->onAnswer = options.onAnswer;
    // Half the descriptors at most, files included: the rest of the process needs its own.
    impl->state->maxDescriptors = ConnectionTable::capForDescriptors(std::numeric_limits<std::size_t>::max(), 2);
    impl->state->maxConnections = std::min(options.maxConnections, impl->state->maxDescriptors);
    Impl* raw = impl.get();
    impl->state->table.setWakeUp([raw](ConnectionTable::Clock::time_point at) { raw->wakeAt(at); });

    impl->accept();
    try {
        impl->thread = std::thread([raw] {
            relayThreadStarts();
            for (;;) {
                try {
                    raw->ioc.run();
                    return;
                } catch (const std::exception&) {
                    // A handler that threw loses its connection only; the relay keeps serving.
                }
            }
        });
    } catch (const std::exception& e) {
        return Error{std::string("start relay thread: ") + e.what()};
    }
    return std::unique_ptr<StreamRelayServer>(new StreamRelayServer(std::move(impl)));
}

int StreamRelayServer::port() const { return impl_->state->port; }

std::string StreamRelayServer::baseURL() const { return "http://127.0.0.1:" + std::to_string(port()); }

Result<std::unique_ptr<StreamRelayServer>> startStreamRelay() {
    auto server = StreamRelayServer::start();
    if (!server) {
        dbg("relay: start failed err=%q", server.error());
        return server.error();
    }
    std::lock_guard lock(gRelayMutex);
    (*server)->impl_->published = true;
    gRelayBaseURL = (*server)->baseURL();
    return server;
}

std::string relayBaseURL() {
    std::lock_guard lock(gRelayMutex);
    return gRelayBaseURL;
}
