/* ===== Playlists and downloads ===== */
function refreshPlaylists() {
  return attempt(bridgePlaylists).then(function (answer) {
    library.playlists = Array.isArray(answer) ? answer : [];
    renderPlaylistList();
  }, noop);
}

function renderPlaylistList() {
  var list = $("playlist-list");
  if (!list) return;
  if (!library.playlists.length) {
    list.innerHTML = '<p class="pl-empty">' + escapeHtml(t("no_songs")) + "</p>";
    return;
  }
  var removeTitle = escapeHtml(t("remove"));
  list.innerHTML = library.playlists.map(function (pl) {
    var p = pl || {};
    var id = escapeHtml(argText(p.id));
    return '<div class="playlist-item" data-id="' + id + '"><span class="pl-dot"></span>' +
      '<span class="pl-name" dir="auto">' + escapeHtml(p.name) + "</span>" +
      '<button type="button" class="pl-del" data-id="' + id + '" title="' + removeTitle + '">' + GLYPHS.trash + "</button></div>";
  }).join("");
}

// An answer that carries an error object is a failure, whatever action it answers.
function actionFailed(answer) {
  return !!(answer && typeof answer === "object" && !Array.isArray(answer) && answer.error);
}

// The trash asks before anything is deleted, in the row itself: Delete and Cancel take its place, with the
// keyboard on Cancel. One row asks at a time.
function askDeletePlaylist(item) {
  cancelDeletePlaylist();
  var id = item.getAttribute("data-id");
  item.classList.add("confirming");
  var box = document.createElement("span");
  box.className = "pl-confirm";
  box.innerHTML = '<button type="button" class="pl-del-yes" data-id="' + escapeHtml(id) + '">' + escapeHtml(t("delete_btn")) +
    '</button><button type="button" class="pl-del-no">' + escapeHtml(t("cancel_btn")) + "</button>";
  item.appendChild(box);
  box.lastChild.focus();
}

function cancelDeletePlaylist() {
  Array.prototype.forEach.call(document.querySelectorAll("#playlist-list .playlist-item.confirming"), function (item) {
    item.classList.remove("confirming");
    var box = item.querySelector(".pl-confirm");
    var hadFocus = !!box && box.contains(document.activeElement);
    if (box) item.removeChild(box);
    // The keyboard goes back to the trash it came from.
    if (hadFocus && item.querySelector(".pl-del")) item.querySelector(".pl-del").focus();
  });
}

// Where a removed row stood in its list, so that the keyboard can go to the one now in its place.
function rowIndex(listId, rowSelector, id) {
  var rows = Array.prototype.slice.call($(listId).querySelectorAll(rowSelector));
  for (var i = 0; i < rows.length; i++) if (rows[i].getAttribute("data-id") === id) return i;
  return 0;
}

function deletePlaylist(id) {
  var at = rowIndex("playlist-list", ".playlist-item", id);
  var sent;
  try {
    sent = bridgePlaylistAction("delete", id);
  } catch (e) {
    showToast(errText(e));
    return;
  }
  sent.then(function (answer) {
    if (actionFailed(answer)) {
      showToast(t("remove") + ": " + failureText(answer));
      // A save that failed may have left the host's list either way; the sidebar shows the host's.
      refreshPlaylists();
      return;
    }
    refreshPlaylists().then(function () {
      focusAfterRemoval($("playlist-list"), ".pl-name", at, $("new-playlist-btn"));
    });
    showToast(t("playlist_deleted"));
  }, function (err) {
    showToast(t("remove") + ": " + failureText(err));
  });
}

function onNewPlaylist() {
  var field = $("newpl-name");
  field.value = t("default_playlist");
  openModal("newpl-modal");
  setTimeout(function () {
    field.focus();
    field.select();
  }, 50);
}

function confirmNewPlaylist() {
  var name = $("newpl-name").value.trim() || t("default_playlist");
  return attempt(function () { return bridgePlaylistAction("create", "", JSON.stringify({ name: name })); }).then(function (answer) {
    if (actionFailed(answer)) {
      // The dialog stays open with the name, so the user can try again.
      if (toastCodedFailure(answer)) refreshPlaylists();
      return;
    }
    closeModal("newpl-modal");
    refreshPlaylists();
    showToast(t("playlist_created"));
  }, noop);
}

