/* ===== Library view: the downloaded songs, playable with the music service out of reach ===== */
Object.assign(UI_STRINGS.en, {
  library_entry: "Downloaded",
  lib_back: "Back to results",
  lib_filter: "Filter by title or artist",
  lib_sort: "Sort",
  lib_sort_saved: "Latest saved",
  lib_sort_title: "Title",
  lib_sort_artist: "Artist",
  lib_summary: "{n} songs · {size}",
  lib_summary_one: "1 song · {size}",
  lib_loading: "Loading downloaded songs…",
  lib_empty: "No downloaded songs yet. Use the download button on a song, or Download All in a playlist, to keep songs for listening offline.",
  lib_no_match: "No downloaded song matches the filter.",
  lib_load_failed: "Couldn't list the downloaded songs",
  lib_more: "More options",
  lib_add_to: "Add to playlist",
  lib_remove: "Remove download",
  lib_remove_ask: "Remove this download?",
  lib_remove_yes: "Remove",
  lib_removed: "Download removed",
  lib_remove_failed: "Couldn't remove the download",
  lib_missing: "File missing",
  size_kb: "{n} KB",
  size_mb: "{n} MB",
  size_gb: "{n} GB"
});
Object.assign(UI_STRINGS.fa, {
  library_entry: "دانلود شده‌ها",
  lib_back: "بازگشت به نتایج",
  lib_filter: "فیلتر بر اساس عنوان یا خواننده",
  lib_sort: "مرتب‌سازی",
  lib_sort_saved: "آخرین ذخیره‌شده",
  lib_sort_title: "عنوان",
  lib_sort_artist: "خواننده",
  lib_summary: "{n} آهنگ · {size}",
  lib_summary_one: "۱ آهنگ · {size}",
  lib_loading: "در حال بارگذاری آهنگ‌های دانلود شده…",
  lib_empty: "هنوز آهنگی دانلود نشده است. با دکمه دانلود روی هر آهنگ، یا «دانلود همه» در یک پلیلیست، آهنگ‌ها را برای پخش آفلاین نگه دارید.",
  lib_no_match: "هیچ آهنگ دانلود شده‌ای با این فیلتر پیدا نشد.",
  lib_load_failed: "فهرست آهنگ‌های دانلود شده در دسترس نیست",
  lib_more: "گزینه‌های بیشتر",
  lib_add_to: "افزودن به پلیلیست",
  lib_remove: "حذف دانلود",
  lib_remove_ask: "این دانلود حذف شود؟",
  lib_remove_yes: "حذف",
  lib_removed: "دانلود حذف شد",
  lib_remove_failed: "حذف دانلود ممکن نشد",
  lib_missing: "فایل پیدا نشد",
  size_kb: "{n} کیلوبایت",
  size_mb: "{n} مگابایت",
  size_gb: "{n} گیگابایت"
});

GLYPHS.more = svgIcon('<circle cx="5" cy="12" r="1.6" fill="currentColor"/><circle cx="12" cy="12" r="1.6" fill="currentColor"/>' +
  '<circle cx="19" cy="12" r="1.6" fill="currentColor"/>');

// The kept cover of a downloaded track, served by the relay, in place of the service's address: drawn
// wherever the track's cover is, so covers show with the service out of reach.
function savedCover(track) {
  var tr = track || {};
  var id = argText(tr.id);
  if (id && library.downloaded.has(id) && own(libraryView.covers, id)) return libraryView.covers[id];
  return tr.cover;
}

function formatSize(bytes) {
  var n = Number(bytes) || 0;
  if (n >= 1024 * 1024 * 1024) return t("size_gb", { n: (n / (1024 * 1024 * 1024)).toFixed(2) });
  if (n >= 1024 * 1024) return t("size_mb", { n: (n / (1024 * 1024)).toFixed(1) });
  return t("size_kb", { n: Math.max(n > 0 ? 1 : 0, Math.round(n / 1024)) });
}

function formatLength(ms) {
  var s = Math.round((Number(ms) || 0) / 1000);
  if (s <= 0) return "";
  var sec = s % 60;
  return Math.floor(s / 60) + ":" + (sec < 10 ? "0" : "") + sec;
}

// The track a library song plays and is added to playlists as: the service's own cover address, since the
// relay's changes with every start.
function libraryTrack(song) {
  var s = song || {};
  var tr = { id: argText(s.id), title: argText(s.title), artist: argText(s.artist) };
  if (s.cover) tr.cover = String(s.cover);
  if (s.duration_ms > 0) tr.duration_ms = s.duration_ms;
  if (s.audio_url) tr.audio_url = String(s.audio_url);
  return tr;
}

