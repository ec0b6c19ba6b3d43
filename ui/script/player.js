/* ===== Player ===== */
function audioEl() { return $("audio-player"); }
function hasSource() { return !!audioEl().getAttribute("src"); }

function setPlayIcon(kind) {
  var btn = $("play-pause-btn");
  btn.classList.toggle("busy", kind === "busy");
  btn.innerHTML = kind === "pause" ? GLYPHS.transportPause : kind === "busy" ? GLYPHS.transportBusy : GLYPHS.transportPlay;
}

function setCover(id, address) {
  var box = $(id);
  var cover = webURL(address);
  if (cover) {
    box.style.backgroundImage = "url(" + cssString(cover) + ")";
    box.classList.add("has-img");
  } else {
    box.style.backgroundImage = "";
    box.classList.remove("has-img");
  }
}

function resetProgress() {
  player.drawnAt = 0;
  showProgress(0);
  showTimeLabel("current-time", "0:00");
  showTimeLabel("duration-time", "0:00");
  restEqualiser();
}

// The bar's position, 0 to 1, in thousandths: the style sheet draws the fill and the knob from it by transforms.
function showProgress(fraction) {
  var step = Math.round(Math.min(1, Math.max(0, fraction)) * 1000) / 1000;
  if (step === player.shownProgress) return;
  player.shownProgress = step;
  $("progress-bg").style.setProperty("--progress", String(step));
}

// A time label changes once a second; writing it on every time update would lay it out and paint it for nothing.
function showTimeLabel(id, text) {
  var el = $(id);
  if (el && el.textContent !== text) el.textContent = text;
}

// Each bar rises and falls at a pace of its own: [pace in radians per second of audio, phase].
var EQUALISER_WAVES = [[2.3, 0.0], [3.7, 1.3], [2.9, 2.2], [4.3, 0.6], [3.1, 1.8]];
var reducedMotion = window.matchMedia ? window.matchMedia("(prefers-reduced-motion: reduce)") : null;

function motionWanted() {
  return document.visibilityState !== "hidden" && !(reducedMotion && reducedMotion.matches);
}

// The bars follow the audio's position, one frame per time update (a few a second), drawn in the same frame as
// the progress: they move only while sound plays and someone can see them, and rest otherwise.
function drawEqualiser(position) {
  if (!motionWanted()) {
    restEqualiser();
    return;
  }
  var bars = $("hero").querySelectorAll(".eq span");
  for (var i = 0; i < bars.length; i++) {
    var wave = EQUALISER_WAVES[i % EQUALISER_WAVES.length];
    var height = 0.2 + 0.8 * Math.abs(Math.sin(position * wave[0] + wave[1]));
    bars[i].style.setProperty("--h", height.toFixed(2));
  }
  player.equaliserMoving = true;
}

function restEqualiser() {
  if (!player.equaliserMoving) return;
  player.equaliserMoving = false;
  var bars = $("hero").querySelectorAll(".eq span");
  for (var i = 0; i < bars.length; i++) bars[i].style.removeProperty("--h");
}

function startAudio() {
  var audio = audioEl();
  var gen = player.gen;
  try {
    var p = audio.play();
    if (p && typeof p.then === "function") {
      p.then(null, function () {
        if (gen === player.gen && audio.paused) setPlayIcon("play");
      });
    }
  } catch (e) { /* a refusal to start is ignored */ }
}

function stopAudio() {
  var audio = audioEl();
  try { audio.pause(); } catch (e) { /* nothing to stop */ }
  audio.removeAttribute("src");
  try { audio.load(); } catch (e) { /* an empty element has nothing to reload */ }
}

function playTrack(track, options) {
  var opts = options || {};
  followQueue(opts);
  player.track = track;
  player.queue = Array.isArray(opts.queue) ? opts.queue : [];
  player.index = typeof opts.index === "number" ? opts.index : -1;
  player.source = opts.source === undefined || opts.source === null ? "" : opts.source;
  player.prefetchDone = false;
  player.gen += 1;
  player.resumeAt = 0;
  player.mediaFailures = 0;
  player.mediaRecovering = false;
  player.playBase = null;
  player.pendingSeek = null;

  stopAudio();
  resetProgress();

  var tr = track || {};
  setCover("hero-cover", savedCover(tr));
  setCover("player-cover", savedCover(tr));
  setText("hero-title", argText(tr.title));
  setText("player-title", argText(tr.title));
  setText("hero-artist", argText(tr.artist));
  setText("player-artist", argText(tr.artist));
  $("hero").classList.remove("playing");
  $("hero").classList.add("has-track");
  markCurrentTrack();

  setPlayIcon("busy");
  showToast(t("resolving"));
  player.pendingResolve = track;
  resolveWithRetry(track, 2);
}