function openPlaylistView(id) {
  library.openPlaylistId = id;
  var pl = findTrack(library.playlists, id);
  if (pl) setText("playlist-modal-title", argText(pl.name));
  openModal("playlist-modal");
  return attempt(function () { return bridgePlaylistAction("getSongs", id); }).then(function (answer) {
    if (id !== library.openPlaylistId) return;
    if (actionFailed(answer) && toastCodedFailure(answer)) return;
    renderPlaylistSongs(answer);
    $("dl-all-btn").style.display = "";
    $("dl-all-glyph").innerHTML = GLYPHS.download;
    setText("dl-all-label", t("dl_all"));
  }, noop);
}

function renderPlaylistSongs(songs) {
  var body = $("playlist-modal-body");
  library.openSongs = Array.isArray(songs) ? songs : [];
  if (!library.openSongs.length) {
    body.innerHTML = '<p class="pl-empty-songs">' + escapeHtml(t("no_songs")) + "</p>";
    return;
  }
  var doneTitle = escapeHtml(t("dl_done"));
  var removeTitle = escapeHtml(t("remove"));
  var moreTitle = escapeHtml(tq("more_actions"));
  body.innerHTML = library.openSongs.map(function (song, i) {
    var s = song || {};
    var id = escapeHtml(argText(s.id));
    var cover = coverHtml(savedCover(s), "ps-noimg");
    var shown = !!s.audio_url && library.downloaded.has(argText(s.id));
    return '<div class="pl-song-row" data-id="' + id + '" data-index="' + i + '">' + cover +
      '<div class="ps-text"><div class="ps-title" dir="auto">' + escapeHtml(s.title) + '</div><div class="ps-artist" dir="auto">' + escapeHtml(s.artist) + "</div></div>" +
      '<span class="ps-dl-badge" data-id="' + id + '" title="' + doneTitle + '" style="visibility:' + (shown ? "visible" : "hidden") + '"></span>' +
      '<button type="button" class="ps-more" title="' + moreTitle + '" aria-label="' + moreTitle + '" aria-haspopup="menu"></button>' +
      '<button type="button" class="pl-song-del" data-id="' + id + '" title="' + removeTitle + '">' + GLYPHS.trash + "</button></div>";
  }).join("");
  markCurrentTrack();
}

function removeSongFromPlaylist(songId) {
  var playlistId = library.openPlaylistId;
  var at = rowIndex("playlist-modal-body", ".pl-song-row", argText(songId));
  var sent;
  try {
    sent = bridgePlaylistAction("removeSong", playlistId, JSON.stringify({ song_id: songId }));
  } catch (e) {
    showToast(errText(e));
    return;
  }
  sent.then(function (answer) {
    if (actionFailed(answer)) {
      showToast(t("remove") + ": " + failureText(answer));
      // A save that failed may have left the host's list either way; the dialog shows the host's.
      if (answer.code === "write_failed") openPlaylistView(library.openPlaylistId);
      return;
    }
    openPlaylistView(library.openPlaylistId).then(function () {
      focusAfterRemoval($("playlist-modal-body"), ".ps-text", at, $("playlist-close-x"));
    });
    showToast(t("removed_from"));
  }, function (err) {
    showToast(t("remove") + ": " + failureText(err));
  });
}

function playAllInPlaylist() {
  var playlistId = library.openPlaylistId;
  return attempt(function () { return bridgePlaylistAction("getSongs", playlistId); }).then(function (answer) {
    if (actionFailed(answer) && toastCodedFailure(answer)) return;
    var songs = Array.isArray(answer) ? answer : [];
    if (!songs.length) return;
    playTrack(songs[0], { queue: songs, index: 0, source: playlistId });
    closeModal("playlist-modal");
  }, noop);
}

function setDownloadAllProgress(done, total) {
  var text = total > 0 ? done + " / " + total : "";
  setText("dl-all-progress", text);
  var bar = $("dl-all-bar");
  bar.style.width = total > 0 ? Math.min(100, Math.round(done / total * 100)) + "%" : "0";
  bar.setAttribute("aria-valuenow", String(total > 0 ? done : 0));
  bar.setAttribute("aria-valuemax", String(total > 0 ? total : 0));
}