// Asks the host for the library; the sidebar's count, the kept covers and the open view follow its answer.
function refreshLibrary() {
  libraryView.gen += 1;
  var gen = libraryView.gen;
  return attempt(bridgeListLibrary).then(function (answer) {
    if (gen !== libraryView.gen) return;
    libraryView.answered = gen;
    if (!answer || typeof answer !== "object" || answer.error || !Array.isArray(answer.songs)) {
      libraryFailed(answer);
      return;
    }
    libraryView.songs = answer.songs.filter(function (s) { return s && typeof s === "object" && s.id !== undefined; });
    libraryView.totalSize = Number(answer.total_size) || 0;
    libraryView.loaded = true;
    libraryView.failed = false;
    var covers = {};
    libraryView.songs.forEach(function (s) {
      var address = webURL(s.local_cover);
      if (address) covers[argText(s.id)] = address;
    });
    libraryView.covers = covers;
    showSavedCovers();
    updateLibraryCount();
    if (libraryView.open) renderLibrary();
  }, function (err) {
    if (gen !== libraryView.gen) return;
    libraryView.answered = gen;
    libraryFailed(err);
  });
}

// Cards and playlist rows already drawn take the kept covers the listing names.
function showSavedCovers() {
  Object.keys(libraryView.covers).forEach(function (id) {
    if (!library.downloaded.has(id)) return;
    var sel = '[data-id="' + cssEscape(id) + '"]';
    Array.prototype.forEach.call(document.querySelectorAll(".music-card" + sel + " img, .pl-song-row" + sel + " img"), function (img) {
      if (img.getAttribute("src") !== libraryView.covers[id]) img.setAttribute("src", libraryView.covers[id]);
    });
  });
}

function libraryFailed(failure) {
  libraryView.failed = true;
  if (!libraryView.open) return;
  if (libraryView.loaded) {
    showToast(t("lib_load_failed") + ": " + failureText(failure));
  } else {
    libraryMessage(t("lib_load_failed") + (failureText(failure) ? " (" + failureText(failure) + ")" : ""));
  }
}

function updateLibraryCount() {
  var n = libraryView.loaded ? libraryView.songs.length : library.downloaded.size;
  setText("library-count", String(n));
}

function openLibraryView() {
  closeLibraryMenu();
  if (!libraryView.open) {
    libraryView.gridScroll = $("music-grid").scrollTop;
    libraryView.open = true;
    $("results").hidden = true;
    $("library-view").hidden = false;
    $("library-btn").setAttribute("aria-pressed", "true");
  }
  if (libraryView.loaded) {
    renderLibrary();
  } else {
    libraryMessage(t("lib_loading"));
  }
  refreshLibrary();
  $("library-filter").focus();
}

// Back to the results as they were: the grid was only hidden.
function closeLibraryView() {
  if (!libraryView.open) return;
  closeLibraryMenu();
  libraryView.open = false;
  $("library-view").hidden = true;
  $("results").hidden = false;
  $("library-btn").setAttribute("aria-pressed", "false");
  $("music-grid").scrollTop = libraryView.gridScroll;
}

function libraryMessage(text) {
  $("library-list").innerHTML = '<li class="lib-message">' + escapeHtml(text) + "</li>";
  setText("library-summary", "");
}

function sortedLibrarySongs() {
  var needle = libraryView.filter.trim().toLocaleLowerCase();
  var songs = libraryView.songs.filter(function (s) {
    if (!needle) return true;
    return argText(s.title).toLocaleLowerCase().indexOf(needle) >= 0 ||
      argText(s.artist).toLocaleLowerCase().indexOf(needle) >= 0;
  });
  if (!libraryView.collator || libraryView.collatorLang !== shell.lang) {
    libraryView.collator = new Intl.Collator(shell.lang, { sensitivity: "base", numeric: true });
    libraryView.collatorLang = shell.lang;
  }
  var compare = libraryView.collator.compare;
  var text = function (a, b) { return compare(argText(a), argText(b)); };
  var bySort = {
    saved: function (a, b) { return (Number(b.saved_at) || 0) - (Number(a.saved_at) || 0) || text(a.title, b.title); },
    title: function (a, b) { return text(a.title, b.title) || text(a.artist, b.artist); },
    artist: function (a, b) { return text(a.artist, b.artist) || text(a.title, b.title); }
  };
  return songs.sort(own(bySort, libraryView.sort) ? bySort[libraryView.sort] : bySort.saved);
}

// The rows that fill the first screen are drawn at once, the rest a batch per frame, so that a library of
// thousands opens within a frame.
var LIBRARY_FIRST_ROWS = 40;
var LIBRARY_BATCH_ROWS = 400;

