/* ===== Shell: languages, themes, menus and dialogs ===== */
function applyLanguage(lang) {
  shell.lang = lang;
  document.documentElement.setAttribute("dir", lang === "fa" ? "rtl" : "ltr");
  document.documentElement.setAttribute("lang", lang === "fa" ? "fa" : "en");

  setText("brand-sub", t("brand_sub"));
  var input = $("search-input");
  if (input) input.placeholder = t("search_placeholder");
  setText("search-btn", t("search_btn"));
  setText("clear-search", t("clear_btn"));
  setText("settings-btn", t("settings_btn"));
  setText("playlists-header", t("playlists_header"));
  setText("new-playlist-label", t("new_playlist"));
  if ($("library-view")) applyLibraryLanguage();
  $("new-playlist-glyph").innerHTML = GLYPHS.plus;

  statusAndTimer.vpnState = null;
  pollVpn();

  setText("loading-text", t("loading"));
  setText("settings-title", t("settings_title"));
  setText("theme-label", t("theme_label"));
  setText("lang-label", t("lang_label"));

  if (!player.track) {
    setText("hero-title", t("no_track"));
    setText("hero-artist", t("hero_artist"));
    setText("player-title", t("player_no"));
  }

  setText("play-all-label", t("play_all"));
  $("play-all-glyph").innerHTML = GLYPHS.play;
  setText("close-pl-label", t("close"));
  setText("newpl-title", t("newpl_title"));
  setText("newpl-create-btn", t("create_btn"));
  setText("newpl-cancel-btn", t("cancel_btn"));
  var nameField = $("newpl-name");
  if (nameField) nameField.placeholder = t("newpl_placeholder");

  setText("update-label", t("update_label"));
  setText("update-hint", t("update_hint"));
  setText("check-update-btn", t("check_update"));
  setText("update-pill-text", t("update_available"));
  setText("dl-all-label", t("dl_all"));
  $("dl-all-glyph").innerHTML = GLYPHS.download;

  setTitle("prev-btn", t("prev_btn"));
  setTitle("next-btn", t("next_btn"));
  setTitle("timer-btn", t("sleep_timer"));

  updateRepeatButton();
  buildThemeMenu();
  buildLangMenu();
  buildTimerMenu();
  renderPlaylistList();
  refreshAccessibleNames();
}

function themeSwatchHtml(themeId) {
  var colour = own(THEME_SWATCH, themeId) ? THEME_SWATCH[themeId] : "#888";
  return '<span class="swatch" style="background:' + colour + '"></span>';
}

function setThemeBtnLabel() {
  var name = own(THEME_NAMES, shell.theme) ? THEME_NAMES[shell.theme] : shell.theme;
  $("theme-btn").innerHTML = themeSwatchHtml(shell.theme) + '<span class="dd-label">' + escapeHtml(name) + "</span>" + GLYPHS.chevron;
}

function setLangBtnLabel() {
  var name = own(LANG_NAMES, shell.lang) ? LANG_NAMES[shell.lang] : "";
  $("lang-btn").innerHTML = '<span class="dd-label">' + escapeHtml(name) + "</span>" + GLYPHS.chevron;
}

function mkItem(html, onClick) {
  var item = document.createElement("div");
  item.className = "menu-item";
  item.innerHTML = html;
  item.addEventListener("click", onClick);
  return item;
}

function positionDropdown(button, menu) {
  var r = button.getBoundingClientRect();
  menu.style.top = (r.bottom + 6) + "px";
  menu.style.left = r.left + "px";
  menu.style.minWidth = r.width + "px";
}

function toggleFixedMenu(e, menuId, btnId) {
  if (e) e.stopPropagation();
  var otherId = menuId === "theme-menu" ? "lang-menu" : "theme-menu";
  hideMenu(otherId);
  var menu = $(menuId);
  if (isShown(menu)) {
    menu.style.display = "none";
    return;
  }
  positionDropdown($(btnId), menu);
  menu.style.display = "block";
}

