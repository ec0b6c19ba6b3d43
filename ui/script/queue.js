/* ===== The queue in the user's hands: shuffle, Up Next, Play next and Add to queue ===== */
// The player walks `player.queue` in play order: the queue's own order, or with shuffle a shuffled order of its
// entries (current first, every entry once a lap). Until the user changes the queue it is the very list the
// track was picked from; the first change makes it a copy of the player's own, so the list a view shows is never
// touched. A track picked from a list starts a new queue, as before.
var playOrder = {
  shuffle: false,
  order: null,                // queue indices in shuffled play order, while shuffle is on
  pos: 0,                     // the current entry's place in `order`
  nextLap: null,              // the order of the lap after this one, once asked for ahead (look-ahead resolve)
  own: false,                 // the player walks its own copy of the queue
  sources: null,              // each entry's source, once entries come from more than one place
  baseSource: "",             // every entry's source while `sources` is null
  panelOpen: false,
  dragEnded: false,           // a drag of a row has just ended
  rowsShown: 0,               // how many rows of the list are drawn (see showMoreUpNext)
  saveDue: false              // the edited queue waits to be saved
};
var UPNEXT_BATCH = 40;

GLYPHS.shuffle = svgIcon('<path d="M16 4h4v4M20 4l-6.5 6.5M4 20l6-6M16 20h4v-4M20 20L4 4"/>');
GLYPHS.queue = svgIcon('<path d="M4 6h11M4 11h11M4 16h7"/><path d="M15 14.5v5.5l5-2.75z" fill="currentColor"/>');

// Texts of the queue's controls and of the sections after it, by language, beside the interface's own table.
var QUEUE_STRINGS = { en: {}, fa: {} };

function tq(key, vars) {
  var table = own(QUEUE_STRINGS, shell.lang) ? QUEUE_STRINGS[shell.lang] : QUEUE_STRINGS.en;
  var text = own(table, key) ? table[key] : key;
  Object.keys(vars || {}).forEach(function (name) { text = text.split("{" + name + "}").join(String(vars[name])); });
  return text;
}

Object.assign(QUEUE_STRINGS.en, {
  shuffle_on: "Shuffle: on",
  shuffle_off: "Shuffle: off",
  up_next: "Up Next",
  play_next: "Play next",
  add_queue: "Add to queue",
  queued_next: "Will play next",
  queued: "Added to queue",
  clear_queue: "Clear",
  now_playing: "Now playing",
  upnext_empty: "Nothing else is queued.",
  more_actions: "More",
  move_hint: "Drag, or Alt+Up and Alt+Down, to move",
  src_search: "Search",
  src_related: "Related",
  src_library: "Downloaded",
  src_playlist: "Playlist"
});
Object.assign(QUEUE_STRINGS.fa, {
  shuffle_on: "پخش تصادفی: روشن",
  shuffle_off: "پخش تصادفی: خاموش",
  up_next: "پخش بعدی",
  play_next: "پخش بعد از این",
  add_queue: "افزودن به صف",
  queued_next: "بعد از این ترک پخش میشود",
  queued: "به صف اضافه شد",
  clear_queue: "پاک کردن",
  now_playing: "در حال پخش",
  upnext_empty: "ترک دیگری در صف نیست.",
  more_actions: "بیشتر",
  move_hint: "برای جابجایی بکشید، یا Alt+بالا و Alt+پایین",
  src_search: "جستجو",
  src_related: "مرتبط",
  src_library: "دانلود شده",
  src_playlist: "پلیلیست"
});

// ---- play order ----

// 0..n-1 in random order, with `first` (when it is one of them) in front.
function shuffledIndices(n, first) {
  var rest = [];
  for (var i = 0; i < n; i++) if (i !== first) rest.push(i);
  for (var j = rest.length - 1; j > 0; j--) {
    var k = Math.floor(Math.random() * (j + 1));
    var swap = rest[j];
    rest[j] = rest[k];
    rest[k] = swap;
  }
  return first >= 0 && first < n ? [first].concat(rest) : rest;
}

