// The groups of bindings that bridge.cpp assembles into the table, one file each, the host side of each
// binding (the bridge… functions) and the answers they share. Internal to the bridge folder, and to the tests
// and fuzzers that check the answers' exact text.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge.h"
#include "json.h"
#include "result.h"
#include "runner.h"

using BindingArgs = std::vector<std::string>;

// mInit, mSettings (bindings_settings.cpp)
std::vector<Binding> settingsBindings(BridgeContext& context);
// mVpnStatus (bindings_status.cpp), mCheckUpdate (bindings_update.cpp)
std::vector<Binding> statusBindings(BridgeContext& context);
std::vector<Binding> updateBindings(BridgeContext& context);
// mPlaylists, mPlaylistAction (bindings_playlists.cpp)
std::vector<Binding> playlistBindings(BridgeContext& context);
// mDownloadSong, mDownloadPlaylist, mListDownloaded, mIsDownloaded (bindings_downloads.cpp)
std::vector<Binding> downloadBindings(BridgeContext& context);
// mSearch, mResolve, mRelated (bindings_music.cpp)
std::vector<Binding> musicBindings(BridgeContext& context);
// mListLibrary, mRemoveDownload (bindings_library.cpp)
std::vector<Binding> libraryBindings(BridgeContext& context);
// mOpenURL and the window's mWin… (bindings_window.cpp)
std::vector<Binding> windowBindings(BridgeContext& context);

// A binding that answers at once.
Binding quickBinding(std::string name, std::size_t argCount,
                     std::function<JsonRecord(const BindingArgs&)> call);
// A binding that answers "ok" at once and runs `job` on the context's runner under the call's first argument
// (the request id); the job's return value is the final payload. `cannotStart` words the final payload when
// no thread can be started for it (the runner's own wording when empty).
Binding asyncBinding(BridgeContext& context, std::string name, std::size_t argCount,
                     std::function<std::string(const BindingArgs& args, JobContext& job)> job,
                     StartFailure cannotStart = {});

// {"error": message}, or {"error": message, "code": code} when the error has a code; compact.
std::string errorJSON(const Error& error);
// {"ok":"1"}
std::string okJSON();
// relay + route + "?id=" + the id escaped to reach the relay whole (a blank as %20, which every query decoder
// reads as a blank, "+" or not).
std::string relayRouteURL(const std::string& relay, std::string_view route, const std::string& id);

// ---- The host side of each binding: the page's arguments in the page's order; the quick ones answer, the
// asynchronous ones run as a job and return the final payload. Compact JSON text throughout.

// mInit: the settings without the token (initResult).
std::string bridgeInit();
// mSettings: the settings after the patch, without the token, or the error object.
std::string bridgeSettings(const std::string& patch);
// mVpnStatus: {"error":…,"status":…} from the cached source status; never touches the network.
std::string bridgeVpnStatus();
// mPlaylists: [{"id","name"}…] in creation order.
std::string bridgePlaylists();
// mPlaylistAction: create, delete, rename, addSong, removeSong, getSongs; a failed save is logged.
std::string bridgePlaylistAction(const std::string& action, const std::string& playlistID,
                                 const std::string& payload);
// mSearch, mResolve, mRelated: each within its own deadline (30 s, 90 s, 30 s) and the job's stop.
std::string bridgeSearchAsync(const std::string& reqID, const std::string& query, JobContext& job);
std::string bridgeResolveAsync(const std::string& reqID, const std::string& trackID, const std::string& title,
                               const std::string& artist, const std::string& audioURL, JobContext& job);
std::string bridgeRelatedAsync(const std::string& reqID, const std::string& title, const std::string& artist,
                               JobContext& job);
// mCheckUpdate: the update info; failures come back inside it.
std::string bridgeCheckUpdateAsync(const std::string& reqID, JobContext& job);
// mListLibrary: {"songs":[…],"total_size":n}, each song with its id, title, artist, cover (the service's
// address), audio_url, duration_ms, saved_at, size, present and, when its cover is kept and the relay runs,
// local_cover (the relay's address of it); total_size counts the files present.
std::string bridgeListLibrary();
