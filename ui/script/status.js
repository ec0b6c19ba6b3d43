/* ===== Status pill, update notice and sleep timer ===== */
function pollVpn() {
  if (!hasBinding("mVpnStatus")) return;
  attempt(bridgeVpnStatus).then(function (answer) {
    var a = answer && typeof answer === "object" ? answer : {};
    var status = a.status === "connected" || a.status === "unreachable" ? a.status : "connecting";
    var err = a.error ? String(a.error) : "";
    var label = t(status === "connected" ? "vpn_connected" : status === "unreachable" ? "vpn_unreachable" : "vpn_connecting");
    var key = status + "\n" + err + "\n" + label;
    if (statusAndTimer.vpnState !== key) {
      statusAndTimer.vpnState = key;
      var pill = $("vpn-pill");
      pill.classList.remove("connected", "connecting", "unreachable");
      pill.classList.add(status);
      setText("vpn-text", label);
      pill.title = err || label;
    }
    // Once the source is back, a failed search runs again, but never over one that still waits for its answer.
    if (status === "connected" && search.errored && (search.tracks.length === 0 || lastResults.shown) && !search.inFlight) {
      doSearch($("search-input").value.trim() || DEFAULT_BOOT_QUERY);
    }
  }, noop);
}

function refreshUpdateStatus(fromSettings) {
  var btn = $("check-update-btn");
  if (fromSettings) {
    setText("update-status", t("update_checking"));
    btn.disabled = true;
  }
  return bridgeCheckUpdate().then(function (info) {
    btn.disabled = false;
    if (!info || typeof info !== "object" || info.error) {
      if (fromSettings) setText("update-status", t("update_failed"));
      return;
    }
    if (info.url) statusAndTimer.updateURL = String(info.url);
    if (info.updateNeeded) {
      $("update-pill").style.display = "inline-flex";
      if (fromSettings) {
        setText("update-status", t("update_found", { v: argText(info.latestVersion) }));
        openUpdatePage();
      }
    } else {
      $("update-pill").style.display = "none";
      if (fromSettings) setText("update-status", t("up_to_date", { v: argText(info.currentVersion) }));
    }
  }, function () {
    btn.disabled = false;
    if (fromSettings) setText("update-status", t("update_failed"));
  });
}

function onCheckUpdate() {
  return refreshUpdateStatus(true);
}

function openUpdatePage() {
  try {
    bridgeOpenURL(statusAndTimer.updateURL).then(noop, noop);
  } catch (e) { /* nothing to report */ }
}

function onUpdateClick() {
  openUpdatePage();
}

function timerOptionLabel(option) {
  var opt = option;
  if (typeof option !== "object" || option === null) {
    opt = TIMER_OPTIONS.filter(function (o) { return o.value === String(option); })[0] || { value: String(option), minutes: parseInt(option, 10) || 0 };
  }
  if (opt.value === "off") return t("timer_off");
  if (opt.value === "end") return t("timer_end");
  return t("timer_min", { n: opt.minutes });
}

function buildTimerMenu() {
  var menu = $("timer-menu");
  if (!menu) return;
  menu.innerHTML = TIMER_OPTIONS.map(function (opt) {
    var selected = opt.value === statusAndTimer.sleepTimerValue;
    return '<div class="tm-item' + (selected ? " selected" : "") + '" data-value="' + escapeHtml(opt.value) + '">' +
      "<span>" + escapeHtml(timerOptionLabel(opt)) + "</span>" +
      (selected ? '<span class="tm-check">' + GLYPHS.check + "</span>" : "") + "</div>";
  }).join("");
}

function toggleTimerMenu(event) {
  if (event) event.stopPropagation();
  var menu = $("timer-menu");
  if (isShown(menu)) {
    menu.style.display = "none";
    return;
  }
  buildTimerMenu();
  menu.style.visibility = "hidden";
  menu.style.display = "block";
  var r = $("timer-btn").getBoundingClientRect();
  menu.style.left = Math.max(8, Math.min(r.left, window.innerWidth - 160)) + "px";
  menu.style.top = (r.top - menu.offsetHeight - 8) + "px";
  menu.style.visibility = "";
}

function setSleepTimer(value) {
  if (statusAndTimer.sleepTimerId !== null) clearTimeout(statusAndTimer.sleepTimerId);
  statusAndTimer.sleepTimerId = null;
  statusAndTimer.stopAtTrackEnd = false;
  statusAndTimer.sleepTimerValue = value;
  if (value === "off") {
    clearSleepTimer(false);
    return;
  }
  $("timer-btn").classList.add("active");
  if (value === "end") {
    statusAndTimer.stopAtTrackEnd = true;
    showToast(t("timer_end_set"));
    return;
  }
  var minutes = parseInt(value, 10) || 0;
  statusAndTimer.sleepTimerId = setTimeout(function () {
    statusAndTimer.sleepTimerId = null;
    try { audioEl().pause(); } catch (e) { /* the timer ends anyway */ }
    clearSleepTimer(true);
    showToast(t("music_stopped"));
  }, minutes * 60000);
  showToast(t("timer_set", { n: minutes }));
}

function clearSleepTimer(silent) {
  if (statusAndTimer.sleepTimerId !== null) clearTimeout(statusAndTimer.sleepTimerId);
  statusAndTimer.sleepTimerId = null;
  statusAndTimer.stopAtTrackEnd = false;
  statusAndTimer.sleepTimerValue = "off";
  $("timer-btn").classList.remove("active");
  if (!silent) showToast(t("timer_cleared"));
}

function initStatusAndTimer() {
  $("update-pill").addEventListener("click", onUpdateClick);
  $("check-update-btn").addEventListener("click", onCheckUpdate);
  $("timer-btn").addEventListener("click", toggleTimerMenu);
  $("timer-menu").addEventListener("click", function (e) {
    var item = e.target.closest ? e.target.closest(".tm-item") : null;
    if (!item) return;
    $("timer-menu").style.display = "none";
    setSleepTimer(item.getAttribute("data-value"));
  });
}
