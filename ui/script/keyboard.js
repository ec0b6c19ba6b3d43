/* ===== Keyboard: shortcuts for the player and the search box, and the keyboard's media keys ===== */
var SEEK_STEP_S = 5;
var VOLUME_STEP = 5;
var MEDIA_KEYS = {
  MediaPlayPause: "playpause", MediaPlay: "play", MediaPause: "pause", MediaStop: "stop",
  MediaTrackNext: "next", MediaTrackPrevious: "previous"
};

// Where keys are text: a field takes its own keys, and the shortcuts stay out of its way.
function isTypingTarget(el) {
  if (!el || !el.tagName) return false;
  if (el.isContentEditable) return true;
  var tag = el.tagName.toLowerCase();
  if (tag === "textarea" || tag === "select") return true;
  if (tag !== "input") return false;
  return ["range", "checkbox", "radio", "button", "submit", "reset"].indexOf((el.type || "").toLowerCase()) < 0;
}

function anyDialogOpen() {
  return !!document.querySelector(".modal-overlay.show");
}

function onShortcutKey(e) {
  if (e.defaultPrevented || e.altKey || e.metaKey) return;
  if (own(MEDIA_KEYS, e.key)) {
    e.preventDefault();
    runMediaCommand({ cmd: MEDIA_KEYS[e.key] });
    return;
  }
  var target = e.target;
  if (isTypingTarget(target)) {
    if (e.key === "Enter" && target.id === "newpl-name") {
      e.preventDefault();
      confirmNewPlaylist();
    }
    return;
  }
  var key = e.key;
  if ((e.ctrlKey && (key === "f" || key === "F")) || (!e.ctrlKey && key === "/")) {
    e.preventDefault();
    closeAllModals();
    var input = $("search-input");
    input.focus();
    input.select();
    return;
  }
  if (anyDialogOpen()) return;
  // A focused control keeps its own keys: Space and Enter press a button, arrows move a slider.
  var control = target.closest && target.closest("button, a, [role=button], [role=menuitem], input");
  var onSlider = target.id === "volume-slider";
  switch (key) {
    case " ":
    case "Spacebar":
      if (control || e.ctrlKey || e.shiftKey) return;
      e.preventDefault();
      $("play-pause-btn").click();
      return;
    case "ArrowLeft":
    case "ArrowRight": {
      if (onSlider && !e.ctrlKey && !e.shiftKey) return;
      e.preventDefault();
      var forward = key === "ArrowRight";
      if (e.shiftKey || e.ctrlKey) $(forward ? "next-btn" : "prev-btn").click();
      else seekBySeconds(forward ? SEEK_STEP_S : -SEEK_STEP_S);
      return;
    }
    case "ArrowUp":
    case "ArrowDown":
      if (onSlider || e.ctrlKey || e.shiftKey) return;
      e.preventDefault();
      setVolumePercent(Number($("volume-slider").value) + (key === "ArrowUp" ? VOLUME_STEP : -VOLUME_STEP));
      return;
    case "m":
    case "M":
      if (e.ctrlKey) return;
      e.preventDefault();
      toggleMute();
      return;
    default:
      return;
  }
}

function initKeyboard() {
  document.addEventListener("keydown", onShortcutKey);
}