function onDownloadAllPlaylist() {
  // One playlist download at a time: the button stays disabled until its final answer.
  if (library.playlistDownloadRunning) return;
  var cachable = library.openSongs.filter(function (s) { return s && s.audio_url; });
  if (!cachable.length) {
    showToast(t("dl_unavailable"));
    return;
  }
  var btn = $("dl-all-btn");
  btn.disabled = true;
  library.playlistDownloadRunning = true;
  setDownloadAllProgress(0, 0);
  var finish = function () {
    library.playlistDownloadRunning = false;
    setDownloadAllProgress(0, 0);
    setText("dl-all-label", t("dl_all"));
    btn.disabled = false;
  };
  return bridgeDownloadPlaylist(cachable, function (report) {
    setDownloadAllProgress(Number(report.done) || 0, Number(report.total) || 0);
  }).then(function (answer) {
    finish();
    if (actionFailed(answer)) {
      showToast(t("dl_err") + ": " + failureText(answer));
      return;
    }
    var failed = Math.max(0, Math.floor(Number(answer && answer.failed)) || 0);
    if (failed === 0) showToast(t("dl_all_done"));
    else showToast(t("dl_some_failed", { ok: Math.max(0, cachable.length - failed), failed: failed }));
    refreshLibrary();
    return loadDownloadedCache().then(function () { return openPlaylistView(library.openPlaylistId); });
  }, function (err) {
    finish();
    var message = failureText(err);
    showToast(message ? t("dl_err") + ": " + message : t("dl_err"));
  });
}

function updateDlBtnState(button, id) {
  if (!button) return;
  var st = dlBtnState(argText(id));
  button.classList.remove("done", "ing");
  if (st.mark) button.classList.add(st.mark);
  button.innerHTML = st.inner;
  button.title = st.title;
}

function repaintDlButtons(id) {
  var sel = '[data-id="' + cssEscape(id) + '"]';
  Array.prototype.forEach.call(document.querySelectorAll(".dl-btn" + sel), function (b) { updateDlBtnState(b, id); });
}

function onDownloadSong(track, button) {
  if (!track || !track.audio_url) {
    showToast(t("dl_unavailable"));
    return;
  }
  var id = argText(track.id);
  if (library.downloaded.has(id) || library.downloading.has(id)) return;
  library.downloading.add(id);
  updateDlBtnState(button, id);
  // The answer repaints the clicked button and any other card of the same track drawn since.
  var settle = function () {
    updateDlBtnState(button, id);
    repaintDlButtons(id);
  };
  return bridgeDownloadSong(track).then(function (answer) {
    library.downloading.delete(id);
    if (actionFailed(answer)) {
      settle();
      showToast(t("dl_err") + ": " + failureText(answer));
      return;
    }
    library.downloaded.add(id);
    settle();
    showToast(t("dl_done"));
    refreshLibrary();
  }, function (err) {
    library.downloading.delete(id);
    settle();
    var message = failureText(err);
    showToast(message ? t("dl_err") + ": " + message : t("dl_err"));
  });
}

function markTrackDownloaded(id, downloaded) {
  var key = argText(id);
  if (downloaded) {
    library.downloaded.add(key);
    library.downloading.delete(key);
  } else {
    library.downloaded.delete(key);
  }
  repaintDlButtons(key);
  var sel = '.ps-dl-badge[data-id="' + cssEscape(key) + '"]';
  Array.prototype.forEach.call(document.querySelectorAll(sel), function (badge) {
    badge.style.visibility = downloaded ? "visible" : "hidden";
  });
}

function loadDownloadedCache() {
  return attempt(bridgeListDownloaded).then(function (answer) {
    var ids = answer && Array.isArray(answer.ids) ? answer.ids : [];
    ids.forEach(function (raw) {
      var id = argText(raw);
      if (library.downloaded.has(id)) return;
      library.downloaded.add(id);
      if (!library.downloading.has(id)) repaintDlButtons(id);
    });
  }, noop);
}

