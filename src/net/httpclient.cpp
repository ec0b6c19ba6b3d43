// Outbound HTTP over libcurl. Owns the shared transport: a pool of idle easy handles, each keeping its own
// open connections, handed to one thread at a time. Redirects are followed here rather than by curl so that
// every hop gets its own proxy decision and its own check of the scheme.
#include "httpclient.h"

// inet_pton: <arpa/inet.h> on Linux; on Windows curl.h brings it in with the system's socket headers.
#if __has_include(<arpa/inet.h>)
#include <arpa/inet.h>
#endif
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "fileutil.h"
#include "text.h"

namespace {

constexpr int kMaxRedirects = 10;
// Idle handles kept open between requests; more may be in use at once, the surplus is closed when returned.
constexpr std::size_t kMaxIdleHandles = 8;

// curl's global state, set up by the first request after start-up or after httpReleaseTransport.
std::mutex gCurlMutex;
bool gCurlReady = false;  // guarded by gCurlMutex

void ensureCurlInit() {
    std::lock_guard<std::mutex> lock(gCurlMutex);
    if (gCurlReady) return;
    curl_global_init(CURL_GLOBAL_DEFAULT);
    gCurlReady = true;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && lower(text.substr(0, prefix.size())) == prefix;
}

// ---- URLs --------------------------------------------------------------------------------------------

struct UrlParts {
    std::string scheme;  // "http" or "https"
    std::string host;    // lower case; IPv6 literals without brackets
    std::string port;    // decimal, the scheme's default when absent
    std::string origin() const { return scheme + "://" + host + ":" + port; }
};

struct CurlUrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

std::string urlPart(CURLU* u, CURLUPart part, unsigned flags = 0) {
    char* value = nullptr;
    if (curl_url_get(u, part, &value, flags) != CURLUE_OK || value == nullptr) return "";
    std::string out(value);
    curl_free(value);
    return out;
}

// An address as a message names it: cut short, since it may carry a query of any length.
std::string messageURL(const std::string& url) { return shortenText(url, 256); }

// Parses `url`; the error says what is wrong without naming the address (the caller's message names it once).
Result<UrlParts> parseUrlQuietly(const std::string& url) {
    ensureCurlInit();
    std::unique_ptr<CURLU, CurlUrlDeleter> u(curl_url());
    if (!u) return Error{"out of memory"};
    CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) return Error{curl_url_strerror(rc)};
    UrlParts parts;
    parts.scheme = lower(urlPart(u.get(), CURLUPART_SCHEME));
    if (parts.scheme != "http" && parts.scheme != "https") {
        return Error{"unsupported protocol scheme \"" + parts.scheme + "\""};
    }
    parts.host = lower(urlPart(u.get(), CURLUPART_HOST));
    if (parts.host.size() >= 2 && parts.host.front() == '[' && parts.host.back() == ']') {
        parts.host = parts.host.substr(1, parts.host.size() - 2);
    }
    if (parts.host.empty()) return Error{"no host"};
    parts.port = urlPart(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    return parts;
}

Result<UrlParts> parseUrl(const std::string& url) {
    Result<UrlParts> parts = parseUrlQuietly(url);
    if (!parts && !parts.error().message.starts_with("unsupported protocol scheme")) {
        return Error{"parse \"" + messageURL(url) + "\": " + parts.error().message};
    }
    return parts;
}

bool isLoopbackHost(const std::string& host) {
    if (host == "localhost") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
        if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
        return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
    }
    return false;
}

// ---- Proxies -----------------------------------------------------------------------------------------

// The first of the names that is set and not empty; upper case wins, as other HTTP clients read them.
std::string envAny(const char* upper, const char* lowerName) {
    for (const char* name : {upper, lowerName}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return value;
    }
    return "";
}

std::string proxyFor(const UrlParts& parts) {
    if (isLoopbackHost(parts.host)) return "";
    return parts.scheme == "https" ? envAny("HTTPS_PROXY", "https_proxy")
                                   : envAny("HTTP_PROXY", "http_proxy");
}

// ---- The shared transport ----------------------------------------------------------------------------

struct IdleHandle {
    CURL* handle;
    std::string
        origin;  // where its last request went, so a request to the same place finds a warm connection
};

struct Pool {
    std::mutex mutex;
    std::vector<IdleHandle> idle;  // guarded by mutex; the most recently returned last
};

Pool& pool() {
    // Never destroyed: a program without a host may still have threads returning handles while static
    // destruction runs. The host empties it once it has joined every thread (httpReleaseTransport).
    static Pool* instance = new Pool;
    return *instance;
}

