/* ===== Renaming a playlist in place, in its dialog's title ===== */
// The title turns into a field: Enter saves through the host's rename action, Escape (or leaving the field)
// backs out. The host refuses an empty name; the page says so in the user's words and keeps the field open.
var renaming = {
  playlistId: null            // the playlist whose name is being edited, while the field shows
};

Object.assign(QUEUE_STRINGS.en, {
  rename_btn: "Rename",
  rename_label: "Playlist name",
  rename_empty: "A playlist needs a name.",
  renamed: "Playlist renamed"
});
Object.assign(QUEUE_STRINGS.fa, {
  rename_btn: "تغییر نام",
  rename_label: "نام پلیلیست",
  rename_empty: "پلیلیست باید نامی داشته باشد.",
  renamed: "نام پلیلیست تغییر کرد"
});

GLYPHS.pencil = svgIcon('<path d="M4 20h4L19 9l-4-4L4 16z"/><path d="M13.5 6.5l4 4"/>');

function startRename() {
  var id = library.openPlaylistId;
  if (!id || renaming.playlistId !== null) return;
  renaming.playlistId = id;
  var title = $("playlist-modal-title");
  var field = $("playlist-rename");
  field.value = title.textContent;
  title.hidden = true;
  $("playlist-rename-btn").hidden = true;
  field.hidden = false;
  renameError("");
  field.focus();
  field.select();
}

// The refusal is an alert only while it says something, so the page keeps one lasting live region (the toasts')
// and a refusal is still heard the moment it shows.
function renameError(text) {
  var error = $("playlist-rename-error");
  if (text) error.setAttribute("role", "alert");
  else error.removeAttribute("role");
  setText("playlist-rename-error", text);
}

function endRename() {
  if (renaming.playlistId === null) return;
  renaming.playlistId = null;
  var field = $("playlist-rename");
  var hadFocus = document.activeElement === field;
  field.hidden = true;
  $("playlist-modal-title").hidden = false;
  $("playlist-rename-btn").hidden = false;
  renameError("");
  if (hadFocus) $("playlist-rename-btn").focus();
}

function refusedForEmptyName(answer) {
  return actionFailed(answer) && errText(answer.error) === "empty name";
}

function saveRename() {
  var id = renaming.playlistId;
  if (id === null) return Promise.resolve();
  var name = $("playlist-rename").value.trim();
  return attempt(function () { return bridgePlaylistAction("rename", id, JSON.stringify({ name: name })); }).then(function (answer) {
    if (refusedForEmptyName(answer)) {
      if (renaming.playlistId !== id) return;
      renameError(tq("rename_empty"));
      $("playlist-rename").focus();
      return;
    }
    if (actionFailed(answer)) {
      showToast(failureText(answer));
      return;
    }
    if (library.openPlaylistId === id) setText("playlist-modal-title", name);
    if (renaming.playlistId === id) endRename();
    showToast(tq("renamed"));
    return refreshPlaylists().then(function () { if (playOrder.panelOpen) renderUpNext(); });
  }, function (err) {
    showToast(failureText(err));
  });
}

function relabelRename() {
  var btn = $("playlist-rename-btn");
  if (!btn) return;
  btn.title = tq("rename_btn");
  setLabel(btn, tq("rename_btn"));
  setLabel($("playlist-rename"), tq("rename_label"));
}

function initRename() {
  var title = $("playlist-modal-title");
  var field = document.createElement("input");
  field.id = "playlist-rename";
  field.type = "text";
  field.autocomplete = "off";
  field.spellcheck = false;
  field.maxLength = 200;
  field.hidden = true;
  field.dir = "auto";
  field.setAttribute("aria-describedby", "playlist-rename-error");
  var btn = document.createElement("button");
  btn.type = "button";
  btn.id = "playlist-rename-btn";
  btn.className = "modal-close";
  btn.innerHTML = GLYPHS.pencil;
  var error = document.createElement("div");
  error.id = "playlist-rename-error";
  title.parentNode.insertBefore(field, title.nextSibling);
  title.parentNode.insertBefore(btn, field.nextSibling);
  title.parentNode.parentNode.insertBefore(error, title.parentNode.nextSibling);

  btn.addEventListener("click", startRename);
  title.addEventListener("dblclick", startRename);
  field.addEventListener("keydown", function (e) {
    if (e.key === "Enter") {
      e.preventDefault();
      e.stopPropagation();
      saveRename();
    } else if (e.key === "Escape" || e.key === "Esc") {
      // Backs out of the name, not out of the dialog.
      e.preventDefault();
      e.stopPropagation();
      endRename();
    }
  });
  field.addEventListener("blur", function () {
    // A click elsewhere backs out; the save's own answer may still be on its way.
    setTimeout(function () { if (document.activeElement !== field) endRename(); }, 0);
  });
  // Another playlist opened, or the dialog closed: the field goes.
  new MutationObserver(function () {
    if (!$("playlist-modal").classList.contains("show") || renaming.playlistId !== library.openPlaylistId) endRename();
  }).observe($("playlist-modal"), { attributes: true, attributeFilter: ["class"] });
  new MutationObserver(relabelRename).observe(document.documentElement, { attributes: true, attributeFilter: ["lang"] });
  relabelRename();
}
