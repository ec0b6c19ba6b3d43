/* ===== Search view ===== */
function runSearch() {
  var query = $("search-input").value.trim();
  return doSearch(query || DEFAULT_BOOT_QUERY);
}

function doSearch(query) {
  search.gen += 1;
  var gen = search.gen;
  search.inFlight = true;
  if (!searchStarted(gen)) showGridMessage(t("searching"));
  return bridgeSearch(query).then(function (answer) {
    if (gen !== search.gen) return;
    search.inFlight = false;
    if (answer && typeof answer === "object" && answer.error) {
      if (keepLastResults()) return;
      search.tracks = [];
      search.errored = true;
      showGridMessage(t("search_error") + " (" + failureText(answer) + ")");
      return;
    }
    search.errored = false;
    search.tracks = answer && Array.isArray(answer.tracks) ? answer.tracks : [];
    search.page = 1;
    renderGrid();
    searchAnswered(query);
  }, function (err) {
    if (gen !== search.gen) return;
    search.inFlight = false;
    if (keepLastResults()) return;
    search.tracks = [];
    search.errored = true;
    var coded = codeText(err);
    showGridMessage(coded ? t("search_error") + " (" + coded + ")" : t("search_error"));
  });
}

function showGridMessage(message) {
  $("music-grid").innerHTML = '<p class="grid-message">' + escapeHtml(message) + "</p>";
  $("page-indicator").textContent = "";
  $("pagination").innerHTML = "";
}

function renderGrid() {
  var n = search.tracks.length;
  var total = Math.max(1, Math.ceil(n / tracksPerPage));
  if (search.page > total) search.page = total;
  if (search.page < 1) search.page = 1;
  var start = (search.page - 1) * tracksPerPage;
  renderMusicGrid(search.tracks.slice(start, start + tracksPerPage));
  renderPagination(search.page, total);
  $("page-indicator").textContent = n ? (start + 1) + "–" + Math.min(start + tracksPerPage, n) + " / " + n : "";
}

// A download button's look for the id's state: written into new cards, and painted onto drawn ones by
// updateDlBtnState.
function dlBtnState(id) {
  var st = library.downloading.has(id) ? { mark: "ing", title: t("dl_ing"), inner: '<span class="dl-spin"></span>' }
    : library.downloaded.has(id) ? { mark: "done", title: t("dl_done"), inner: "" }
    : { mark: "", title: t("dl_song"), inner: "" };
  st.cls = st.mark ? "dl-btn " + st.mark : "dl-btn";
  return st;
}

function renderMusicGrid(tracks) {
  var grid = $("music-grid");
  search.gridTracks = Array.isArray(tracks) ? tracks : [];
  if (!search.gridTracks.length) {
    grid.innerHTML = '<p class="grid-message">' + escapeHtml(t("no_results")) + "</p>";
    return;
  }
  var html = [];
  var addTitle = escapeHtml(t("add_to"));
  search.gridTracks.forEach(function (track, i) {
    var tr = track || {};
    var id = escapeHtml(argText(tr.id));
    var cover = coverHtml(savedCover(tr), "card-noimg");
    var dl = "";
    if (tr.audio_url) {
      var st = dlBtnState(argText(tr.id));
      dl = '<button type="button" class="' + st.cls + '" data-id="' + id + '" title="' + escapeHtml(st.title) + '">' + st.inner + "</button>";
    }
    html.push('<div class="music-card" data-id="' + id + '" data-index="' + i + '">' +
      '<div class="card-cover">' + cover +
      '<button type="button" class="add-btn" data-id="' + id + '" title="' + addTitle + '"></button>' + dl + "</div>" +
      '<div class="card-body"><div class="card-title" dir="auto">' + escapeHtml(tr.title) + "</div>" +
      '<div class="card-artist" dir="auto">' + escapeHtml(tr.artist) + "</div></div></div>");
  });
  grid.innerHTML = html.join("");
  markCurrentTrack();
}

