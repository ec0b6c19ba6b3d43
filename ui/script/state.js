/* ===== State ===== */
// Each section keeps its state in one object of its own (the bridge prelude keeps its requests in `bridge`);
// the limits beside them are constants.
var shell = {
  lang: "en",                 // the language chosen, and the one the texts are shown in
  theme: "tesmar",
  booted: false               // the app has been revealed
};

var search = {
  tracks: [],                 // the whole result list, which is also the queue a card starts
  page: 1,
  errored: false,
  gen: 0,                     // raised by every search; answers of an older one are dropped
  inFlight: false,            // the latest search still waits for its answer
  gridTracks: []              // the tracks whose cards are shown, in card order
};
var tracksPerPage = 24;
var DEFAULT_BOOT_QUERY = "top songs";

var player = {
  track: null,
  pendingResolve: null,
  queue: [],
  index: -1,
  source: "",
  repeatMode: 0,
  prefetchDone: false,
  gen: 0,                     // raised by every start of a track; late answers of an older start are dropped
  resumeAt: 0,                // position to seek to after a recovery re-resolve
  pendingSeek: null,          // that position while the new source waits for its length, then null
  lastProgressAt: 0,          // when the current source last advanced (stalled-stream watchdog)
  lastProgressPos: -1,
  stillChecks: 0,             // the watchdog's checks since the source last advanced
  mediaFailures: 0,           // media errors of the current track since it last played
  mediaRecovering: false,     // a recovery of the current source is on its way; its repeated alarms are one failure
  playBase: null,             // position where sound last started, while nothing has jumped since
  stallTimer: null,           // the stalled-stream watchdog's interval, while the element plays
  shownProgress: -1,          // the bar's position as last drawn (thousandths), so an unchanged one is not redrawn
  equaliserMoving: false,     // the bars have been moved from their resting heights
  drawnAt: 0                  // when the playing display was last drawn; 0 draws it at the next time update
};
var MEDIA_FAILURE_LIMIT = 3;
var MEDIA_PLAYED_S = 0.5;     // this much sound in one stretch counts as having played
var MEDIA_RETRY_DELAY_MS = 800;
var RESOLVE_RETRY_DELAY_MS = 1200;
var STALL_LIMIT_MS = 15000;
var STALL_CHECK_MS = 1000;
var PLAYING_DRAW_EVERY_MS = 500;

var library = {
  playlists: [],
  openPlaylistId: "",         // the playlist whose dialog is open, or was open last
  openSongs: [],              // its songs, as the dialog shows them
  downloaded: new Set(),      // ids of the tracks saved for offline play
  downloading: new Set(),
  playlistDownloadRunning: false
};

var libraryView = {
  open: false,                // the view is shown in place of the results
  loaded: false,              // a listing has arrived
  failed: false,              // the last listing failed
  gen: 0,                     // raised by every listing; answers of an older one are dropped
  answered: 0,                // the gen of the last listing whose answer (or failure) was taken
  songs: [],                  // the library as the host listed it
  totalSize: 0,
  covers: {},                 // id -> the relay's address of the song's kept cover
  shown: [],                  // the songs whose rows are drawn, filtered and sorted
  filter: "",
  sort: "saved",
  menuFor: null,              // the id whose menu is open
  menuItems: [],
  drawGen: 0,                 // raised by every drawing of the list; batches of an older one are dropped
  collator: null,             // compares titles and artists in the language shown
  collatorLang: "",
  gridScroll: 0               // where the results grid was scrolled when the view opened
};

var statusAndTimer = {
  vpnState: null,             // what the status pill shows, so that an unchanged answer leaves it alone
  pollTimer: null,
  // The app page of the build's default update site; every successful check replaces it with the host's `url`.
  updateURL: "http://127.0.0.1:47800/app?id=tesmar-song-manager",
  sleepTimerId: null,
  sleepTimerValue: "off",
  stopAtTrackEnd: false
};
var TIMER_OPTIONS = [
  { value: "off", minutes: 0 }, { value: "5", minutes: 5 }, { value: "10", minutes: 10 },
  { value: "15", minutes: 15 }, { value: "30", minutes: 30 }, { value: "45", minutes: 45 },
  { value: "60", minutes: 60 }, { value: "end", minutes: -1 }
];

// The state's documented names, under which the tests, the benchmark, the app's window test and a person at the
// console read it from outside the page. Each stays a global they can read and set as before, but holds nothing
// of its own: it is a view of one field of a section's state (LANG and currentLang are one language).
function exposeState(name, state, field) {
  Object.defineProperty(window, name, {
    enumerable: true,
    get: function () { return state[field]; },
    set: function (value) { state[field] = value; }
  });
}
exposeState("__pending", bridge, "pending");
exposeState("__reqSeq", bridge, "nextSeq");
exposeState("__booted", shell, "booted");
exposeState("allTracks", search, "tracks");
exposeState("currentPage", search, "page");
exposeState("searchErrored", search, "errored");
exposeState("currentTrack", player, "track");
exposeState("pendingResolve", player, "pendingResolve");
exposeState("playQueue", player, "queue");
exposeState("queueIndex", player, "index");
exposeState("queueSource", player, "source");
exposeState("repeatMode", player, "repeatMode");
exposeState("prefetchDone", player, "prefetchDone");
exposeState("downloadedIDs", library, "downloaded");
exposeState("sleepTimerValue", statusAndTimer, "sleepTimerValue");
exposeState("stopAtTrackEnd", statusAndTimer, "stopAtTrackEnd");
exposeState("LANG", shell, "lang");
exposeState("currentLang", shell, "lang");
exposeState("currentTheme", shell, "theme");
exposeState("searchGen", search, "gen");
exposeState("playlists", library, "playlists");
exposeState("currentPlaylistId", library, "openPlaylistId");
exposeState("currentPlaylistSongs", library, "openSongs");
exposeState("downloadingIDs", library, "downloading");
exposeState("sleepTimerId", statusAndTimer, "sleepTimerId");
exposeState("updateURL", statusAndTimer, "updateURL");
