// Search, resolve and related: the asynchronous bindings that give the page its music. Each starts a thread
// of its own, returns at once, and delivers exactly once.
#pragma once

#include <string>

#include "deliver.h"

void bridgeSearchAsync(const std::string& reqID, const std::string& query, DeliverFunc deliver);
void bridgeResolveAsync(const std::string& reqID, const std::string& trackID, const std::string& title,
                        const std::string& artist, const std::string& audioURL, DeliverFunc deliver);
void bridgeRelatedAsync(const std::string& reqID, const std::string& title, const std::string& artist,
                        DeliverFunc deliver);