CURL* takeHandle(const std::string& origin) {
    CURL* handle = nullptr;
    {
        Pool& p = pool();
        std::lock_guard<std::mutex> lock(p.mutex);
        if (!p.idle.empty()) {
            auto it = std::find_if(p.idle.rbegin(), p.idle.rend(),
                                   [&](const IdleHandle& h) { return h.origin == origin; });
            auto chosen = it != p.idle.rend() ? std::prev(it.base()) : std::prev(p.idle.end());
            handle = chosen->handle;
            p.idle.erase(chosen);
        }
    }
    if (handle != nullptr) {
        // Options go back to their defaults; open connections and the name cache stay.
        curl_easy_reset(handle);
        return handle;
    }
    return curl_easy_init();
}

void returnHandle(CURL* handle, std::string origin) {
    {
        Pool& p = pool();
        std::lock_guard<std::mutex> lock(p.mutex);
        if (p.idle.size() < kMaxIdleHandles) {
            p.idle.push_back({handle, std::move(origin)});
            return;
        }
    }
    curl_easy_cleanup(handle);
}

// ---- One transfer ------------------------------------------------------------------------------------

using StatusFn = std::function<Result<void>(long status)>;
using BodyFn = std::function<Result<void>(std::string_view chunk)>;

bool isRedirectStatus(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// State shared with curl's callbacks for one hop.
struct Hop {
    const StatusFn* onStatus = nullptr;
    const BodyFn* onBody = nullptr;
    std::size_t maxBody = 0;
    std::size_t* delivered = nullptr;  // body bytes handed on so far, across hops
    const std::stop_token* stop = nullptr;

    long status = 0;  // of the response whose headers are being read
    bool hasLocation = false;
    bool redirect = false;  // this hop's answer is a redirect to follow; its body is thrown away
    bool final = false;     // this hop's answer is the final response
    bool capped = false;    // the body reached maxBody and the transfer was stopped on purpose
    std::optional<Error> callbackError;
};

std::optional<Error> callSafely(const std::function<Result<void>()>& fn) {
    try {
        Result<void> r = fn();
        if (!r) return r.error();
        return std::nullopt;
    } catch (const std::exception& e) {
        return Error{e.what()};
    } catch (...) {
        return Error{"unknown failure in a response handler"};
    }
}

size_t onHeaderLine(char* data, size_t size, size_t count, void* userdata) {
    auto* hop = static_cast<Hop*>(userdata);
    const std::size_t n = size * count;
    if (hop->final || hop->redirect) return n;  // trailers, or the thrown-away redirect
    std::string_view line(data, n);
    if (line.substr(0, 5) == "HTTP/") {
        hop->hasLocation = false;
        hop->status = 0;
        std::size_t space = line.find(' ');
        if (space != std::string_view::npos) {
            hop->status = std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
        }
        return n;
    }
    if (line == "\r\n" || line == "\n") {
        if (hop->status >= 100 && hop->status < 200) return n;  // an interim answer; the real one follows
        if (isRedirectStatus(hop->status) && hop->hasLocation) {
            hop->redirect = true;
            return n;
        }
        hop->final = true;
        if (*hop->onStatus) {
            long status = hop->status;
            hop->callbackError = callSafely([&] { return (*hop->onStatus)(status); });
            if (hop->callbackError) return 0;
        }
        return n;
    }
    if (startsWithNoCase(line, "location:")) {
        std::string_view value = line.substr(9);
        hop->hasLocation = value.find_first_not_of(" \t\r\n") != std::string_view::npos;
    }
    return n;
}

size_t onBodyData(char* data, size_t size, size_t count, void* userdata) {
    auto* hop = static_cast<Hop*>(userdata);
    const std::size_t n = size * count;
    if (!hop->final) return n;
    const std::size_t room = hop->maxBody - *hop->delivered;
    const std::size_t take = std::min(n, room);
    if (take > 0 && *hop->onBody) {
        std::string_view chunk(data, take);
        hop->callbackError = callSafely([&] { return (*hop->onBody)(chunk); });
        if (hop->callbackError) return 0;
    }
    *hop->delivered += take;
    if (take < n) {
        hop->capped = true;
        return 0;  // stops the transfer; what was read is the answer
    }
    return n;
}

// Curl calls it while it waits as well as while it transfers, so a stop is seen even on a silent server.
int onProgress(void* userdata, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* hop = static_cast<Hop*>(userdata);
    return hop->stop->stop_requested() ? 1 : 0;
}

bool sameSiteOrSubdomain(const std::string& dest, const std::string& initial) {
    if (dest == initial) return true;
    return dest.size() > initial.size() &&
           dest.compare(dest.size() - initial.size(), initial.size(), initial) == 0 &&
           dest[dest.size() - initial.size() - 1] == '.';
}

// Credentials do not follow a redirect to another site.
void dropCredentials(std::vector<std::string>& headers) {
    std::erase_if(headers, [](const std::string& h) {
        return startsWithNoCase(h, "authorization:") || startsWithNoCase(h, "cookie:") ||
               startsWithNoCase(h, "cookie2:") || startsWithNoCase(h, "www-authenticate:");
    });
}

// A transfer's socket, kept open in the pool between requests, must not reach the processes the app starts.
int keepTransferSocket(void*, curl_socket_t socket, curlsocktype) {
    keepSocketFromChildren(static_cast<std::uintptr_t>(socket));
    return CURL_SOCKOPT_OK;
}

struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

HttpStreamResult perform(const std::string& url, const std::vector<std::string>& headers,
                         const HttpOptions& options, const StatusFn& onStatus, const BodyFn& onBody) {
    ensureCurlInit();
    HttpStreamResult result;
    // A failure to get an answer is the network's unless said otherwise.
    auto fail = [&](const std::string& detail, const char* code = kErrorUnreachable) {
        result.error = Error{"GET " + messageURL(url) + ": " + detail, code};
        return result;
    };

    std::optional<SteadyTime> end = options.deadline;
    if (options.timeout.count() > 0) {
        SteadyTime own = std::chrono::steady_clock::now() + options.timeout;
        end = end ? std::min(*end, own) : own;
    }

    Result<UrlParts> first = parseUrlQuietly(url);
    if (!first) {
        const std::string& why = first.error().message;
        return fail(why.starts_with("unsupported") ? why : "parse: " + why, kErrorInvalid);
    }
    const std::string initialHost = first->host;

    std::vector<std::string> hopHeaders = headers;
    std::string current = url;
    UrlParts parts = *first;
    std::size_t delivered = 0;

    CURL* handle = options.direct ? curl_easy_init() : takeHandle(parts.origin());
    if (handle == nullptr) return fail("cannot create a transfer");
    std::string lastOrigin = parts.origin();
    auto release = [&] {
        if (options.direct) {
            curl_easy_cleanup(handle);
        } else {
            returnHandle(handle, lastOrigin);
        }
    };

    for (int hopIndex = 0;; ++hopIndex) {
        if (options.stop.stop_requested()) {
            release();
            return fail("cancelled", kErrorCancelled);
        }
        long timeoutMs = 0;
        if (end) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                *end - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                release();
                return fail("time limit reached", kErrorTimeout);
            }
            timeoutMs = static_cast<long>(left.count());
        }

        std::unique_ptr<curl_slist, SlistDeleter> headerList;
        for (const std::string& h : hopHeaders) {
            curl_slist* next = curl_slist_append(headerList.get(), h.c_str());
            if (next == nullptr) {
                release();
                return fail("out of memory");
            }
            headerList.release();
            headerList.reset(next);
        }

        Hop hop;
        hop.onStatus = &onStatus;
        hop.onBody = &onBody;
        hop.maxBody = options.maxBody;
        hop.delivered = &delivered;
        hop.stop = &options.stop;
        char errorText[CURL_ERROR_SIZE] = {0};

        if (hopIndex > 0) curl_easy_reset(handle);
        curl_easy_setopt(handle, CURLOPT_URL, current.c_str());
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(handle, CURLOPT_SOCKOPTFUNCTION, keepTransferSocket);
        curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "gzip");
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headerList.get());
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, timeoutMs);
        curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
        curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorText);
        curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, onHeaderLine);
        curl_easy_setopt(handle, CURLOPT_HEADERDATA, &hop);
        curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, onBodyData);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &hop);
        if (options.stop.stop_possible()) {
            curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, onProgress);
            curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &hop);
            curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
        }
        std::string proxy = options.direct ? "" : proxyFor(parts);
        // An empty proxy also stops curl from reading the environment on its own.
        curl_easy_setopt(handle, CURLOPT_PROXY, proxy.c_str());
        std::string noProxy = envAny("NO_PROXY", "no_proxy");
        if (!proxy.empty() && !noProxy.empty()) curl_easy_setopt(handle, CURLOPT_NOPROXY, noProxy.c_str());
        if (options.direct) {
            curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);
            curl_easy_setopt(handle, CURLOPT_FORBID_REUSE, 1L);
        }

        CURLcode code = curl_easy_perform(handle);
        lastOrigin = parts.origin();
        // The buffer lives on this stack frame; the handle must not keep pointing at it.
        curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);

        if (hop.final) {
            result.gotResponse = true;
            result.status = hop.status;
        }
        if (hop.callbackError) {
            result.error = std::move(hop.callbackError);
            release();
            return result;
        }
        if (code == CURLE_ABORTED_BY_CALLBACK && options.stop.stop_requested()) {
            release();
            return fail("cancelled", kErrorCancelled);
        }
        if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && hop.capped)) {
            std::string detail = errorText[0] != '\0' ? errorText : curl_easy_strerror(code);
            release();
            return fail(detail, code == CURLE_OPERATION_TIMEDOUT ? kErrorTimeout : kErrorUnreachable);
        }
        if (hop.final) {
            release();
            return result;
        }
        if (!hop.redirect) {
            release();
            return fail("the server sent no response");
        }

        if (hopIndex + 1 > kMaxRedirects) {
            release();
            return fail("stopped after " + std::to_string(kMaxRedirects) + " redirects");
        }
        char* next = nullptr;
        curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &next);
        if (next == nullptr || *next == '\0') {
            release();
            return fail("redirect without a usable location");
        }
        current = next;
        Result<UrlParts> nextParts = parseUrlQuietly(current);
        if (!nextParts) {
            release();
            return fail("redirect to " + messageURL(current) + ": " + nextParts.error().message);
        }
        parts = *nextParts;
        if (!sameSiteOrSubdomain(parts.host, initialHost)) dropCredentials(hopHeaders);
    }
}

}  // namespace