// A new shuffled order, current entry first (or none when nothing is current).
function reshuffleFromCurrent() {
  playOrder.nextLap = null;
  playOrder.pos = 0;
  playOrder.order = playOrder.shuffle && player.queue.length ? shuffledIndices(player.queue.length, player.index) : null;
}

// The queue index `step` places from the current entry in play order, or -1 when the lap has no such entry.
function playOrderIndex(step) {
  if (player.index < 0) return -1;
  if (!playOrder.shuffle || !playOrder.order) {
    var i = player.index + step;
    return i >= 0 && i < player.queue.length ? i : -1;
  }
  var p = playOrder.pos + step;
  return p >= 0 && p < playOrder.order.length ? playOrder.order[p] : -1;
}

// The lap after this one: with shuffle a new order that never starts with the entry just played (the queue's
// first entry otherwise). Worked out once, so the look-ahead resolve and the start agree.
function nextLapOrder() {
  var n = player.queue.length;
  if (!playOrder.nextLap || playOrder.nextLap.length !== n) {
    var first = n > 1 ? Math.floor(Math.random() * (n - 1)) : 0;
    if (n > 1 && first >= player.index) first += 1;
    playOrder.nextLap = shuffledIndices(n, first);
  }
  return playOrder.nextLap;
}

function nextLapIndex() {
  if (!playOrder.shuffle || !player.queue.length) return 0;
  return nextLapOrder()[0];
}

// Called by playTrack before it takes the options: a walk within the queue moves along the play order; any other
// start is a new queue.
function followQueue(opts) {
  var list = Array.isArray(opts.queue) ? opts.queue : [];
  var index = typeof opts.index === "number" ? opts.index : -1;
  if (!opts.walk || list !== player.queue) {
    playOrder.own = false;
    playOrder.sources = null;
    playOrder.baseSource = opts.related ? "related" : String(opts.source === undefined || opts.source === null ? "" : opts.source);
    playOrder.nextLap = null;
    playOrder.pos = 0;
    playOrder.order = playOrder.shuffle && list.length ? shuffledIndices(list.length, index) : null;
    return;
  }
  if (!playOrder.shuffle) return;
  var lap = playOrder.nextLap;
  if (lap && lap[0] === index && player.index >= 0 && playOrder.order && playOrder.pos === playOrder.order.length - 1) {
    playOrder.order = lap;
    playOrder.nextLap = null;
    playOrder.pos = 0;
    return;
  }
  var at = playOrder.order ? playOrder.order.indexOf(index) : -1;
  if (at < 0) {
    playOrder.nextLap = null;
    playOrder.order = shuffledIndices(list.length, index);
    at = 0;
  }
  playOrder.pos = at;
}

function setShuffle(on) {
  on = !!on;
  if (playOrder.shuffle === on) return;
  playOrder.shuffle = on;
  // Off: the queue's own order takes over from the current entry, which keeps its index.
  reshuffleFromCurrent();
  updateShuffleButton();
  queueChanged();
}

function updateShuffleButton() {
  var btn = $("shuffle-btn");
  if (!btn) return;
  btn.classList.toggle("active", playOrder.shuffle);
  btn.setAttribute("aria-pressed", playOrder.shuffle ? "true" : "false");
  btn.title = tq(playOrder.shuffle ? "shuffle_on" : "shuffle_off") + " (S)";
  setLabel(btn, tq("shuffle_on").split(":")[0]);
  var q = $("queue-btn");
  if (q) {
    q.title = tq("up_next");
    setLabel(q, tq("up_next"));
  }
}

// ---- the player's own copy ----

function sourceOf(i) {
  return playOrder.sources ? playOrder.sources[i] : playOrder.baseSource;
}

function ownQueue() {
  if (!playOrder.own) {
    player.queue = player.queue.slice();
    playOrder.own = true;
  }
  if (!playOrder.sources) {
    var base = playOrder.baseSource;
    playOrder.sources = player.queue.map(function () { return base; });
  }
  playOrder.nextLap = null;
}

