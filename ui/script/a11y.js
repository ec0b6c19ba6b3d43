/* ===== Accessibility: names in the current language, roles, focus, sliders and the live region ===== */
// Names of controls that show only an icon, and of the sliders, by language; the tooltips of the markup that
// never change stay as they are, and the name carries the language instead.
var A11Y_STRINGS = {
  en: { play_pause: "Play/Pause", minimize: "Minimize", maximize: "Maximize", close_window: "Close",
    close: "Close", volume: "Volume", muted: "Muted", progress: "Playback position", of: "{a} of {b}",
    update: "A new version is available", search: "Search songs or artists", playlist_name: "Playlist name",
    results: "Search results", playlists: "Playlists" },
  fa: { play_pause: "پخش/توقف", minimize: "کوچک کردن", maximize: "بزرگ کردن", close_window: "بستن",
    close: "بستن", volume: "حجم صدا", muted: "بی‌صدا", progress: "موقعیت پخش", of: "{a} از {b}",
    update: "نسخه جدیدی موجود است", search: "جستجوی آهنگ یا هنرمند", playlist_name: "نام پلی‌لیست",
    results: "نتایج جستجو", playlists: "پلی‌لیست‌ها" }
};
var a11y = {
  shownSecond: -1,            // the position the progress slider last announced, in whole seconds
  returnFocus: {}             // dialog or menu id -> the element focused when it opened
};
var A11Y_MENUS = { "theme-menu": "theme-btn", "lang-menu": "lang-btn", "timer-menu": "timer-btn", "add-pl-menu": null };

function ta(key, vars) {
  var table = own(A11Y_STRINGS, shell.lang) ? A11Y_STRINGS[shell.lang] : A11Y_STRINGS.en;
  var text = table[key];
  Object.keys(vars || {}).forEach(function (name) { text = text.split("{" + name + "}").join(String(vars[name])); });
  return text;
}

function setLabel(el, text) {
  if (el && el.getAttribute("aria-label") !== text) el.setAttribute("aria-label", text);
}

// Tooltips and names of what the views have drawn, in the current language: cards, rows and their buttons.
function relabelDrawn(root) {
  var scope = root || document;
  Array.prototype.forEach.call(scope.querySelectorAll(".music-card"), function (card) {
    card.setAttribute("tabindex", "0");
    card.setAttribute("role", "group");
    var title = card.querySelector(".card-title");
    var artist = card.querySelector(".card-artist");
    setLabel(card, [title && title.textContent, artist && artist.textContent].filter(Boolean).join(" — "));
  });
  Array.prototype.forEach.call(scope.querySelectorAll(".add-btn"), function (btn) {
    btn.title = t("add_to");
    setLabel(btn, t("add_to"));
  });
  // Only names here: repainting a button would change the very tree whose changes call this.
  Array.prototype.forEach.call(scope.querySelectorAll(".dl-btn"), function (btn) {
    var title = dlBtnState(btn.getAttribute("data-id")).title;
    if (btn.title !== title) btn.title = title;
    setLabel(btn, title);
  });
  Array.prototype.forEach.call(scope.querySelectorAll(".pl-del, .pl-song-del"), function (btn) {
    btn.title = t("remove");
    setLabel(btn, t("remove"));
  });
  Array.prototype.forEach.call(scope.querySelectorAll(".ps-dl-badge"), function (badge) {
    badge.title = t("dl_done");
    badge.setAttribute("role", "img");
    setLabel(badge, t("dl_done"));
  });
  Array.prototype.forEach.call(scope.querySelectorAll(".playlist-item, .pl-song-row"), function (row) {
    row.setAttribute("tabindex", "0");
    var name = row.querySelector(".pl-name, .ps-title");
    var artist = row.querySelector(".ps-artist");
    setLabel(row, [name && name.textContent, artist && artist.textContent].filter(Boolean).join(" — "));
  });
  Array.prototype.forEach.call(scope.querySelectorAll(".menu-item, .apm-item, .timer-item, #timer-menu > *"), function (item) {
    item.setAttribute("role", "menuitem");
    item.setAttribute("tabindex", "-1");
  });
}

// Names that follow the language: called by applyLanguage after its own texts.
function refreshAccessibleNames() {
  setLabel($("play-pause-btn"), ta("play_pause"));
  setLabel($("win-min"), ta("minimize"));
  setLabel($("win-max"), ta("maximize"));
  setLabel($("win-close"), ta("close_window"));
  setLabel($("settings-close"), ta("close"));
  setLabel($("playlist-close-x"), ta("close"));
  setLabel($("update-pill"), ta("update"));
  setLabel($("search-input"), ta("search"));
  setLabel($("newpl-name"), ta("playlist_name"));
  setLabel($("music-grid"), ta("results"));
  setLabel($("playlist-list"), ta("playlists"));
  setLabel($("dl-all-bar"), t("dl_all"));
  ["prev-btn", "next-btn", "repeat-btn", "timer-btn"].forEach(function (id) { setLabel($(id), $(id).title); });
  setLabel($("progress-bg"), ta("progress"));
  setLabel($("volume-slider"), ta("volume"));
  a11y.shownSecond = -1;
  updateProgressSlider();
  updateVolumeSlider();
  relabelDrawn();
}

function updateProgressSlider() {
  var bar = $("progress-bg");
  var audio = audioEl();
  var length = hasSource() && isFinite(audio.duration) && audio.duration > 0 ? audio.duration :
    (player.track && Number(player.track.duration_ms) > 0 ? Number(player.track.duration_ms) / 1000 : 0);
  var position = hasSource() ? audio.currentTime : restoredPosition();
  var second = Math.floor(isFinite(position) ? position : 0);
  var max = Math.floor(length);
  if (second === a11y.shownSecond && bar.getAttribute("aria-valuemax") === String(max)) return;
  a11y.shownSecond = second;
  bar.setAttribute("aria-valuemax", String(max));
  bar.setAttribute("aria-valuenow", String(Math.min(second, max)));
  bar.setAttribute("aria-valuetext", ta("of", { a: formatTime(second), b: formatTime(length) }));
}

