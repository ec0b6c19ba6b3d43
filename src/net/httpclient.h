// Outbound HTTP over libcurl: a shared transport (a pool of easy handles whose connections stay open and are
// reused across threads), deadlines, redirects, gzip, body caps and the standard proxy variables.
// Used by the music service client, the source monitor, downloads and the update check.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

using SteadyTime = std::chrono::steady_clock::time_point;

struct HttpOptions {
    // Overall limit of this request (connect, send, wait, read the body); zero means none.
    std::chrono::milliseconds timeout{0};
    // The calling operation's deadline; the request's limit is the smaller of `timeout` and what is left.
    std::optional<SteadyTime> deadline;
    // Stop reading the body there and return what was read; reaching the cap is not an error.
    std::size_t maxBody = std::numeric_limits<std::size_t>::max();
    // No proxy whatever the environment says, and a connection of its own that is not kept (update check).
    bool direct = false;
    // The calling job's stop: once requested the request is given up (within about a second while it waits
    // on the network) with the error "cancelled" (code "cancelled").
    std::stop_token stop;
};

struct HttpResponse {
    long status = 0;
    std::string body;
};

// One GET with the given header lines ("Name: value"). Errors are transport failures only (no connection,
// name lookup, TLS, time limit, a URL that does not parse); any status, 404 or 500 included, is a response.
// Their code is "timeout" for a time limit, "invalid" for a URL that does not parse, "cancelled" for a stop,
// else "unreachable".
Result<HttpResponse> httpGet(const std::string& url, const std::vector<std::string>& headers,
                             const HttpOptions& options);

// Streaming GET for large bodies. `onStatus` runs once with the final status (after redirects) before any
// body byte; `onBody` runs with each piece of the body. Either may return an Error to stop the transfer.
struct HttpStreamResult {
    bool gotResponse = false;  // the final status line and headers arrived
    long status = 0;
    std::optional<Error> error;  // set when the transfer failed (coded as httpGet's) or a callback stopped it
};
HttpStreamResult httpGetStream(const std::string& url, const std::vector<std::string>& headers,
                               const HttpOptions& options,
                               const std::function<Result<void>(long status)>& onStatus,
                               const std::function<Result<void>(std::string_view chunk)>& onBody);

// Closes the transport's idle connections and lets go of curl's global state. Only when no request runs on
// any thread (the host, once it has joined every thread that makes them); a later request starts afresh.
void httpReleaseTransport();

// Form-style escaping of one query value: a space becomes "+", ASCII letters, digits and "-", "_", ".", "~"
// stay, every other byte becomes "%" and two upper-case hexadecimal digits.
std::string httpQueryEscape(std::string_view text);

// What the client makes of an absolute URL: its scheme ("http" or "https"), its host (lower case, IPv6
// literals without brackets) and whether that host is loopback. Anything else is an error.
struct HttpURLInfo {
    std::string scheme;
    std::string host;
    bool loopback = false;
};
Result<HttpURLInfo> httpParseURL(const std::string& url);

// The proxy a request to `url` goes through ("" for none), from HTTPS_PROXY/https_proxy (https) or
// HTTP_PROXY/http_proxy (http); loopback hosts never use one. NO_PROXY/no_proxy is applied on top of this
// by the transport itself.
std::string httpProxyFor(const std::string& url);