// Keeps the entries `keep` says yes to, in order, and renumbers the current index and the play order.
function keepEntries(keep) {
  ownQueue();
  var map = [];
  var queue = [];
  var sources = [];
  for (var i = 0; i < player.queue.length; i++) {
    if (keep(i)) {
      map[i] = queue.length;
      queue.push(player.queue[i]);
      sources.push(playOrder.sources[i]);
    } else {
      map[i] = -1;
    }
  }
  player.queue = queue;
  playOrder.sources = sources;
  player.index = player.index >= 0 ? map[player.index] : -1;
  if (playOrder.order) {
    var current = playOrder.order[playOrder.pos];
    playOrder.order = playOrder.order.map(function (q) { return map[q]; }).filter(function (q) { return q >= 0; });
    playOrder.pos = Math.max(0, playOrder.order.indexOf(map[current]));
  }
}

function insertEntry(at, track, source) {
  ownQueue();
  player.queue.splice(at, 0, track);
  playOrder.sources.splice(at, 0, source);
  if (player.index >= at) player.index += 1;
  if (playOrder.order) {
    for (var i = 0; i < playOrder.order.length; i++) if (playOrder.order[i] >= at) playOrder.order[i] += 1;
  }
}

// Puts the track right after the current one (`next`) or at the end of the play order, whatever the queue
// and its order; with nothing current it simply starts.
function enqueueTrack(track, source, next) {
  if (!track) return;
  var tag = source === undefined || source === null ? "" : String(source);
  if (!player.track || player.index < 0) {
    playTrack(track, { queue: [track], index: 0, source: tag });
    return;
  }
  var at = next ? player.index + 1 : player.queue.length;
  insertEntry(at, track, tag);
  if (playOrder.order) {
    if (next) playOrder.order.splice(playOrder.pos + 1, 0, at);
    else playOrder.order.push(at);
  }
  queueChanged();
  showToast(tq(next ? "queued_next" : "queued"));
}

function playTrackNext(track, source) { enqueueTrack(track, source, true); }
function addTrackToQueue(track, source) { enqueueTrack(track, source, false); }

// The entries after the current one, as queue indices in play order.
function upcomingIndices() {
  var out = [];
  if (player.index < 0) return out;
  if (playOrder.order) return playOrder.order.slice(playOrder.pos + 1);
  for (var i = player.index + 1; i < player.queue.length; i++) out.push(i);
  return out;
}

// The k-th upcoming entry (from 0) as a queue index, or -1.
function upcomingAt(k) {
  return k >= 0 ? playOrderIndex(k + 1) : -1;
}

function jumpToUpcoming(k) {
  var qi = upcomingAt(k);
  if (qi < 0) return;
  playTrack(player.queue[qi], { queue: player.queue, index: qi, source: player.source, walk: true });
}

function removeUpcoming(k) {
  var qi = upcomingAt(k);
  if (qi < 0) return;
  keepEntries(function (i) { return i !== qi; });
  queueChanged();
}

function clearUpcoming() {
  var gone = {};
  upcomingIndices().forEach(function (qi) { gone[qi] = true; });
  if (!Object.keys(gone).length) return;
  keepEntries(function (i) { return !gone[i]; });
  queueChanged();
}

// Moves the k-th upcoming entry to upcoming place `to`.
function moveUpcoming(k, to) {
  var count = upcomingIndices().length;
  if (k < 0 || k >= count || to < 0 || to >= count || k === to) return false;
  ownQueue();
  if (playOrder.order) {
    var moved = playOrder.order.splice(playOrder.pos + 1 + k, 1)[0];
    playOrder.order.splice(playOrder.pos + 1 + to, 0, moved);
  } else {
    var from = player.index + 1 + k;
    var dest = player.index + 1 + to;
    var track = player.queue.splice(from, 1)[0];
    var source = playOrder.sources.splice(from, 1)[0];
    player.queue.splice(dest, 0, track);
    playOrder.sources.splice(dest, 0, source);
  }
  queueChanged({ moved: [k, to] });
  return true;
}