function updateVolumeSlider() {
  var slider = $("volume-slider");
  var muted = audioEl().muted;
  slider.setAttribute("aria-valuetext", muted ? ta("muted") : slider.value + "%");
  $("volume-glyph").classList.toggle("muted", muted);
}

// Focus goes into a dialog or menu when it opens and back where it came from when it closes.
function watchOpening(el, isOpen, onOpen) {
  var wasOpen = isOpen(el);
  new MutationObserver(function () {
    var open = isOpen(el);
    if (open === wasOpen) return;
    wasOpen = open;
    if (open) {
      a11y.returnFocus[el.id] = document.activeElement;
      if (onOpen) onOpen(el);
    } else {
      var back = a11y.returnFocus[el.id];
      a11y.returnFocus[el.id] = null;
      var active = document.activeElement;
      if (back && back.isConnected && (!active || active === document.body || el.contains(active))) back.focus();
    }
  }).observe(el, { attributes: true, attributeFilter: ["class", "style"] });
}

function focusFirstIn(el) {
  setTimeout(function () {
    if (el.contains(document.activeElement)) return;
    var first = el.querySelector("input, button:not([disabled]), [tabindex]:not([tabindex='-1']), [role=menuitem]");
    if (first) first.focus();
  }, 60);
}

function menuKeys(e) {
  var menu = e.currentTarget;
  var items = Array.prototype.slice.call(menu.querySelectorAll("[role=menuitem]"));
  var at = items.indexOf(document.activeElement);
  if (e.key === "ArrowDown" || e.key === "ArrowUp") {
    e.preventDefault();
    if (!items.length) return;
    var step = e.key === "ArrowDown" ? 1 : -1;
    items[(at + step + items.length) % items.length].focus();
  } else if ((e.key === "Enter" || e.key === " ") && at >= 0) {
    e.preventDefault();
    items[at].click();
  } else if (e.key === "Escape" || e.key === "Tab") {
    hideMenu(menu.id);
  }
}

function initAccessibility() {
  var toasts = $("toast-container");
  toasts.setAttribute("role", "status");
  toasts.setAttribute("aria-live", "polite");
  var bar = $("progress-bg");
  bar.setAttribute("role", "slider");
  bar.setAttribute("tabindex", "0");
  bar.setAttribute("aria-valuemin", "0");
  $("volume-glyph").setAttribute("aria-hidden", "true");
  ["new-playlist-glyph", "play-all-glyph", "dl-all-glyph", "search-glyph", "playlists-glyph", "brand-mark",
    "update-pill-glyph"].forEach(function (id) { if ($(id)) $(id).setAttribute("aria-hidden", "true"); });
  $("newpl-modal").querySelector(".modal").setAttribute("aria-labelledby", "newpl-title");

  Object.keys(A11Y_MENUS).forEach(function (id) {
    var menu = $(id);
    menu.setAttribute("role", "menu");
    var button = A11Y_MENUS[id] ? $(A11Y_MENUS[id]) : null;
    if (button) {
      button.setAttribute("aria-haspopup", "menu");
      button.setAttribute("aria-controls", id);
      button.setAttribute("aria-expanded", "false");
    }
    menu.addEventListener("keydown", menuKeys);
    new MutationObserver(function () { relabelDrawn(menu); }).observe(menu, { childList: true });
    watchOpening(menu, isShown, function () {
      if (button) button.setAttribute("aria-expanded", "true");
      // Only a menu opened from the keyboard takes the focus; a pointer's click leaves it where it is.
      if (document.activeElement && document.activeElement.matches(":focus-visible")) focusFirstIn(menu);
    });
    new MutationObserver(function () {
      if (button && !isShown(menu)) button.setAttribute("aria-expanded", "false");
    }).observe(menu, { attributes: true, attributeFilter: ["style"] });
  });
  Array.prototype.forEach.call(document.querySelectorAll(".modal-overlay"), function (overlay) {
    watchOpening(overlay, function (el) { return el.classList.contains("show"); }, focusFirstIn);
  });

  // Drawn views get their names and keyboard reach as they are drawn.
  ["music-grid", "playlist-list", "playlist-modal-body"].forEach(function (id) {
    new MutationObserver(function () { relabelDrawn($(id)); }).observe($(id), { childList: true, subtree: true });
  });
  // Enter on a focused card or row plays it (or opens the playlist), as a click does.
  document.addEventListener("keydown", function (e) {
    if (e.key !== "Enter" || e.defaultPrevented) return;
    var el = e.target;
    if (!el.classList || !(el.classList.contains("music-card") || el.classList.contains("pl-song-row") ||
        el.classList.contains("playlist-item"))) return;
    e.preventDefault();
    el.click();
  });

  var audio = audioEl();
  ["durationchange", "emptied", "seeked"].forEach(function (name) {
    audio.addEventListener(name, updateProgressSlider);
  });
  // The slider's value follows the elapsed time as drawn, in the same update of the window.
  ["player-title", "current-time"].forEach(function (id) {
    new MutationObserver(updateProgressSlider).observe($(id), { childList: true, characterData: true, subtree: true });
  });
  audio.addEventListener("volumechange", updateVolumeSlider);
  $("volume-slider").addEventListener("input", updateVolumeSlider);
  refreshAccessibleNames();
}