function resolveWithRetry(track, retriesLeft) {
  var gen = player.gen;
  var stillWanted = function () { return gen === player.gen && track === player.pendingResolve; };
  var retryOrGiveUp = function (failure) {
    if (retriesLeft > 0) {
      setTimeout(function () {
        if (stillWanted()) resolveWithRetry(track, retriesLeft - 1);
      }, RESOLVE_RETRY_DELAY_MS);
      return;
    }
    // The track stays current and shown, but without a source.
    stopAudio();
    setPlayIcon("play");
    var coded = codeText(failure);
    showToast(coded ? t("resolve_failed") + " (" + coded + ")" : t("resolve_failed"));
  };
  return bridgeResolve(track).then(function (answer) {
    if (!stillWanted()) return;
    // An address that is not a web address is no more playable than none.
    var streamURL = answer && typeof answer === "object" ? webURL(answer.stream_url) : "";
    if (!streamURL) {
      retryOrGiveUp(answer);
      return;
    }
    var audio = audioEl();
    var seekTo = player.resumeAt;
    player.resumeAt = 0;
    audio.src = streamURL;
    player.playBase = null;
    player.mediaRecovering = false;
    noteProgress();
    player.pendingSeek = seekTo > 0 ? seekTo : null;
    if (seekTo > 0) {
      audio.addEventListener("loadedmetadata", function once() {
        audio.removeEventListener("loadedmetadata", once);
        if (gen !== player.gen) return;
        player.pendingSeek = null;
        if (isFinite(audio.duration) && seekTo < audio.duration) {
          try { audio.currentTime = seekTo; } catch (e) { /* stays at the start */ }
        }
      });
    }
    startAudio();
    if (answer.offline) markTrackDownloaded(argText(track && track.id), true);
  }, function (err) {
    if (!stillWanted()) return;
    retryOrGiveUp(err);
  });
}

// A media error (or a stream that stopped delivering) is met by resolving the track again after a short pause.
// A source that keeps failing without a sound in between (offline, a broken file) is given up instead, since
// resolving it again only hands back the same address.
function onMediaError() {
  if (!player.track || !hasSource() || player.mediaRecovering) return;
  var track = player.track;
  var gen = player.gen;
  var pos = audioEl().currentTime;
  player.playBase = null;
  player.mediaFailures += 1;
  if (player.mediaFailures >= MEDIA_FAILURE_LIMIT) {
    stopAudio();
    setPlayIcon("play");
    $("hero").classList.remove("playing");
    showToast(t("resolve_failed"));
    return;
  }
  player.mediaRecovering = true;
  setTimeout(function () {
    if (gen !== player.gen || track !== player.track || track !== player.pendingResolve) return;
    if (pos > 0 && isFinite(pos)) player.resumeAt = pos;
    resolveWithRetry(track, 1);
  }, MEDIA_RETRY_DELAY_MS);
}

function noteProgress() {
  player.lastProgressAt = Date.now();
  player.stillChecks = 0;
}

// A connection that dies mid-song can leave the element waiting for data forever without an error event, and
// an element can hold still while it says it has data enough to play: time that does not move while the
// element means to play is the only sign trusted. The stillness is counted in the watchdog's own checks, not
// read off the clock, so that a clock that leaps (a machine woken from sleep) is no stall by itself.
function checkStalledStream() {
  var audio = audioEl();
  if (!player.track || !hasSource() || audio.paused || audio.ended) return;
  player.stillChecks += 1;
  if (player.stillChecks * STALL_CHECK_MS < STALL_LIMIT_MS) return;
  noteProgress();
  onMediaError();
}

// Next and Previous walk the play order (the queue's own order unless shuffle is on).
function hasNext() { return playOrderIndex(1) >= 0; }
function hasPrev() { return playOrderIndex(-1) >= 0; }

