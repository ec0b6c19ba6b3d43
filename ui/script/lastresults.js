/* ===== Start with music showing: the last results drawn before the boot search answers ===== */
// The first page of the last results shown (and their query) stay in the web view's storage. At start they are
// drawn at once, marked as from last time; the boot search replaces them as it would replace "Searching…", and
// a boot search that fails leaves them in place, saying the service cannot be reached.
var lastResults = {
  shown: false                // the grid shows the stored results, not an answer of this run
};
var LAST_RESULTS_KEY = "tesmar.lastResults";

Object.assign(QUEUE_STRINGS.en, {
  last_results: "From last time: \u201c{q}\u201d. Fresh results are on their way\u2026",
  last_results_offline: "The music service can't be reached. These results are from last time: \u201c{q}\u201d."
});
Object.assign(QUEUE_STRINGS.fa, {
  last_results: "از دفعه قبل: \u00ab{q}\u00bb. نتایج تازه در راه است\u2026",
  last_results_offline: "دسترسی به سرویس موسیقی ممکن نیست. این نتایج از دفعه قبل است: \u00ab{q}\u00bb."
});

function saveLastResults(query, tracks) {
  var kept = { query: String(query), tracks: tracks.slice(0, tracksPerPage).map(storedTrack) };
  try { window.localStorage.setItem(LAST_RESULTS_KEY, JSON.stringify(kept)); } catch (e) { /* no storage: nothing kept */ }
}

function readLastResults() {
  var s = null;
  try { s = JSON.parse(window.localStorage.getItem(LAST_RESULTS_KEY)); } catch (e) { s = null; }
  var sound = s && typeof s === "object" && typeof s.query === "string" && Array.isArray(s.tracks) &&
    s.tracks.length > 0 && s.tracks.length <= tracksPerPage &&
    s.tracks.every(function (tr) { return tr && typeof tr === "object" && typeof tr.id === "string"; });
  return sound ? s : null;
}

function showLastResultsNote(key, query) {
  var grid = $("music-grid");
  var note = grid.querySelector(".last-note");
  if (!note) {
    note = document.createElement("p");
    note.className = "last-note";
    note.setAttribute("role", "status");
    grid.insertBefore(note, grid.firstChild);
  }
  note.classList.toggle("offline", key === "last_results_offline");
  note.textContent = tq(key, { q: query });
}

// Draws the stored results in place of "Searching…"; false when there are none.
function drawLastResults() {
  var s = readLastResults();
  if (!s) return false;
  search.tracks = s.tracks;
  search.page = 1;
  renderGrid();
  lastResults.shown = true;
  lastResults.query = s.query;
  showLastResultsNote("last_results", s.query);
  return true;
}

// A failed search while the stored results show: they stay, and say why nothing newer came.
function keepLastResults() {
  if (!lastResults.shown || !$("music-grid").querySelector(".last-note")) return false;
  search.errored = true;
  showLastResultsNote("last_results_offline", lastResults.query);
  return true;
}

// Called for every search as it starts and as it is answered.
function searchStarted(gen) {
  if (gen === 1) return drawLastResults();
  // Retries after a failed start keep them on show until one is answered.
  if (lastResults.shown && search.errored) return true;
  lastResults.shown = false;
  return false;
}

function searchAnswered(query) {
  lastResults.shown = false;
  if (search.tracks.length) saveLastResults(query, search.tracks);
}