// ---- what the others hear of a change ----

function queueChanged(change) {
  if (playOrder.panelOpen) {
    if (change && change.moved) moveUpNextRow(change.moved[0], change.moved[1]);
    else renderUpNext();
  }
  scheduleMediaState();
  // Saved once after a run of edits (a drag, keys held down), not once per step.
  if (!playOrder.saveDue) {
    playOrder.saveDue = true;
    setTimeout(function () {
      playOrder.saveDue = false;
      saveResumeState();
    }, 0);
  }
}

// The stored queue's shuffle, play order and sources, for the slice [start, start + count) of the queue.
function queueResumeFields(state, start, count) {
  state.shuffle = playOrder.shuffle;
  if (playOrder.sources) state.sources = playOrder.sources.slice(start, start + count);
  if (playOrder.order) {
    state.order = playOrder.order.filter(function (q) { return q >= start && q < start + count; })
      .map(function (q) { return q - start; });
  }
}

function restoreQueueFields(s) {
  playOrder.shuffle = s.shuffle === true;
  updateShuffleButton();
  if (!s.queue) return;
  var n = s.queue.length;
  playOrder.own = true;
  playOrder.baseSource = s.source;
  playOrder.sources = Array.isArray(s.sources) && s.sources.length === n &&
    s.sources.every(function (v) { return typeof v === "string"; }) ? s.sources : null;
  playOrder.nextLap = null;
  playOrder.order = null;
  playOrder.pos = 0;
  if (!playOrder.shuffle) return;
  var order = s.order;
  var at = Number.isInteger(s.index) ? s.index : -1;
  var seen = {};
  var sound = Array.isArray(order) && order.every(function (q) {
    var fresh = Number.isInteger(q) && q >= 0 && q < n && !seen[q];
    seen[q] = true;
    return fresh;
  }) && order.indexOf(at) >= 0;
  playOrder.order = sound ? order.slice() : shuffledIndices(n, at);
  playOrder.pos = Math.max(0, playOrder.order.indexOf(at));
}

// ---- the names of sources ----

function sourceName(source) {
  if (source === "search") return tq("src_search");
  if (source === "related") return tq("src_related");
  if (source === "library") return tq("src_library");
  var pl = findTrack(library.playlists, source);
  return pl && argText(pl.name) ? argText(pl.name) : tq("src_playlist");
}

// ---- the Up Next panel ----

function upNextRowHtml(track, source, current) {
  var tr = track || {};
  var meta = [argText(tr.artist), sourceName(source)].filter(Boolean).join(" · ");
  var title = argText(tr.title);
  return '<li class="un-row' + (current ? " un-current" : "") + '"' + (current ? "" : ' tabindex="0"') +
    ' aria-label="' + escapeHtml(title + (meta ? " — " + meta : "")) + '">' + coverHtml(tr.cover, "un-noimg") +
    '<div class="un-text"><div class="un-title" dir="auto">' + escapeHtml(title) + "</div>" +
    '<div class="un-meta" dir="auto">' + escapeHtml(meta) + "</div></div>" +
    (current ? "" : '<button type="button" class="un-remove" tabindex="-1" title="' + escapeHtml(t("remove")) +
      '" aria-label="' + escapeHtml(t("remove")) + '">' + GLYPHS.close + "</button>") + "</li>";
}

function renderUpNext() {
  var panel = $("upnext-panel");
  if (!panel) return;
  var list = $("upnext-list");
  // A focus inside the list stays in it when the rows are drawn anew.
  var hadFocus = list.contains(document.activeElement);
  setText("upnext-title", tq("up_next"));
  setText("upnext-clear", tq("clear_queue"));
  setText("upnext-now-label", tq("now_playing"));
  setLabel($("upnext-close"), t("close"));
  var now = $("upnext-now");
  now.innerHTML = player.track ? upNextRowHtml(player.track, sourceOf(player.index), true) : "";
  var upcoming = upcomingIndices();
  var shown = Math.min(upcoming.length, playOrder.rowsShown);
  list.innerHTML = upNextRowsHtml(upcoming, 0, shown);
  $("upnext-empty").style.display = upcoming.length ? "none" : "";
  setText("upnext-empty", tq("upnext_empty"));
  $("upnext-clear").disabled = !upcoming.length;
  if (hadFocus && !list.contains(document.activeElement)) (list.firstChild || $("upnext-close")).focus();
}