function upcomingTrack() {
  if (!player.queue.length || player.repeatMode === 2) return null;
  if (hasNext()) return player.queue[playOrderIndex(1)];
  if (player.repeatMode === 1) return player.queue[nextLapIndex()];
  return null;
}

function prefetchNext() {
  var next = upcomingTrack();
  if (!next) return;
  bridgeResolve(next).then(noop, noop);
}

function restartCurrent() {
  try { audioEl().currentTime = 0; } catch (e) { /* no source yet */ }
}

function playNext(auto) {
  if (!player.queue.length) return;
  if (player.repeatMode === 2 && auto) {
    restartCurrent();
    startAudio();
    return;
  }
  var next = playOrderIndex(1);
  if (next >= 0) {
    playTrack(player.queue[next], { queue: player.queue, index: next, source: player.source, walk: true });
    return;
  }
  if (auto && player.repeatMode !== 1) {
    if (player.source === "search") autoplayRelated();
    return;
  }
  // A new lap: repeat all, or Next at the end.
  var first = nextLapIndex();
  playTrack(player.queue[first], { queue: player.queue, index: first, source: player.source, walk: true });
}

function playPrev() {
  if (!player.queue.length) return;
  if (audioEl().currentTime > 3) {
    restartCurrent();
    return;
  }
  var prev = playOrderIndex(-1);
  if (prev >= 0) {
    playTrack(player.queue[prev], { queue: player.queue, index: prev, source: player.source, walk: true });
    return;
  }
  restartCurrent();
}

function autoplayRelated() {
  if (!player.track) return;
  var base = player.track;
  var gen = player.gen;
  showToast(t("playing_related"));
  bridgeRelated(base.title, base.artist).then(function (answer) {
    if (gen !== player.gen) return;
    var tracks = answer && Array.isArray(answer.tracks) ? answer.tracks : [];
    var baseId = argText(base.id);
    var baseTitle = argText(base.title).toLowerCase();
    var candidates = tracks.filter(function (tr) {
      return tr && argText(tr.id) !== baseId && argText(tr.title).toLowerCase() !== baseTitle;
    });
    if (!candidates.length) {
      showToast(t("queue_empty"));
      return;
    }
    var pick = Math.floor(Math.random() * Math.min(8, candidates.length));
    playTrack(candidates[pick], { queue: candidates, index: pick, source: "search", related: true });
  }, function () {
    if (gen !== player.gen) return;
    showToast(t("queue_empty"));
  });
}

function onTrackEnded() {
  if (statusAndTimer.stopAtTrackEnd) {
    statusAndTimer.stopAtTrackEnd = false;
    clearSleepTimer(true);
    showToast(t("music_stopped"));
    return;
  }
  playNext(true);
}

function updateRepeatButton() {
  var btn = $("repeat-btn");
  if (!btn) return;
  btn.innerHTML = GLYPHS.repeat + (player.repeatMode === 2 ? '<span class="repeat-badge">1</span>' : "");
  btn.classList.toggle("active", player.repeatMode !== 0);
  btn.title = t(player.repeatMode === 1 ? "repeat_all" : player.repeatMode === 2 ? "repeat_one" : "repeat_off");
}

function updateVolumeFill() {
  var slider = $("volume-slider");
  if (!slider) return;
  var primary = getComputedStyle(document.body).getPropertyValue("--primary").trim() || "#e10a17";
  var v = Number(slider.value) || 0;
  slider.style.background = "linear-gradient(to right, " + primary + " 0%, " + primary + " " + v + "%, " +
    "rgba(255,255,255,.15) " + v + "%, rgba(255,255,255,.15) 100%)";
}

function formatTime(seconds) {
  var s = Number(seconds);
  if (!s || !isFinite(s) || s < 0) return "0:00";
  s = Math.floor(s);
  var rest = s % 60;
  return Math.floor(s / 60) + ":" + (rest < 10 ? "0" : "") + rest;
}

function seekFromClick(e) {
  var audio = audioEl();
  var length = audio.duration;
  if (!isFinite(length) || !(length > 0)) return;
  var rect = $("progress-bg").getBoundingClientRect();
  if (!(rect.width > 0)) return;
  var ratio = Math.min(1, Math.max(0, (e.clientX - rect.left) / rect.width));
  audio.currentTime = ratio * length;
}