function libraryRowsHtml(from, to) {
  var more = escapeHtml(t("lib_more"));
  var missing = escapeHtml(t("lib_missing"));
  var html = [];
  for (var i = from; i < to; i++) {
    var s = libraryView.shown[i];
    var id = escapeHtml(argText(s.id));
    var title = argText(s.title) || argText(s.id);
    var cover = coverHtml(own(libraryView.covers, argText(s.id)) ? libraryView.covers[argText(s.id)] : s.cover, "lib-noimg");
    html.push('<li class="lib-row' + (s.present ? "" : " missing") + '" data-id="' + id + '">' +
      '<button type="button" class="lib-play" data-index="' + i + '">' + cover +
      '<span class="lib-text"><span class="lib-title" dir="auto">' + escapeHtml(title) + '</span><span class="lib-artist" dir="auto">' +
      escapeHtml(s.artist) + "</span></span>" +
      (s.present ? "" : '<span class="lib-missing">' + missing + "</span>") +
      '<span class="lib-len">' + escapeHtml(formatLength(s.duration_ms)) + '</span><span class="lib-size">' +
      escapeHtml(s.present ? formatSize(s.size) : "") + "</span></button>" +
      '<button type="button" class="lib-more" data-id="' + id + '" aria-haspopup="menu" aria-expanded="false" title="' + more +
      '" aria-label="' + more + ": " + escapeHtml(title) + '">' + GLYPHS.more + "</button></li>");
  }
  return html.join("");
}

function renderLibrary() {
  closeLibraryMenu();
  libraryView.drawGen += 1;
  var list = $("library-list");
  libraryView.shown = sortedLibrarySongs();
  var count = libraryView.songs.length;
  setText("library-summary", count ? t(count === 1 ? "lib_summary_one" : "lib_summary", { n: count, size: formatSize(libraryView.totalSize) }) : "");
  if (!count) {
    list.innerHTML = '<li class="lib-message lib-empty">' + escapeHtml(t("lib_empty")) + "</li>";
    return;
  }
  if (!libraryView.shown.length) {
    list.innerHTML = '<li class="lib-message">' + escapeHtml(t("lib_no_match")) + "</li>";
    return;
  }
  var first = Math.min(LIBRARY_FIRST_ROWS, libraryView.shown.length);
  list.innerHTML = libraryRowsHtml(0, first);
  markCurrentTrack();
  if (first < libraryView.shown.length) appendLibraryRows(first, libraryView.drawGen);
}

function appendLibraryRows(from, gen) {
  requestAnimationFrame(function () {
    if (gen !== libraryView.drawGen) return;
    var to = Math.min(from + LIBRARY_BATCH_ROWS, libraryView.shown.length);
    $("library-list").insertAdjacentHTML("beforeend", libraryRowsHtml(from, to));
    markCurrentTrack();
    if (to < libraryView.shown.length) appendLibraryRows(to, gen);
  });
}

function rowOf(id) {
  return document.querySelector('#library-list .lib-row[data-id="' + cssEscape(id) + '"]');
}

function songOf(id) {
  for (var i = 0; i < libraryView.songs.length; i++) {
    if (argText(libraryView.songs[i].id) === id) return libraryView.songs[i];
  }
  return null;
}

// The shown list becomes the queue when a row plays, not each time it is drawn.
function playFromLibrary(index) {
  if (!(index >= 0 && index < libraryView.shown.length)) return;
  var tracks = libraryView.shown.map(libraryTrack);
  playTrack(tracks[index], { queue: tracks, index: index, source: "library" });
}

// ---- The row's menu: a list of buttons, walked with the arrow keys, closed by Escape.

function openLibraryMenu(button, id) {
  closeLibraryMenu();
  var song = songOf(id);
  if (!song) return;
  libraryView.menuFor = id;
  button.setAttribute("aria-expanded", "true");
  var track = libraryTrack(song);
  fillLibraryMenu([
    { text: t("lib_add_to"), glyph: GLYPHS.plus, run: function () { showPlaylistChoices(id); } },
    { text: tq("play_next"), glyph: GLYPHS.queue, run: function () { closeLibraryMenu(true); playTrackNext(track, "library"); } },
    { text: tq("add_queue"), glyph: GLYPHS.queue, run: function () { closeLibraryMenu(true); addTrackToQueue(track, "library"); } },
    { text: t("lib_remove"), glyph: GLYPHS.trash, danger: true, run: function () { askRemoveDownload(id); } }
  ]);
  var menu = $("lib-menu");
  menu.hidden = false;
  var r = button.getBoundingClientRect();
  var width = menu.offsetWidth;
  var left = shell.lang === "fa" ? r.left : r.right - width;
  menu.style.left = Math.max(8, Math.min(left, window.innerWidth - width - 8)) + "px";
  var top = r.bottom + 4;
  if (top + menu.offsetHeight > window.innerHeight - 8) top = Math.max(8, r.top - menu.offsetHeight - 4);
  menu.style.top = top + "px";
  focusMenuItem(0);
}

