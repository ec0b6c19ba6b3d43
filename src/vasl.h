// Music service client (search API and file store URLs) and the source monitor with its cached status.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "httpclient.h"
#include "result.h"
#include "track.h"

std::string vaslToken();
std::string vaslCDNURL(const std::string& path);
// One search within `deadline` (the caller's operation deadline).
Result<std::vector<Track>> vaslSearch(SteadyTime deadline, const std::string& query, long long limit);

struct SourceStatus {
    std::string status = "connecting";
    std::string error;
};
SourceStatus sourceStatus();
void setSourceStatus(const std::string& status, const std::string& error);
void probeSource();
// Starts the monitor thread: a probe at once, then one every `period` counted from the end of the first.
void startSourceMonitor(std::chrono::milliseconds period = std::chrono::seconds(20));
// Stops the monitor and waits for it (tests; the app never stops it).
void stopSourceMonitor();
// Binding mVpnStatus.
std::string bridgeVpnStatus();
