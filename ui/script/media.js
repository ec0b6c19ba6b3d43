/* ===== Desktop media controls: the player's state for the host, and the host's commands ===== */
// The host hears of the player once per change of what the desktop shows (track, playing, repeat, volume,
// mute, what Next and Previous can do) and after each jump of the position; never per time update, since
// the desktop runs the position on by itself between reports.
var mediaSession = {
  lastSent: "",               // the last report without its position
  timer: null,                // a report is due
  seeked: false,              // the position jumped since the last report
  stopped: false              // Stop was asked for, and nothing has played since
};
var MEDIA_STATE_DELAY_MS = 200;

function mediaTrackInfo(tr) {
  return { id: argText(tr.id), title: argText(tr.title), artist: argText(tr.artist), album: argText(tr.album),
    cover: argText(tr.cover) };
}

// The player as the desktop sees it: a restored track that has no source yet sits paused at its position.
function currentMediaState() {
  var audio = audioEl();
  var tr = player.track;
  var sounding = hasSource();
  var duration = sounding && isFinite(audio.duration) && audio.duration > 0 ? audio.duration : 0;
  if (!duration && tr && Number(tr.duration_ms) > 0) duration = Number(tr.duration_ms) / 1000;
  // A track that picks up where it was (after a restart or a recovery) is at that place from the start, not
  // at the first moments its new source plays before the jump there.
  var position = pendingPosition();
  if (position === null) position = sounding ? audio.currentTime : restoredPosition();
  return {
    track: tr ? mediaTrackInfo(tr) : null,
    playing: !!tr && sounding && !audio.paused,
    // A track that ended with nothing after it has stopped, as has one the user stopped.
    stopped: !!tr && (mediaSession.stopped || (sounding && audio.ended)),
    position: isFinite(position) && position > 0 ? position : 0,
    duration: duration,
    volume: audio.volume,
    muted: audio.muted,
    repeat: player.repeatMode,
    shuffle: playOrder.shuffle,
    canNext: !!tr && player.queue.length > 0,
    canPrevious: !!tr && player.queue.length > 0
  };
}

// Where the current track is about to continue: the position a resolve on its way will seek to, or the one its
// new source is seeking to once it knows its length; null when no such jump is due.
function pendingPosition() {
  if (player.resumeAt > 0) return player.resumeAt;
  return player.pendingSeek !== null && player.pendingSeek > 0 ? player.pendingSeek : null;
}

function scheduleMediaState() {
  if (mediaSession.timer !== null) return;
  mediaSession.timer = setTimeout(sendMediaState, MEDIA_STATE_DELAY_MS);
}

function sendMediaState() {
  mediaSession.timer = null;
  var state = currentMediaState();
  var withoutPosition = JSON.stringify(Object.assign({}, state, { position: 0 }));
  if (withoutPosition === mediaSession.lastSent && !mediaSession.seeked) return;
  mediaSession.lastSent = withoutPosition;
  state.seeked = mediaSession.seeked;
  mediaSession.seeked = false;
  if (!hasBinding("mMediaState")) return;
  attempt(function () { return window.mMediaState(JSON.stringify(state)); }).then(noop, noop);
}

// Positions a jump within the current source; nothing without one or before its length is known.
function seekToSeconds(seconds) {
  var audio = audioEl();
  if (!hasSource() || !isFinite(audio.duration) || !(audio.duration > 0) || !isFinite(seconds)) return;
  audio.currentTime = Math.min(audio.duration, Math.max(0, seconds));
}

function seekBySeconds(offset) {
  seekToSeconds(audioEl().currentTime + offset);
}

// The volume as the slider sets it, so its fill and the element follow as when it is dragged.
function setVolumePercent(percent) {
  var slider = $("volume-slider");
  var value = Math.round(Math.min(100, Math.max(0, Number(percent) || 0)));
  if (Number(slider.value) === value) return;
  slider.value = value;
  slider.dispatchEvent(new Event("input", { bubbles: true }));
}

function toggleMute() {
  var audio = audioEl();
  audio.muted = !audio.muted;
}

// Through the repeat button, so the mode changes exactly as a click changes it.
function setRepeatMode(mode) {
  for (var i = 0; i < 3 && player.repeatMode !== mode; i++) $("repeat-btn").click();
}

// Runs one command of the desktop's controls (or a media key) as the matching button would.
function runMediaCommand(command) {
  var audio = audioEl();
  var playing = hasSource() && !audio.paused;
  switch (command.cmd) {
    case "playpause": $("play-pause-btn").click(); break;
    case "play": if (!playing) $("play-pause-btn").click(); break;
    case "pause": if (playing) $("play-pause-btn").click(); break;
    case "stop":
      if (playing) $("play-pause-btn").click();
      seekToSeconds(0);
      if (player.track) {
        mediaSession.stopped = true;
        scheduleMediaState();
      }
      break;
    case "next": $("next-btn").click(); break;
    case "previous": $("prev-btn").click(); break;
    case "seek": seekBySeconds(Number(command.offset)); break;
    case "position": seekToSeconds(Number(command.position)); break;
    case "volume":
      if (audio.muted && Number(command.value) > 0) audio.muted = false;
      setVolumePercent(Number(command.value) * 100);
      break;
    case "loop": if ([0, 1, 2].indexOf(command.value) >= 0) setRepeatMode(command.value); break;
    case "shuffle": if (!!command.value !== playOrder.shuffle) $("shuffle-btn").click(); break;
    default: break;
  }
}

// The host evaluates this with one JSON string literal: the command's text.
window.__mediaCommand = function (text) {
  var command;
  try { command = JSON.parse(String(text)); } catch (e) { return; }
  if (command && typeof command.cmd === "string") runMediaCommand(command);
};

function initMediaSession() {
  var audio = audioEl();
  ["play", "pause", "emptied", "loadstart", "loadedmetadata", "durationchange", "volumechange", "ended"].forEach(function (name) {
    audio.addEventListener(name, scheduleMediaState);
  });
  // Playing again, or another source, ends a stop.
  ["play", "emptied"].forEach(function (name) {
    audio.addEventListener(name, function () { mediaSession.stopped = false; });
  });
  audio.addEventListener("seeked", function () {
    mediaSession.seeked = true;
    scheduleMediaState();
  });
  $("repeat-btn").addEventListener("click", scheduleMediaState);
  // A new track shows its title at once, before it has a source (or when it never gets one).
  new MutationObserver(scheduleMediaState).observe($("player-title"), { childList: true, characterData: true, subtree: true });
}