function fillLibraryMenu(items) {
  var menu = $("lib-menu");
  menu.innerHTML = "";
  libraryView.menuItems = items;
  items.forEach(function (item, i) {
    var b = document.createElement("button");
    b.type = "button";
    b.className = "lib-menu-item" + (item.danger ? " danger" : "") + (item.accent ? " accent" : "");
    b.setAttribute("role", "menuitem");
    b.setAttribute("data-index", String(i));
    b.tabIndex = -1;
    b.innerHTML = (item.glyph || "") + '<span dir="auto">' + escapeHtml(item.text) + "</span>";
    menu.appendChild(b);
  });
}

function focusMenuItem(i) {
  var items = $("lib-menu").querySelectorAll(".lib-menu-item");
  if (!items.length) return;
  var n = (i + items.length) % items.length;
  items[n].focus();
}

function closeLibraryMenu(returnFocus) {
  var menu = $("lib-menu");
  if (!menu || menu.hidden) return;
  menu.hidden = true;
  menu.innerHTML = "";
  var id = libraryView.menuFor;
  libraryView.menuFor = null;
  var row = id !== null ? rowOf(id) : null;
  var button = row ? row.querySelector(".lib-more") : null;
  if (button) {
    button.setAttribute("aria-expanded", "false");
    if (returnFocus) button.focus();
  }
}

function showPlaylistChoices(id) {
  var song = songOf(id);
  if (!song) return;
  var track = libraryTrack(song);
  var items = library.playlists.map(function (pl) {
    return {
      text: argText(pl && pl.name),
      run: function () {
        closeLibraryMenu(true);
        attempt(function () { return bridgePlaylistAction("addSong", pl.id, JSON.stringify(track)); }).then(function (answer) {
          if (actionFailed(answer)) {
            toastCodedFailure(answer);
            return;
          }
          showToast(t("added_to"));
        }, noop);
      }
    };
  });
  items.push({ text: t("new_playlist"), glyph: GLYPHS.plus, accent: true, run: function () {
    closeLibraryMenu(true);
    addToNewPlaylist(track);
  } });
  fillLibraryMenu(items);
  focusMenuItem(0);
}

// ---- Removal: asked in the row, as a playlist's deletion is.

function askRemoveDownload(id) {
  closeLibraryMenu();
  cancelRemoveDownload();
  var row = rowOf(id);
  if (!row) return;
  row.classList.add("confirming");
  var box = document.createElement("span");
  box.className = "lib-confirm";
  box.setAttribute("role", "group");
  box.setAttribute("aria-label", t("lib_remove_ask"));
  box.innerHTML = '<span class="lib-ask">' + escapeHtml(t("lib_remove_ask")) + '</span><button type="button" class="lib-del-yes" data-id="' +
    escapeHtml(id) + '">' + escapeHtml(t("lib_remove_yes")) + '</button><button type="button" class="lib-del-no">' +
    escapeHtml(t("cancel_btn")) + "</button>";
  row.appendChild(box);
  box.lastChild.focus();
}

function cancelRemoveDownload(returnFocus) {
  Array.prototype.forEach.call(document.querySelectorAll("#library-list .lib-row.confirming"), function (row) {
    row.classList.remove("confirming");
    var box = row.querySelector(".lib-confirm");
    if (box) row.removeChild(box);
    if (returnFocus) row.querySelector(".lib-more").focus();
  });
}

function removeDownloadNow(id) {
  var row = rowOf(id);
  if (row) Array.prototype.forEach.call(row.querySelectorAll(".lib-confirm button"), function (b) { b.disabled = true; });
  var failed = function (failure) {
    cancelRemoveDownload(true);
    showToast(t("lib_remove_failed") + ": " + failureText(failure));
  };
  attempt(function () { return bridgeRemoveDownload(id); }).then(function (answer) {
    if (answer && typeof answer === "object" && answer.error) {
      failed(answer);
      return;
    }
    var place = libraryView.shown.indexOf(songOf(id));
    var song = songOf(id);
    libraryView.songs = libraryView.songs.filter(function (s) { return argText(s.id) !== id; });
    if (song && song.present) libraryView.totalSize = Math.max(0, libraryView.totalSize - (Number(song.size) || 0));
    delete libraryView.covers[id];
    markTrackDownloaded(id, false);
    updateLibraryCount();
    if (libraryView.open) {
      renderLibrary();
      var rows = document.querySelectorAll("#library-list .lib-play");
      if (rows.length) rows[Math.min(Math.max(place, 0), rows.length - 1)].focus();
      else $("library-filter").focus();
    }
    showToast(t("lib_removed"));
  }, failed);
}

