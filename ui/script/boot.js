/* ===== Boot ===== */
function showApp() {
  $("loading-overlay").style.display = "none";
  $("app").style.display = "flex";
}

function revealApp() {
  if (shell.booted) return;
  shell.booted = true;
  showApp();
  $("volume-slider").value = 60;
  updateVolumeFill();
  updateRepeatButton();
  restorePlayerState();
  pollVpn();
  statusAndTimer.pollTimer = setInterval(pollVpn, 5000);
  refreshPlaylists();
  loadDownloadedCache();
  doSearch($("search-input").value.trim() || DEFAULT_BOOT_QUERY);
  refreshLibrary();
  setTimeout(function () {
    try {
      refreshUpdateStatus(false).then(noop, noop);
    } catch (e) { /* the silent check shows nothing when it fails */ }
  }, 2500);
}

function boot() {
  setTimeout(revealApp, 5000);
  attempt(bridgeInit).then(function (s) {
    var settings = s && typeof s === "object" ? s : {};
    shell.theme = settings.theme ? String(settings.theme) : "tesmar";
    shell.lang = settings.language ? String(settings.language) : "en";
    document.body.setAttribute("data-theme", shell.theme);
    applyLanguage(shell.lang);
    revealApp();
  }, function () {
    document.body.setAttribute("data-theme", shell.theme);
    applyLanguage(shell.lang);
    revealApp();
  });
}

initWindowChrome();
initShell();
initSearchView();
initPlayer();
initQueue();
initPlaylistViews();
initRename();
initLibraryView();
initStatusAndTimer();
initMediaSession();
initResume();
initKeyboard();
initAccessibility();
boot();