function upNextRowsHtml(upcoming, from, to) {
  var html = [];
  for (var k = from; k < to; k++) html.push(upNextRowHtml(player.queue[upcoming[k]], sourceOf(upcoming[k]), false));
  return html.join("");
}

// A long queue is drawn a batch of rows at a time: the next batch as the list is scrolled (or walked with the
// keyboard) near its end, so opening the panel costs the same for ten entries or thousands.
function showMoreUpNext(atLeast) {
  var list = $("upnext-list");
  var upcoming = upcomingIndices();
  var have = list.children.length;
  if (have >= upcoming.length || (atLeast !== undefined && have > atLeast)) return;
  var want = Math.min(upcoming.length, Math.max(have + UPNEXT_BATCH, atLeast === undefined ? 0 : atLeast + 1));
  playOrder.rowsShown = Math.max(playOrder.rowsShown, want);
  list.insertAdjacentHTML("beforeend", upNextRowsHtml(upcoming, have, want));
}

// A move among the drawn rows redraws nothing but the moved row.
function moveUpNextRow(k, to) {
  var list = $("upnext-list");
  if (Math.max(k, to) >= list.children.length) {
    playOrder.rowsShown = Math.max(playOrder.rowsShown, Math.max(k, to) + 1);
    renderUpNext();
    return;
  }
  var row = list.children[k];
  list.removeChild(row);
  list.insertBefore(row, list.children[to] || null);
}

function openUpNext(open, fromKeyboard) {
  playOrder.panelOpen = !!open;
  playOrder.rowsShown = UPNEXT_BATCH;
  $("results").classList.toggle("upnext-open", playOrder.panelOpen);
  $("upnext-panel").hidden = !playOrder.panelOpen;
  var btn = $("queue-btn");
  btn.classList.toggle("active", playOrder.panelOpen);
  btn.setAttribute("aria-expanded", playOrder.panelOpen ? "true" : "false");
  if (!playOrder.panelOpen) return;
  renderUpNext();
  if (fromKeyboard) ($("upnext-list").firstChild || $("upnext-close")).focus();
}

function rowPosition(row) {
  return Array.prototype.indexOf.call(row.parentNode.children, row);
}

// Dragging a row with the mouse: it follows the pointer as a marked row and lands where it is let go.
function startRowDrag(e) {
  var row = e.target.closest && e.target.closest("#upnext-list .un-row");
  if (!row || e.button !== 0 || e.target.closest(".un-remove")) return;
  var list = $("upnext-list");
  var startY = e.clientY;
  var dragging = false;
  var target = -1;
  var clearMark = function () {
    Array.prototype.forEach.call(list.querySelectorAll(".drop-before, .drop-after"), function (el) {
      el.classList.remove("drop-before", "drop-after");
    });
  };
  var onMove = function (ev) {
    if (!dragging && Math.abs(ev.clientY - startY) < 5) return;
    dragging = true;
    row.classList.add("dragging");
    clearMark();
    var over = document.elementFromPoint(ev.clientX, ev.clientY);
    var at = over && over.closest ? over.closest("#upnext-list .un-row") : null;
    if (!at) return;
    var from = rowPosition(row);
    var to = rowPosition(at);
    var r = at.getBoundingClientRect();
    var after = ev.clientY > r.top + r.height / 2;
    // The place the row takes once it has left its own.
    target = to + (after ? 1 : 0) - (to + (after ? 1 : 0) > from ? 1 : 0);
    at.classList.add(after ? "drop-after" : "drop-before");
  };
  var onUp = function () {
    document.removeEventListener("pointermove", onMove);
    document.removeEventListener("pointerup", onUp);
    row.classList.remove("dragging");
    clearMark();
    if (dragging) {
      // The click that ends a drag is no jump.
      playOrder.dragEnded = true;
      setTimeout(function () { playOrder.dragEnded = false; }, 0);
      if (target >= 0) moveUpcoming(rowPosition(row), target);
    }
  };
  document.addEventListener("pointermove", onMove);
  document.addEventListener("pointerup", onUp);
}