// The track that is current is marked wherever it is drawn: its cards in the grid and its rows in the playlist
// dialog. Called when either is drawn and when a track starts.
function markCurrentTrack() {
  var id = player.track ? argText(player.track.id) : null;
  Array.prototype.forEach.call(document.querySelectorAll(".music-card, .pl-song-row, .lib-row"), function (el) {
    el.classList.toggle("current", id !== null && el.getAttribute("data-id") === id);
  });
}

function findTrack(list, id) {
  var key = argText(id);
  for (var i = 0; i < list.length; i++) {
    if (list[i] && argText(list[i].id) === key) return list[i];
  }
  return null;
}

function renderPagination(page, total) {
  var box = $("pagination");
  if (total <= 1) {
    box.innerHTML = "";
    return;
  }
  var parts = [];
  var nav = function (target, glyph, label) {
    parts.push('<button type="button" class="page-btn nav" data-page="' + target + '" title="' + label + '">' + GLYPHS[glyph] + "</button>");
  };
  if (page > 1) {
    nav(1, "first", "First");
    nav(page - 1, "prev", "Prev");
  }
  for (var p = Math.max(1, page - 4); p <= Math.min(total, page + 4); p++) {
    parts.push('<button type="button" class="page-btn' + (p === page ? " active" : "") + '" data-page="' + p + '">' + p + "</button>");
  }
  if (page < total) {
    nav(page + 1, "next", "Next");
    nav(total, "last", "Last");
  }
  box.innerHTML = parts.join("");
}

function goToPage(n) {
  search.page = n;
  renderGrid();
  $("music-grid").scrollTop = 0;
}

function updateClearButton() {
  $("clear-search").style.display = $("search-input").value.trim() ? "inline-block" : "none";
}

function initSearchView() {
  var input = $("search-input");
  var grid = $("music-grid");
  input.addEventListener("input", updateClearButton);
  input.addEventListener("keydown", function (e) {
    if (e.key === "Enter") {
      e.preventDefault();
      runSearch();
    }
  });
  $("search-btn").addEventListener("click", function () { runSearch(); });
  $("clear-search").addEventListener("click", function () {
    input.value = "";
    $("clear-search").style.display = "none";
    doSearch(DEFAULT_BOOT_QUERY);
  });
  $("pagination").addEventListener("click", function (e) {
    var btn = e.target.closest ? e.target.closest(".page-btn") : null;
    if (btn) goToPage(parseInt(btn.getAttribute("data-page"), 10) || 1);
  });

  // One listener serves every card: its buttons first, then the card itself.
  grid.addEventListener("click", function (e) {
    if (!e.target.closest) return;
    var addBtn = e.target.closest(".add-btn");
    if (addBtn) {
      openAddToPlaylist(addBtn, addBtn.getAttribute("data-id"));
      return;
    }
    var dlBtn = e.target.closest(".dl-btn");
    if (dlBtn) {
      var track = findTrack(search.tracks, dlBtn.getAttribute("data-id"));
      if (track) onDownloadSong(track, dlBtn);
      return;
    }
    var card = e.target.closest(".music-card");
    if (!card) return;
    var track = search.gridTracks[parseInt(card.getAttribute("data-index"), 10)];
    if (!track) return;
    // The queue is the whole result list, so the card's place is looked up there.
    var index = search.tracks.indexOf(track);
    if (index < 0) {
      track = findTrack(search.tracks, card.getAttribute("data-id"));
      index = track ? search.tracks.indexOf(track) : -1;
    }
    if (index < 0) return;
    playTrack(track, { queue: search.tracks, index: index, source: "search" });
  });
  // Hover styling is unreliable in the web view, so the card's buttons are also shown from pointer movement.
  grid.addEventListener("mouseover", function (e) {
    var card = e.target.closest ? e.target.closest(".music-card") : null;
    if (card && !(e.relatedTarget && card.contains(e.relatedTarget))) card.classList.add("hover");
  });
  grid.addEventListener("mouseout", function (e) {
    var card = e.target.closest ? e.target.closest(".music-card") : null;
    if (card && !(e.relatedTarget && card.contains(e.relatedTarget))) card.classList.remove("hover");
  });
  replaceBrokenCovers(grid, "card-noimg");
}
