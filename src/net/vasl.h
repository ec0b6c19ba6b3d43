// Music service client (search API and file store URLs) and the source monitor with its cached status.
#pragma once

#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "httpclient.h"
#include "result.h"
#include "track.h"

// The bearer token: the settings' vasl_token when not empty, else the deployment's default. Any thread.
std::string vaslToken();
// The absolute file store URL for a path or URL as the service gives it; "" for an empty or blank path.
std::string vaslCDNURL(const std::string& path);
// One search within `deadline` (the caller's operation deadline) and the client's own limit (20 s), given up
// when `stop` is requested. Any thread; reports nothing itself. Errors: the HTTP client's (code "cancelled"
// after a stop), "music source: status %d" (code "not_found" for 404, else "unreachable"), the JSON reader's
// (code "unreachable").
Result<std::vector<Track>> vaslSearch(SteadyTime deadline, const std::string& query, long long limit,
                                      std::stop_token stop = {});
// The tracks of a search answer's body, as vaslSearch reads a 200 answer; errors are the JSON reader's.
Result<std::vector<Track>> vaslDecodeAnswer(std::string_view body);

// The overall limits of one search request (20 s) and of one probe (8 s); tests shorten them.
void setVaslLimits(std::chrono::milliseconds search, std::chrono::milliseconds probe);

struct SourceStatus {
    std::string status = "connecting";
    std::string error;
};
// Both texts, read or written together under the source status lock. Any thread.
SourceStatus sourceStatus();
void setSourceStatus(const std::string& status, const std::string& error);
// One probe of the search API (limit 8 s); sets the source status, unless `stop` ended it first. Blocks; runs
// on the monitor's thread.
void probeSource(std::stop_token stop = {});
// Starts the monitor thread: a probe at once, then one every `period` counted from the end of the first.
void startSourceMonitor(std::chrono::milliseconds period = std::chrono::seconds(20));
// Stops the monitor and waits for its thread (the host, when it stops; tests).
void stopSourceMonitor();
