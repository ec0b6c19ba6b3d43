// The download bindings' adapters until the bindings move to the async runner.
#pragma once

#include <string>

#include "deliver.h"

// Binding mDownloadSong / mDownloadPlaylist: start a thread of their own and return at once. Every failed
// download is logged. A playlist delivers {"done","total","failed"} after each song attempted and then
// {"ok":"1","failed":n}; while a walk of the same ids in the same order is under way, it is refused with the
// error "download already in progress" (code "in_progress").
void bridgeDownloadSong(const std::string& reqID, const std::string& trackJSON, DeliverFunc deliver);
void bridgeDownloadPlaylist(const std::string& reqID, const std::string& tracksJSON, DeliverFunc deliver);
// Binding mListDownloaded / mIsDownloaded.
std::string bridgeListDownloaded();
std::string bridgeIsDownloaded(const std::string& id);
