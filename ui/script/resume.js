/* ===== Resume where the user left: the player's last state in the web view's storage ===== */
// Kept: the volume, mute, repeat mode, the play queue (at most RESUME_QUEUE_LIMIT tracks around the current
// one), its index and source, and the position. At start the last track comes back paused at its position,
// without a source; Play resolves it again and continues from there.
var resume = {
  ready: false,               // the stored state has been read: saving before would overwrite it
  track: null,                // the restored track while it waits for Play
  position: 0,                // where it stopped
  lastSavedAt: 0
};
var RESUME_KEY = "tesmar.player";
var RESUME_QUEUE_LIMIT = 300;
var RESUME_SAVE_EVERY_MS = 5000;
var RESUME_TRACK_FIELDS = ["id", "title", "artist", "album", "cover", "artwork_url", "duration_ms", "audio_url"];

function restoredPosition() {
  return resume.track && resume.track === player.track ? resume.position : 0;
}

function storedTrack(tr) {
  var copy = {};
  RESUME_TRACK_FIELDS.forEach(function (field) {
    if (tr && tr[field] !== undefined && tr[field] !== null && tr[field] !== "") copy[field] = tr[field];
  });
  return copy;
}

function saveResumeState() {
  if (!resume.ready) return;
  resume.lastSavedAt = Date.now();
  var audio = audioEl();
  var state = { version: 1, volume: Number($("volume-slider").value) || 0, muted: audio.muted, repeat: player.repeatMode,
    shuffle: playOrder.shuffle };
  if (player.track && player.queue.length && player.index >= 0 && player.index < player.queue.length) {
    var start = Math.max(0, Math.min(player.index - Math.floor(RESUME_QUEUE_LIMIT / 2), player.queue.length - RESUME_QUEUE_LIMIT));
    state.queue = player.queue.slice(start, start + RESUME_QUEUE_LIMIT).map(storedTrack);
    state.index = player.index - start;
    state.source = String(player.source);
    var position = hasSource() ? audio.currentTime : restoredPosition();
    state.position = isFinite(position) && position > 0 ? position : 0;
    queueResumeFields(state, start, RESUME_QUEUE_LIMIT);
  }
  try { window.localStorage.setItem(RESUME_KEY, JSON.stringify(state)); } catch (e) { /* no storage: nothing kept */ }
}

// The stored state when it is whole and sound; anything else counts as none.
function readResumeState() {
  var text = null;
  try { text = window.localStorage.getItem(RESUME_KEY); } catch (e) { return null; }
  if (text === null) return null;
  var s;
  try { s = JSON.parse(text); } catch (e) { s = null; }
  var number = function (v, min, max) { return typeof v === "number" && isFinite(v) && v >= min && v <= max; };
  var sound = s && typeof s === "object" && number(s.volume, 0, 100) && typeof s.muted === "boolean" &&
    [0, 1, 2].indexOf(s.repeat) >= 0;
  if (sound && s.queue !== undefined) {
    sound = Array.isArray(s.queue) && s.queue.length > 0 && s.queue.length <= RESUME_QUEUE_LIMIT &&
      s.queue.every(function (tr) { return tr && typeof tr === "object" && typeof tr.id === "string"; }) &&
      Number.isInteger(s.index) && s.index >= 0 && s.index < s.queue.length &&
      typeof s.source === "string" && number(s.position, 0, 1e7);
  }
  if (!sound) {
    try { window.localStorage.removeItem(RESUME_KEY); } catch (e) { /* nothing to drop */ }
    return null;
  }
  return s;
}

// After the boot's reveal: the saved volume, mute and repeat, and the last track shown paused.
function restorePlayerState() {
  resume.ready = true;
  var s = readResumeState();
  if (!s) return;
  var audio = audioEl();
  $("volume-slider").value = s.volume;
  audio.volume = s.volume / 100;
  audio.muted = s.muted;
  updateVolumeFill();
  player.repeatMode = s.repeat;
  updateRepeatButton();
  restoreQueueFields(s);
  if (!s.queue) return;
  var track = s.queue[s.index];
  player.track = track;
  player.queue = s.queue;
  player.index = s.index;
  player.source = s.source;
  resume.track = track;
  resume.position = s.position;
  setCover("hero-cover", track.cover);
  setCover("player-cover", track.cover);
  setText("hero-title", argText(track.title));
  setText("player-title", argText(track.title));
  setText("hero-artist", argText(track.artist));
  setText("player-artist", argText(track.artist));
  $("hero").classList.add("has-track");
  var length = Number(track.duration_ms) > 0 ? Number(track.duration_ms) / 1000 : 0;
  showTimeLabel("current-time", formatTime(s.position));
  showTimeLabel("duration-time", formatTime(length));
  showProgress(length > 0 ? s.position / length : 0);
  setPlayIcon("play");
  scheduleMediaState();
}

function initResume() {
  // Play on a restored track resolves it again and picks up at its position; any other start forgets it.
  $("play-pause-btn").addEventListener("click", function (e) {
    if (!resume.track || resume.track !== player.track || hasSource()) return;
    e.stopImmediatePropagation();
    var at = resume.position;
    resume.track = null;
    playTrack(player.track, { queue: player.queue, index: player.index, source: player.source, walk: true });
    player.resumeAt = at;
  }, true);
  var audio = audioEl();
  ["play", "pause", "volumechange", "loadstart", "seeked"].forEach(function (name) {
    audio.addEventListener(name, saveResumeState);
  });
  $("repeat-btn").addEventListener("click", saveResumeState);
  audio.addEventListener("timeupdate", function () {
    if (!audio.paused && Date.now() - resume.lastSavedAt >= RESUME_SAVE_EVERY_MS) saveResumeState();
  });
  window.addEventListener("pagehide", saveResumeState);
  document.addEventListener("visibilitychange", function () {
    if (document.visibilityState === "hidden") saveResumeState();
  });
}
