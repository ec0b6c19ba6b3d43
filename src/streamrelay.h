// Local stream relay: a loopback HTTP server that serves downloaded files to the page's audio element.
#pragma once

#include <string>

#include "result.h"

// Starts listening on 127.0.0.1 (a port the system picks) and serving on a thread of its own; sets the relay
// base URL. Called once at start-up.
Result<void> startStreamRelay();
// "http://127.0.0.1:PORT", or "" when the relay has not started. Written once before any reader exists.
std::string relayBaseURL();
