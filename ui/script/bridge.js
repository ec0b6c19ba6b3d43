/* ===== Host bridge and wrappers ===== */
var bridge = {
  pending: {},                // requests waiting for their delivery: id -> {resolve, reject, timer, ...}
  nextSeq: 1,                 // ids restart at "r1" with every page load
  nextLibrarySeq: 1           // the library's own calls: "lib1", "lib2", ...
};
var BRIDGE_TIMEOUT_MS = 90000;
// The host may spend up to 600 s on one song of a playlist download; its request waits that long past each
// report, and a little more, so it never gives up while the host still works.
var PLAYLIST_DOWNLOAD_LIMIT_MS = 630000;

// The host evaluates this with two JSON string literals, and a third, "progress", when the payload reports the
// progress of a request that is not done; the payload is JSON text that is parsed here.
window.__deliver = function (reqId, payload, kind) {
  var entry = Object.prototype.hasOwnProperty.call(bridge.pending, reqId) ? bridge.pending[reqId] : null;
  if (!entry) return;
  var text = (payload === undefined || payload === null || payload === "") ? "null" : String(payload);
  if (kind === "progress") {
    // A report keeps its request open and restarts its time limit; a request that takes none ignores it.
    if (!entry.onProgress) return;
    armBridgeTimer(reqId, entry);
    var report;
    try { report = JSON.parse(text); } catch (e) { return; }
    try { entry.onProgress(report); } catch (e) { /* a view's failure must not close the request */ }
    return;
  }
  delete bridge.pending[reqId];
  clearTimeout(entry.timer);
  var result;
  try { result = JSON.parse(text); } catch (e) { entry.reject(e); return; }
  entry.resolve(result);
};

function armBridgeTimer(id, entry) {
  clearTimeout(entry.timer);
  entry.timer = setTimeout(function () {
    if (bridge.pending[id] !== entry) return;
    delete bridge.pending[id];
    // The page's own limit is named like the host's, so it is shown in the page's words as well.
    var err = new Error("timeout");
    err.code = "timeout";
    entry.reject(err);
  }, entry.limitMs || BRIDGE_TIMEOUT_MS);
}

// Runs one asynchronous call: `invoker` gets the new request id and calls the binding. With options.onProgress
// the request also takes progress reports, hands them to onProgress and settles on its final delivery.
// options.limitMs replaces the 90 s limit; it is counted from the call and again from each report.
function asyncCall(invoker, options) {
  var id;
  // The library's calls count apart, so the numbering of every other request is what it was without them.
  if (options && options.library) {
    id = "lib" + bridge.nextLibrarySeq;
    bridge.nextLibrarySeq += 1;
  } else {
    id = "r" + bridge.nextSeq;
    bridge.nextSeq += 1;
  }
  return new Promise(function (resolve, reject) {
    var entry = { resolve: resolve, reject: reject, timer: null, limitMs: 0 };
    if (options && typeof options.onProgress === "function") entry.onProgress = options.onProgress;
    if (options && options.limitMs > 0) entry.limitMs = options.limitMs;
    armBridgeTimer(id, entry);
    // Entered before the binding runs, so a delivery that overtakes the binding's own "ok" is still matched.
    bridge.pending[id] = entry;
    var drop = function (reason) {
      if (bridge.pending[id] !== entry) return;
      delete bridge.pending[id];
      clearTimeout(entry.timer);
      reject(reason);
    };
    try {
      var answer = invoker(id);
      if (answer && typeof answer.then === "function") answer.then(null, drop);
    } catch (e) {
      drop(e);
    }
  });
}

function hasBinding(name) {
  return typeof window[name] === "function";
}

function parseAnswer(text) {
  return JSON.parse(text);
}

function argText(value) {
  return value === undefined || value === null ? "" : String(value);
}

// The first eight wrappers call their bindings without looking; a missing one throws where it is called.
function bridgeInit() { return Promise.resolve(window.mInit()).then(parseAnswer); }
function bridgeSettings(patch) { return Promise.resolve(window.mSettings(JSON.stringify(patch || {}))).then(parseAnswer); }
function bridgeVpnStatus() { return Promise.resolve(window.mVpnStatus()).then(parseAnswer); }
function bridgePlaylists() { return Promise.resolve(window.mPlaylists()).then(parseAnswer); }
function bridgePlaylistAction(action, playlistId, payload) {
  var body = payload === undefined || payload === null ? "" : (typeof payload === "string" ? payload : JSON.stringify(payload));
  return Promise.resolve(window.mPlaylistAction(argText(action), argText(playlistId), body)).then(parseAnswer);
}
function bridgeSearch(query) {
  return asyncCall(function (id) { return window.mSearch(id, argText(query)); });
}
function bridgeResolve(track) {
  var tr = track || {};
  return asyncCall(function (id) {
    return window.mResolve(id, argText(tr.id), argText(tr.title), argText(tr.artist), argText(tr.audio_url));
  });
}
function bridgeRelated(title, artist) {
  return asyncCall(function (id) { return window.mRelated(id, argText(title), argText(artist)); });
}
function bridgeCheckUpdate() {
  if (!hasBinding("mCheckUpdate")) return Promise.reject(new Error("unavailable"));
  return asyncCall(function (id) { return window.mCheckUpdate(id); });
}
function bridgeOpenURL(address) {
  if (!hasBinding("mOpenURL")) return Promise.resolve();
  return Promise.resolve(window.mOpenURL(argText(address)));
}
function bridgeDownloadSong(track) {
  if (!hasBinding("mDownloadSong")) return Promise.reject(new Error("unavailable"));
  return asyncCall(function (id) { return window.mDownloadSong(id, JSON.stringify(track || {})); });
}
// Settles on the final report; onProgress receives each {"done", "total", "failed"} report that comes before it.
function bridgeDownloadPlaylist(tracks, onProgress) {
  if (!hasBinding("mDownloadPlaylist")) return Promise.reject(new Error("unavailable"));
  return asyncCall(function (id) { return window.mDownloadPlaylist(id, JSON.stringify(tracks || [])); },
    { onProgress: typeof onProgress === "function" ? onProgress : function () {}, limitMs: PLAYLIST_DOWNLOAD_LIMIT_MS });
}
function bridgeListDownloaded() {
  if (!hasBinding("mListDownloaded")) return Promise.resolve({ ids: [] });
  return Promise.resolve(window.mListDownloaded()).then(parseAnswer);
}
function bridgeIsDownloaded(trackId) {
  if (!hasBinding("mIsDownloaded")) return Promise.resolve({ downloaded: false });
  return Promise.resolve(window.mIsDownloaded(argText(trackId))).then(parseAnswer);
}
// The library view's two: the downloaded songs with their details ({"songs": […], "total_size": n}), and the
// removal of one download ({"ok":"1"} or an error object with its code).
function bridgeListLibrary() {
  if (!hasBinding("mListLibrary")) return Promise.reject(new Error("unavailable"));
  return asyncCall(function (id) { return window.mListLibrary(id); }, { library: true });
}
function bridgeRemoveDownload(trackId) {
  if (!hasBinding("mRemoveDownload")) return Promise.reject(new Error("unavailable"));
  return asyncCall(function (id) { return window.mRemoveDownload(id, argText(trackId)); }, { library: true });
}
