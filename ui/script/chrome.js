/* ===== Window chrome ===== */
var CAPTION_GLYPHS = {
  max: '<svg viewBox="0 0 11 11" aria-hidden="true"><rect x="0.5" y="0.5" width="10" height="10" stroke="currentColor" stroke-width="1" fill="none"/></svg>',
  restore: '<svg viewBox="0 0 11 11" aria-hidden="true"><path d="M2.5 2.5V0.5h8v8h-2" stroke="currentColor" stroke-width="1" fill="none"/><rect x="0.5" y="2.5" width="8" height="8" stroke="currentColor" stroke-width="1" fill="none"/></svg>'
};

// Calls a window command when its binding exists; the answer (or nothing) comes back as a promise that never rejects.
function callWindowCommand(name) {
  if (!hasBinding(name)) return null;
  return attempt(function () { return window[name](); }).then(null, function () { return undefined; });
}

function initWindowChrome() {
  var strip = $("drag-strip");
  var maxBtn = $("win-max");
  maxBtn.innerHTML = CAPTION_GLYPHS.max;
  strip.addEventListener("mousedown", function (e) {
    if (e.button === 0) callWindowCommand("mWinDrag");
  });
  strip.addEventListener("dblclick", function () { callWindowCommand("mWinMaximize"); });
  $("win-min").addEventListener("click", function () { callWindowCommand("mWinMinimize"); });
  $("win-close").addEventListener("click", function () { callWindowCommand("mWinClose"); });
  maxBtn.addEventListener("click", function () {
    var answer = callWindowCommand("mWinMaximize");
    if (!answer) return;
    answer.then(function (state) {
      if (state === undefined) return;
      maxBtn.innerHTML = state === "maximized" ? CAPTION_GLYPHS.restore : CAPTION_GLYPHS.max;
    });
  });
}