function onUpNextClick(e) {
  if (!e.target.closest) return;
  var row = e.target.closest("#upnext-list .un-row");
  if (!row || playOrder.dragEnded) return;
  var k = rowPosition(row);
  if (e.target.closest(".un-remove")) {
    removeUpcoming(k);
    var list = $("upnext-list");
    var next = list.children[Math.min(k, list.children.length - 1)];
    if (next) next.focus();
    else $("upnext-close").focus();
    return;
  }
  jumpToUpcoming(k);
}

function onUpNextKey(e) {
  var row = e.target.closest && e.target.closest("#upnext-list .un-row");
  if (!row || e.target !== row) return;
  var k = rowPosition(row);
  var list = $("upnext-list");
  if (e.altKey && (e.key === "ArrowUp" || e.key === "ArrowDown")) {
    e.preventDefault();
    e.stopPropagation();
    var target = k + (e.key === "ArrowUp" ? -1 : 1);
    if (moveUpcoming(k, target) && list.children[target]) list.children[target].focus();
    return;
  }
  if (e.altKey || e.ctrlKey || e.metaKey) return;
  if (e.key === "ArrowUp" || e.key === "ArrowDown") {
    e.preventDefault();
    e.stopPropagation();
    if (e.key === "ArrowDown") showMoreUpNext(k + 1);
    var to = list.children[k + (e.key === "ArrowUp" ? -1 : 1)];
    if (to) to.focus();
  } else if (e.key === "Enter" || e.key === " ") {
    e.preventDefault();
    e.stopPropagation();
    jumpToUpcoming(k);
  } else if (e.key === "Delete" || e.key === "Backspace") {
    e.preventDefault();
    e.stopPropagation();
    row.querySelector(".un-remove").click();
  }
}

// ---- Play next and Add to queue in the menus ----

function queueMenuItems(track, source, hide) {
  return [["play_next", playTrackNext], ["add_queue", addTrackToQueue]].map(function (entry) {
    var item = document.createElement("div");
    item.className = "apm-queue";
    item.setAttribute("role", "menuitem");
    item.setAttribute("tabindex", "-1");
    item.textContent = tq(entry[0]);
    item.addEventListener("click", function (e) {
      e.stopPropagation();
      hide();
      entry[1](track, source);
    });
    return item;
  });
}

// The card menu (add-to-playlist) gets the two entries first, above the playlists.
function addQueueItems(menu, track, source) {
  var items = queueMenuItems(track, source, function () { menu.style.display = "none"; });
  items[items.length - 1].classList.add("apm-queue-last");
  for (var i = items.length - 1; i >= 0; i--) menu.insertBefore(items[i], menu.firstChild);
}

// A playlist row's menu: its More button opens it beside the button.
function openQueueMenu(button, track, source) {
  var menu = $("queue-menu");
  menu.innerHTML = "";
  queueMenuItems(track, source, function () { hideMenu("queue-menu"); }).forEach(function (item) { menu.appendChild(item); });
  var r = button.getBoundingClientRect();
  var left = r.right - 180 < 0 ? 10 : r.right - 180;
  if (left + 190 > window.innerWidth) left = window.innerWidth - 190;
  menu.style.top = (r.bottom + 4) + "px";
  menu.style.left = left + "px";
  menu.style.display = "block";
  if (document.activeElement === button && button.matches(":focus-visible")) menu.firstChild.focus();
}