Result<HttpResponse> httpGet(const std::string& url, const std::vector<std::string>& headers,
                             const HttpOptions& options) {
    HttpResponse response;
    HttpStreamResult r =
        perform(url, headers, options, StatusFn{}, [&](std::string_view chunk) -> Result<void> {
            response.body.append(chunk);
            return ok();
        });
    if (r.error) return *r.error;
    response.status = r.status;
    return response;
}

HttpStreamResult httpGetStream(const std::string& url, const std::vector<std::string>& headers,
                               const HttpOptions& options,
                               const std::function<Result<void>(long status)>& onStatus,
                               const std::function<Result<void>(std::string_view chunk)>& onBody) {
    return perform(url, headers, options, onStatus, onBody);
}

std::string httpQueryEscape(std::string_view text) {
    ensureCurlInit();
    std::string out;
    out.reserve(text.size());
    // curl takes an int length; a query value is never near that, but do not trust it to be.
    constexpr std::size_t kPiece = 1 << 20;
    for (std::size_t at = 0; at < text.size(); at += kPiece) {
        std::string_view piece = text.substr(at, kPiece);
        char* escaped = curl_easy_escape(nullptr, piece.data(), static_cast<int>(piece.size()));
        if (escaped == nullptr) return out;
        // Every "%" curl writes starts a three-character escape, so "%20" can only stand for a blank.
        for (const char* p = escaped; *p != '\0';) {
            if (p[0] == '%' && p[1] == '2' && p[2] == '0') {
                out.push_back('+');
                p += 3;
            } else if (p[0] == '%') {
                out.append(p, 3);
                p += 3;
            } else {
                out.push_back(*p++);
            }
        }
        curl_free(escaped);
    }
    return out;
}

Result<HttpURLInfo> httpParseURL(const std::string& url) {
    Result<UrlParts> parts = parseUrl(url);
    if (!parts) return parts.error();
    return HttpURLInfo{parts->scheme, parts->host, isLoopbackHost(parts->host)};
}

std::string httpProxyFor(const std::string& url) {
    Result<UrlParts> parts = parseUrl(url);
    if (!parts) return "";
    return proxyFor(*parts);
}

void httpReleaseTransport() {
    std::vector<IdleHandle> idle;
    {
        Pool& p = pool();
        std::lock_guard<std::mutex> lock(p.mutex);
        idle.swap(p.idle);
    }
    for (IdleHandle& h : idle) curl_easy_cleanup(h.handle);
    std::lock_guard<std::mutex> lock(gCurlMutex);
    if (!gCurlReady) return;
    curl_global_cleanup();
    gCurlReady = false;
}
