/* ===== Accessibility: names in the current language, roles, focus, sliders and the live region ===== */
// Names of controls that show only an icon, and of the sliders, by language; the tooltips of the markup that
// never change stay as they are, and the name carries the language instead.
var A11Y_STRINGS = {
  en: { play: "Play", pause: "Pause", minimize: "Minimize", maximize: "Maximize",
    close_window: "Close", close: "Close", volume: "Volume", muted: "Muted", progress: "Playback position",
    of: "{a} of {b}", update: "A new version is available", search: "Search songs or artists",
    playlist_name: "Playlist name", results: "Search results", playlists: "Playlists", main: "Music",
    now_playing: "Now playing", player: "Player" },
  fa: { play: "پخش", pause: "مکث", minimize: "کوچک کردن", maximize: "بزرگ کردن",
    close_window: "بستن", close: "بستن", volume: "حجم صدا", muted: "بی‌صدا", progress: "موقعیت پخش",
    of: "{a} از {b}", update: "نسخه جدیدی موجود است", search: "جستجوی آهنگ یا هنرمند",
    playlist_name: "نام پلی‌لیست", results: "نتایج جستجو", playlists: "پلی‌لیست‌ها", main: "موسیقی",
    now_playing: "در حال پخش", player: "پخش‌کننده" }
};
var a11y = {
  shownSecond: -1,            // the position the progress slider last announced, in whole seconds
  returnFocus: {},            // dialog or menu id -> the element focused when it opened
  measure: null               // a canvas context that measures the search field's hint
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

// What acts in a drawn card or row is the part that holds its text: the card and the row also hold buttons of
// their own, which a button may not. That part takes the keyboard, and its text (title and artist, or the
// playlist's name) is its name, said once; the card or row around it draws the focus ring (row-acts).
function markActing(container, part) {
  if (!container || !part) return;
  container.classList.add("row-acts");
  part.classList.add("row-action");
  part.setAttribute("role", "button");
  part.setAttribute("tabindex", "0");
}

// Tooltips and names of what the views have drawn, in the current language: cards, rows and their buttons.
function relabelDrawn(root) {
  var scope = root || document;
  Array.prototype.forEach.call(scope.querySelectorAll(".music-card"), function (card) {
    markActing(card, card.querySelector(".card-body"));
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
  Array.prototype.forEach.call(scope.querySelectorAll(".playlist-item"), function (row) {
    markActing(row, row.querySelector(".pl-name"));
  });
  Array.prototype.forEach.call(scope.querySelectorAll(".pl-song-row"), function (row) {
    markActing(row, row.querySelector(".ps-text"));
  });
  // Covers only show what the names already say (a drawn cover may even carry the title as text).
  Array.prototype.forEach.call(scope.querySelectorAll(".card-cover img, .card-noimg, .pl-song-row img, .ps-noimg"), function (cover) {
    cover.setAttribute("aria-hidden", "true");
  });
  Array.prototype.forEach.call(scope.querySelectorAll(".menu-item, .apm-item, .timer-item, #timer-menu > *"), function (item) {
    item.setAttribute("role", "menuitem");
    item.setAttribute("tabindex", "-1");
  });
}

// Names that follow the language: called by applyLanguage after its own texts.
function refreshAccessibleNames() {
  updatePlayPauseName();
  setLabel($("win-min"), ta("minimize"));
  setLabel($("win-max"), ta("maximize"));
  setLabel($("win-close"), ta("close_window"));
  setLabel($("settings-close"), ta("close"));
  setLabel($("playlist-close-x"), ta("close"));
  setLabel($("update-pill"), ta("update"));
  setLabel($("search-input"), ta("search"));
  setLabel($("newpl-name"), ta("playlist_name"));
  setLabel($("sidebar"), ta("playlists"));
  setLabel($("main"), ta("main"));
  setLabel($("hero"), ta("now_playing"));
  setLabel($("results"), ta("results"));
  setLabel($("player-bar"), ta("player"));
  setLabel(document.querySelector(".search-box"), t("search_btn"));
  ["prev-btn", "next-btn", "repeat-btn", "timer-btn"].forEach(function (id) { setLabel($(id), $(id).title); });
  setLabel($("progress-bg"), ta("progress"));
  setLabel($("volume-slider"), ta("volume"));
  a11y.shownSecond = -1;
  updateProgressSlider();
  updateVolumeSlider();
  relabelDrawn();
  fitSearchHint();
}

// Play/Pause says what a press will do.
function updatePlayPauseName() {
  var willPlay = !player.track || !hasSource() || audioEl().paused;
  setLabel($("play-pause-btn"), ta(willPlay ? "play" : "pause"));
}

// The search field's hint, whole when it fits, else cut after its last whole word that fits (with "…"), never
// inside a word; the field's name keeps the whole of it.
function fitSearchHint() {
  var input = $("search-input");
  if (!input) return;
  var full = t("search_placeholder");
  var cs = getComputedStyle(input);
  var room = input.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight) - 2;
  var hint = full;
  if (room > 0) {
    if (!a11y.measure) a11y.measure = document.createElement("canvas").getContext("2d");
    var ctx = a11y.measure;
    ctx.font = cs.font || (cs.fontWeight + " " + cs.fontSize + " " + cs.fontFamily);
    if (ctx.measureText(full).width > room) {
      var words = full.replace(/\u2026$/, "").split(" ");
      hint = "";
      for (var n = words.length - 1; n >= 1 && !hint; n--) {
        var shorter = words.slice(0, n).join(" ") + "\u2026";
        if (ctx.measureText(shorter).width <= room) hint = shorter;
      }
    }
  }
  if (input.placeholder !== hint) input.placeholder = hint;
}

// The dialog on top, while one is open.
function openDialog() {
  var open = document.querySelectorAll(".modal-overlay.show");
  return open.length ? open[open.length - 1] : null;
}

// While a dialog is open the page behind it is inert: out of reach of the keyboard, the pointer and screen
// readers. The toasts stay outside it, so they are still heard.
function syncInert() {
  var app = $("app");
  if (!app) return;
  var inert = !!openDialog();
  if (app.inert !== inert) app.inert = inert;
  if (inert) app.setAttribute("inert", "");
  else app.removeAttribute("inert");
}

function tabbables(root) {
  return Array.prototype.filter.call(root.querySelectorAll("button, input, select, textarea, a[href], [tabindex]"), function (el) {
    if (el.disabled || el.tabIndex < 0 || el.closest("[inert]")) return false;
    var cs = getComputedStyle(el);
    return cs.visibility === "visible" && cs.display !== "none" && el.getClientRects().length > 0;
  });
}

// Tab and Shift+Tab go round the open dialog's controls and never leave it.
function keepTabInDialog(e) {
  if (e.key !== "Tab" || e.altKey || e.ctrlKey || e.metaKey) return;
  var overlay = openDialog();
  if (!overlay) return;
  e.preventDefault();
  var items = tabbables(overlay);
  if (!items.length) return;
  var at = items.indexOf(document.activeElement);
  var next = at < 0 ? (e.shiftKey ? items.length - 1 : 0) : (at + (e.shiftKey ? -1 : 1) + items.length) % items.length;
  items[next].focus();
}

// After a list is drawn again without the item that was removed, and the keyboard's place went with it: the
// item now at that place (or the last one) takes it, else `fallback`.
function focusAfterRemoval(list, selector, index, fallback) {
  var active = document.activeElement;
  if (active && active !== document.body && active.isConnected) return;
  var items = list ? list.querySelectorAll(selector) : [];
  var el = items.length ? items[Math.min(Math.max(0, index), items.length - 1)] : fallback;
  if (el) el.focus();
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
function watchOpening(el, isOpen, onOpen, onChange) {
  var wasOpen = isOpen(el);
  new MutationObserver(function () {
    var open = isOpen(el);
    if (open === wasOpen) return;
    wasOpen = open;
    if (onChange) onChange();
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
    // The first that can take the focus now: a dialog may hold controls that show only in one mode.
    var first = Array.prototype.filter.call(
      el.querySelectorAll("input, button:not([disabled]), [tabindex]:not([tabindex='-1']), [role=menuitem]"),
      function (c) { return c.getClientRects().length > 0 && getComputedStyle(c).visibility === "visible"; })[0];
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
  // The settings' buttons are named with their labels: "Theme: Tesmar", "Language: English".
  $("theme-btn").setAttribute("aria-labelledby", "theme-label theme-btn");
  $("lang-btn").setAttribute("aria-labelledby", "lang-label lang-btn");
  // Landmarks, named; the search box is one.
  document.querySelector(".search-box").setAttribute("role", "search");
  ["hero-cover", "player-cover"].forEach(function (id) { $(id).setAttribute("aria-hidden", "true"); });
  // The bar inside Download All only draws the progress its label already says.
  $("dl-all-bar").setAttribute("aria-hidden", "true");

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
    watchOpening(overlay, function (el) { return el.classList.contains("show"); }, focusFirstIn, syncInert);
  });
  document.addEventListener("keydown", keepTabInDialog, true);

  // Drawn views get their names and keyboard reach as they are drawn.
  ["music-grid", "playlist-list", "playlist-modal-body"].forEach(function (id) {
    new MutationObserver(function () { relabelDrawn($(id)); }).observe($(id), { childList: true, subtree: true });
  });
  // Enter or Space on what acts in a card or row plays it (or opens the playlist), as a click does.
  document.addEventListener("keydown", function (e) {
    if ((e.key !== "Enter" && e.key !== " ") || e.defaultPrevented || e.repeat) return;
    var el = e.target;
    if (!el.classList || !el.classList.contains("row-action")) return;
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
  ["play", "pause", "emptied", "loadstart"].forEach(function (name) {
    audio.addEventListener(name, updatePlayPauseName);
  });
  audio.addEventListener("volumechange", updateVolumeSlider);
  $("volume-slider").addEventListener("input", updateVolumeSlider);
  // The field's room changes with the window and with the pills beside it.
  if (window.ResizeObserver) {
    var hintRoom = new ResizeObserver(fitSearchHint);
    ["search-input", "vpn-pill", "update-pill"].forEach(function (id) { hintRoom.observe($(id)); });
  }
  // A face that loads after the first fit draws the hint at another width.
  if (document.fonts && document.fonts.ready) document.fonts.ready.then(fitSearchHint, noop);
  if (document.fonts && document.fonts.addEventListener) document.fonts.addEventListener("loadingdone", fitSearchHint);
  refreshAccessibleNames();
}