function initQueue() {
  // Shuffle beside repeat; the queue button beside the sleep timer.
  var shuffle = document.createElement("button");
  shuffle.type = "button";
  shuffle.id = "shuffle-btn";
  shuffle.className = "circle-btn";
  shuffle.setAttribute("aria-keyshortcuts", "S");
  shuffle.innerHTML = GLYPHS.shuffle;
  $("repeat-btn").parentNode.insertBefore(shuffle, $("repeat-btn").nextSibling);
  var queueBtn = document.createElement("button");
  queueBtn.type = "button";
  queueBtn.id = "queue-btn";
  queueBtn.className = "circle-btn";
  queueBtn.setAttribute("aria-controls", "upnext-panel");
  queueBtn.setAttribute("aria-expanded", "false");
  queueBtn.innerHTML = GLYPHS.queue;
  $("timer-btn").parentNode.insertBefore(queueBtn, $("timer-btn").nextSibling);

  var panel = document.createElement("aside");
  panel.id = "upnext-panel";
  panel.className = "panel";
  panel.hidden = true;
  panel.setAttribute("aria-labelledby", "upnext-title");
  panel.innerHTML = '<div class="un-head"><h2 id="upnext-title"></h2>' +
    '<button type="button" id="upnext-clear" class="btn ghost"></button>' +
    '<button type="button" id="upnext-close" class="modal-close">' + GLYPHS.close + "</button></div>" +
    '<div class="un-label" id="upnext-now-label"></div><ul id="upnext-now" class="un-list"></ul>' +
    '<div class="un-label" id="upnext-next-label"></div>' +
    '<ul id="upnext-list" class="un-list"></ul><p id="upnext-empty" class="un-empty"></p>';
  $("results").appendChild(panel);
  var menu = document.createElement("div");
  menu.id = "queue-menu";
  menu.setAttribute("role", "menu");
  document.body.appendChild(menu);
  menu.addEventListener("keydown", menuKeys);

  shuffle.addEventListener("click", function () { setShuffle(!playOrder.shuffle); });
  // A click from the keyboard (no pointer, so no click count) takes the focus into the panel.
  queueBtn.addEventListener("click", function (e) { openUpNext(!playOrder.panelOpen, e.detail === 0); });
  $("upnext-close").addEventListener("click", function () {
    openUpNext(false);
    $("queue-btn").focus();
  });
  $("upnext-clear").addEventListener("click", clearUpcoming);
  panel.addEventListener("keydown", function (e) {
    if (e.key !== "Escape") return;
    openUpNext(false);
    $("queue-btn").focus();
  });
  new MutationObserver(relabelQueue).observe(document.documentElement, { attributes: true, attributeFilter: ["lang", "dir"] });
  var list = $("upnext-list");
  list.addEventListener("click", onUpNextClick);
  list.addEventListener("keydown", onUpNextKey);
  list.addEventListener("pointerdown", startRowDrag);
  list.addEventListener("scroll", function () {
    if (list.scrollTop + list.clientHeight > list.scrollHeight - 300) showMoreUpNext();
  }, { passive: true });
  replaceBrokenCovers(panel, "un-noimg");
  document.addEventListener("click", function (e) {
    if (!$("queue-menu").contains(e.target) && !(e.target.closest && e.target.closest(".ps-more"))) hideMenu("queue-menu");
  });
  // A new current track (or a new queue) shows at once; the title changes with every start.
  new MutationObserver(function () { if (playOrder.panelOpen) renderUpNext(); })
    .observe($("player-title"), { childList: true, characterData: true, subtree: true });
  document.addEventListener("keydown", function (e) {
    if (e.defaultPrevented || e.altKey || e.ctrlKey || e.metaKey || (e.key !== "s" && e.key !== "S")) return;
    if (isTypingTarget(e.target) || anyDialogOpen()) return;
    e.preventDefault();
    shuffle.click();
  });
  relabelQueue();
}

// Texts of the queue's controls follow the language.
function relabelQueue() {
  updateShuffleButton();
  setText("upnext-next-label", tq("up_next"));
  var list = $("upnext-list");
  if (list) {
    list.setAttribute("aria-label", tq("up_next"));
    list.title = tq("move_hint");
  }
  if (playOrder.panelOpen) renderUpNext();
}