function buildThemeMenu() {
  var menu = $("theme-menu");
  menu.innerHTML = "";
  THEME_VALUES.forEach(function (id) {
    var item = mkItem(themeSwatchHtml(id) + "<span>" + escapeHtml(THEME_NAMES[id]) + "</span>", function () {
      shell.theme = id;
      setThemeBtnLabel();
      menu.style.display = "none";
      document.body.setAttribute("data-theme", id);
      markSelected(menu, item);
      updateVolumeFill();
      attempt(function () { return bridgeSettings({ theme: id }); }).then(toastCodedFailure, noop);
    });
    if (id === shell.theme) item.classList.add("selected");
    menu.appendChild(item);
  });
  setThemeBtnLabel();
}

function buildLangMenu() {
  var menu = $("lang-menu");
  menu.innerHTML = "";
  LANG_VALUES.forEach(function (lang) {
    var item = mkItem("<span>" + escapeHtml(LANG_NAMES[lang]) + "</span>", function () {
      shell.lang = lang;
      setLangBtnLabel();
      menu.style.display = "none";
      // The answer comes after applyLanguage, so a failure to save is reported in the language just chosen.
      attempt(function () { return bridgeSettings({ language: lang }); }).then(toastCodedFailure, noop);
      applyLanguage(lang);
    });
    if (lang === shell.lang) item.classList.add("selected");
    menu.appendChild(item);
  });
  setLangBtnLabel();
}

function markSelected(menu, chosen) {
  Array.prototype.forEach.call(menu.children, function (el) { el.classList.toggle("selected", el === chosen); });
}

function closeAllModals() {
  Array.prototype.forEach.call(document.querySelectorAll(".modal-overlay.show"), function (el) { closeModal(el.id); });
}

function initShell() {
  $("brand-mark").innerHTML = GLYPHS.logo;
  $("playlists-glyph").innerHTML = GLYPHS.playlist;
  $("search-glyph").innerHTML = GLYPHS.search;
  $("update-pill-glyph").innerHTML = GLYPHS.download;
  $("new-playlist-glyph").innerHTML = GLYPHS.plus;
  $("play-all-glyph").innerHTML = GLYPHS.play;
  $("dl-all-glyph").innerHTML = GLYPHS.download;
  $("hero-cover").innerHTML = GLYPHS.note;
  $("player-cover").innerHTML = GLYPHS.note;
  $("settings-close").innerHTML = GLYPHS.close;
  $("playlist-close-x").innerHTML = GLYPHS.close;
  setThemeBtnLabel();
  setLangBtnLabel();

  // A hidden or minimised window pauses every style animation (the page-hidden rule of the style sheet).
  var markHidden = function () {
    document.documentElement.classList.toggle("page-hidden", document.visibilityState === "hidden");
  };
  document.addEventListener("visibilitychange", markHidden);
  markHidden();

  $("settings-btn").addEventListener("click", function () { openModal("settings-modal"); });
  $("settings-close").addEventListener("click", function () { closeModal("settings-modal"); });
  $("theme-btn").addEventListener("click", function (e) { toggleFixedMenu(e, "theme-menu", "theme-btn"); });
  $("lang-btn").addEventListener("click", function (e) { toggleFixedMenu(e, "lang-menu", "lang-btn"); });

  // One handler closes the floating menus on any click outside them and their buttons; a click on a dialog's
  // veil (the overlay itself) closes that dialog.
  document.addEventListener("click", function (e) {
    var target = e.target;
    var inside = function (id) { var el = $(id); return !!el && el.contains(target); };
    if (!inside("theme-menu") && !inside("theme-btn")) hideMenu("theme-menu");
    if (!inside("lang-menu") && !inside("lang-btn")) hideMenu("lang-menu");
    if (!inside("add-pl-menu") && !(target.closest && target.closest(".add-btn"))) hideMenu("add-pl-menu");
    if (!inside("timer-menu") && !inside("timer-btn")) hideMenu("timer-menu");
    if (target.classList && target.classList.contains("modal-overlay")) closeModal(target.id);
  });
  // Escape closes every open dialog; menus stay as they are.
  document.addEventListener("keydown", function (e) {
    if (e.key === "Escape" || e.key === "Esc") closeAllModals();
  });
}