function onTimeUpdate() {
  var audio = audioEl();
  if (audio.currentTime !== player.lastProgressPos) {
    player.lastProgressPos = audio.currentTime;
    noteProgress();
  }
  if (player.playBase !== null && !audio.seeking && audio.currentTime >= player.playBase + MEDIA_PLAYED_S) player.mediaFailures = 0;
  var length = audio.duration;
  if (!length || isNaN(length)) return;
  var pos = audio.currentTime;
  // However small, each drawn change costs the web view a whole update of the window (a few milliseconds of
  // CPU), so while the sound plays on the display moves twice a second; anything else shows at once.
  var now = Date.now();
  if (audio.paused || player.drawnAt === 0 || now - player.drawnAt >= PLAYING_DRAW_EVERY_MS) {
    player.drawnAt = audio.paused ? 0 : now;
    showProgress(isFinite(length) ? pos / length : 0);
    showTimeLabel("current-time", formatTime(pos));
    if (audio.paused) restEqualiser();
    else drawEqualiser(pos);
  }
  var remaining = length - pos;
  if (remaining > 0 && remaining <= 10 && !player.prefetchDone) {
    player.prefetchDone = true;
    prefetchNext();
  }
}

function initPlayer() {
  var audio = audioEl();
  audio.loop = false;
  audio.volume = 0.6;
  setPlayIcon("play");
  $("prev-btn").innerHTML = GLYPHS.skipPrev;
  $("next-btn").innerHTML = GLYPHS.skipNext;
  $("timer-btn").innerHTML = GLYPHS.timer;
  $("volume-glyph").innerHTML = GLYPHS.volume;
  updateRepeatButton();

  // The stalled-stream watchdog runs only while the element means to play: paused, nothing can stall.
  audio.addEventListener("play", function () {
    if (player.stallTimer === null) player.stallTimer = setInterval(checkStalledStream, STALL_CHECK_MS);
    setPlayIcon("pause");
    noteProgress();
    $("hero").classList.add("playing");
  });
  audio.addEventListener("pause", function () {
    clearInterval(player.stallTimer);
    player.stallTimer = null;
    $("hero").classList.remove("playing");
    restEqualiser();
    // Stopping the previous track while the next one resolves keeps the busy icon.
    if (hasSource()) setPlayIcon("play");
  });
  audio.addEventListener("playing", function () {
    noteProgress();
    player.playBase = audio.currentTime;
  });
  // A jump of the position is no sound; counting starts again where the jump lands.
  audio.addEventListener("seeking", function () {
    player.playBase = null;
    player.drawnAt = 0;
  });
  audio.addEventListener("seeked", function () { if (!audio.paused) player.playBase = audio.currentTime; });
  audio.addEventListener("timeupdate", onTimeUpdate);
  audio.addEventListener("durationchange", function () { showTimeLabel("duration-time", formatTime(audio.duration)); });
  audio.addEventListener("ended", onTrackEnded);
  audio.addEventListener("error", onMediaError);

  // Hidden, or asked for less motion: the bars go to rest at once rather than at the next time update.
  document.addEventListener("visibilitychange", function () { if (!motionWanted()) restEqualiser(); });
  if (reducedMotion && reducedMotion.addEventListener) {
    reducedMotion.addEventListener("change", function () { if (!motionWanted()) restEqualiser(); });
  }

  $("play-pause-btn").addEventListener("click", function () {
    if (!player.track) return;
    if (audio.paused) startAudio();
    else audio.pause();
  });
  $("prev-btn").addEventListener("click", function () { if (player.track) playPrev(); });
  $("next-btn").addEventListener("click", function () { if (player.track) playNext(false); });
  $("repeat-btn").addEventListener("click", function () {
    player.repeatMode = (player.repeatMode + 1) % 3;
    audio.loop = false;
    updateRepeatButton();
  });
  $("progress-bg").addEventListener("click", seekFromClick);
  $("volume-slider").addEventListener("input", function () {
    audio.volume = (Number(this.value) || 0) / 100;
    updateVolumeFill();
  });
}
