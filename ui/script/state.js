/* ===== State ===== */
// Shell
var LANG = "en";
var currentTheme = "tesmar";
var currentLang = "en";
var __booted = false;
var vpnPollTimer = null;
// Search view
var allTracks = [];
var currentPage = 1;
var tracksPerPage = 24;
var searchErrored = false;
var searchGen = 0;
var searchInFlight = false;   // the latest search still waits for its answer
var DEFAULT_BOOT_QUERY = "top songs";
var gridTracks = [];          // the tracks whose cards are shown, in card order
// Player
var currentTrack = null;
var pendingResolve = null;
var playQueue = [];
var queueIndex = -1;
var queueSource = "";
var repeatMode = 0;
var prefetchDone = false;
var playGen = 0;              // raised by every start of a track; late answers of an older start are dropped
var resumeAt = 0;             // position to seek to after a recovery re-resolve
var lastProgressAt = 0;       // when the current source last advanced (stalled-stream watchdog)
var lastProgressPos = -1;
var waitingSinceProgress = false;
var mediaFailures = 0;        // media errors of the current track since it last played
var mediaRecovering = false;  // a recovery of the current source is on its way; its repeated alarms are one failure
var playBase = null;          // position where sound last started, while nothing has jumped since
var MEDIA_FAILURE_LIMIT = 3;
var MEDIA_PLAYED_S = 0.5;     // this much sound in one stretch counts as having played
var MEDIA_RETRY_DELAY_MS = 800;
var RESOLVE_RETRY_DELAY_MS = 1200;
var STALL_LIMIT_MS = 15000;
var STALL_CHECK_MS = 1000;
// Playlists and downloads
var playlists = [];
var currentPlaylistId = "";
var currentPlaylistSongs = [];
var shownPlaylistSongs = [];
var downloadedIDs = new Set();
var downloadingIDs = new Set();
var playlistDownloadRunning = false;
// Status pill, update notice, sleep timer
var vpnState = null;
// The app page of the build's default update site; every successful check replaces it with the host's `url`.
var updateURL = "http://127.0.0.1:47800/app?id=tesmar-song-manager";
var TIMER_OPTIONS = [
  { value: "off", minutes: 0 }, { value: "5", minutes: 5 }, { value: "10", minutes: 10 },
  { value: "15", minutes: 15 }, { value: "30", minutes: 30 }, { value: "45", minutes: 45 },
  { value: "60", minutes: 60 }, { value: "end", minutes: -1 }
];
var sleepTimerId = null;
var sleepTimerValue = "off";
var stopAtTrackEnd = false;