function openAddToPlaylist(button, trackId) {
  var menu = $("add-pl-menu");
  menu.innerHTML = "";
  var track = findTrack(search.tracks, trackId);
  if (!track) {
    menu.style.display = "none";
    return;
  }
  library.playlists.forEach(function (pl) {
    var item = document.createElement("div");
    item.className = "apm-item";
    item.dir = "auto";
    item.textContent = argText(pl && pl.name);
    item.addEventListener("click", function () {
      attempt(function () { return bridgePlaylistAction("addSong", pl.id, JSON.stringify(track)); }).then(function (answer) {
        if (actionFailed(answer)) {
          toastCodedFailure(answer);
          return;
        }
        menu.style.display = "none";
        showToast(t("added_to"));
      }, noop);
    });
    menu.appendChild(item);
  });
  var create = document.createElement("div");
  create.className = "apm-item apm-new";
  create.innerHTML = GLYPHS.plus + "<span>" + escapeHtml(t("new_playlist")) + "</span>";
  create.addEventListener("click", function () {
    menu.style.display = "none";
    addToNewPlaylist(track);
  });
  menu.appendChild(create);
  addQueueItems(menu, track, "search");

  var r = button.getBoundingClientRect();
  var left = r.left + 180 > window.innerWidth ? window.innerWidth - 190 : r.left;
  menu.style.top = (r.bottom + 4) + "px";
  menu.style.left = left + "px";
  menu.style.display = "block";
}

// Create a playlist with the default name, refresh the sidebar, then add the track to the new playlist.
function addToNewPlaylist(track) {
  var created;
  return attempt(function () { return bridgePlaylistAction("create", "", JSON.stringify({ name: t("default_playlist") })); })
    .then(function (answer) {
      if (actionFailed(answer) && toastCodedFailure(answer)) refreshPlaylists();
      if (actionFailed(answer) || !answer || answer.id === undefined || answer.id === null) throw new Error("create failed");
      created = answer;
      return attempt(bridgePlaylists);
    })
    .then(function (list) {
      library.playlists = Array.isArray(list) ? list : [];
      renderPlaylistList();
      return attempt(function () { return bridgePlaylistAction("addSong", created.id, JSON.stringify(track)); });
    })
    .then(function (answer) {
      if (actionFailed(answer)) {
        toastCodedFailure(answer);
        return;
      }
      showToast(t("added_to"));
    })
    .then(null, noop);
}

function initPlaylistViews() {
  $("new-playlist-btn").addEventListener("click", onNewPlaylist);
  $("newpl-create-btn").addEventListener("click", confirmNewPlaylist);
  $("newpl-cancel-btn").addEventListener("click", function () { closeModal("newpl-modal"); });
  $("play-all-btn").addEventListener("click", playAllInPlaylist);
  $("dl-all-btn").addEventListener("click", onDownloadAllPlaylist);
  $("close-pl-btn").addEventListener("click", function () { closeModal("playlist-modal"); });
  $("playlist-close-x").addEventListener("click", function () { closeModal("playlist-modal"); });

  $("playlist-list").addEventListener("click", function (e) {
    if (!e.target.closest) return;
    var yes = e.target.closest(".pl-del-yes");
    if (yes) {
      deletePlaylist(yes.getAttribute("data-id"));
      return;
    }
    if (e.target.closest(".pl-del-no")) {
      cancelDeletePlaylist();
      return;
    }
    var item = e.target.closest(".playlist-item");
    if (!item) return;
    if (e.target.closest(".pl-del")) {
      askDeletePlaylist(item);
      return;
    }
    if (!item.classList.contains("confirming")) openPlaylistView(item.getAttribute("data-id"));
  });
  $("playlist-list").addEventListener("keydown", function (e) {
    if (e.key === "Escape") cancelDeletePlaylist();
  });

  $("playlist-modal-body").addEventListener("click", function (e) {
    if (!e.target.closest) return;
    var del = e.target.closest(".pl-song-del");
    if (del) {
      removeSongFromPlaylist(del.getAttribute("data-id"));
      return;
    }
    var row = e.target.closest(".pl-song-row");
    if (!row) return;
    var index = parseInt(row.getAttribute("data-index"), 10);
    var songs = library.openSongs;
    if (!(index >= 0 && index < songs.length)) return;
    var more = e.target.closest(".ps-more");
    if (more) {
      openQueueMenu(more, songs[index], library.openPlaylistId);
      return;
    }
    playTrack(songs[index], { queue: songs, index: index, source: library.openPlaylistId });
    closeModal("playlist-modal");
  });
  replaceBrokenCovers($("playlist-modal-body"), "ps-noimg");
}