function applyLibraryLanguage() {
  setText("library-label", t("library_entry"));
  updateLibraryCount();
  setText("library-title", t("library_entry"));
  setText("library-back-label", t("lib_back"));
  setText("library-sort-label", t("lib_sort"));
  var filter = $("library-filter");
  filter.placeholder = t("lib_filter");
  filter.setAttribute("aria-label", t("lib_filter"));
  var sort = $("library-sort");
  ["saved", "title", "artist"].forEach(function (value, i) { sort.options[i].textContent = t("lib_sort_" + value); });
  if (libraryView.open) {
    if (libraryView.loaded) renderLibrary();
    else if (!libraryView.failed) libraryMessage(t("lib_loading"));
  }
}

function initLibraryView() {
  $("library-glyph").innerHTML = GLYPHS.download;
  $("library-back-glyph").innerHTML = GLYPHS.prev;
  $("library-btn").addEventListener("click", function () {
    if (libraryView.open) closeLibraryView();
    else openLibraryView();
  });
  $("library-back").addEventListener("click", function () {
    closeLibraryView();
    $("library-btn").focus();
  });
  // The search box leads back to the results: typing a query or running a search shows them.
  $("search-input").addEventListener("input", closeLibraryView);
  $("search-input").addEventListener("keydown", function (e) {
    if (e.key === "Enter") closeLibraryView();
  });
  $("search-btn").addEventListener("click", closeLibraryView);
  $("clear-search").addEventListener("click", closeLibraryView);

  $("library-filter").addEventListener("input", function () {
    libraryView.filter = $("library-filter").value;
    if (libraryView.loaded) renderLibrary();
  });
  $("library-sort").addEventListener("change", function () {
    libraryView.sort = $("library-sort").value;
    if (libraryView.loaded) renderLibrary();
  });

  var list = $("library-list");
  list.addEventListener("click", function (e) {
    if (!e.target.closest) return;
    var yes = e.target.closest(".lib-del-yes");
    if (yes) {
      removeDownloadNow(yes.getAttribute("data-id"));
      return;
    }
    if (e.target.closest(".lib-del-no")) {
      cancelRemoveDownload(true);
      return;
    }
    var more = e.target.closest(".lib-more");
    if (more) {
      if (libraryView.menuFor === more.getAttribute("data-id")) closeLibraryMenu(true);
      else openLibraryMenu(more, more.getAttribute("data-id"));
      return;
    }
    var play = e.target.closest(".lib-play");
    if (play) playFromLibrary(parseInt(play.getAttribute("data-index"), 10));
  });
  list.addEventListener("keydown", function (e) {
    if (e.key === "Escape" && e.target.closest && e.target.closest(".lib-confirm")) {
      e.preventDefault();
      cancelRemoveDownload(true);
    }
  });
  replaceBrokenCovers(list, "lib-noimg");

  var menu = $("lib-menu");
  menu.addEventListener("click", function (e) {
    var item = e.target.closest ? e.target.closest(".lib-menu-item") : null;
    if (!item) return;
    var entry = libraryView.menuItems[parseInt(item.getAttribute("data-index"), 10)];
    if (entry) entry.run();
  });
  menu.addEventListener("keydown", function (e) {
    var items = Array.prototype.slice.call(menu.querySelectorAll(".lib-menu-item"));
    var at = items.indexOf(document.activeElement);
    if (e.key === "ArrowDown") focusMenuItem(at + 1);
    else if (e.key === "ArrowUp") focusMenuItem(at - 1);
    else if (e.key === "Home") focusMenuItem(0);
    else if (e.key === "End") focusMenuItem(items.length - 1);
    else if (e.key === "Escape" || e.key === "Tab") closeLibraryMenu(true);
    else return;
    e.preventDefault();
  });
  document.addEventListener("mousedown", function (e) {
    if (menu.hidden || !e.target.closest) return;
    if (!e.target.closest("#lib-menu") && !e.target.closest(".lib-more")) closeLibraryMenu();
  });
  window.addEventListener("resize", function () { closeLibraryMenu(); });
  $("library-view").addEventListener("scroll", function () { closeLibraryMenu(); }, true);
  applyLibraryLanguage();
}
