/* ===== Shared helpers ===== */
function $(id) { return document.getElementById(id); }
function own(table, key) { return Object.prototype.hasOwnProperty.call(table, key); }
function noop() {}

// Runs a host call whose failure the caller only wants as a rejection, whether it throws or rejects.
function attempt(call) {
  try { return Promise.resolve(call()); } catch (e) { return Promise.reject(e); }
}

function errText(reason) {
  if (reason === undefined || reason === null) return "";
  if (typeof reason === "object" && reason.message !== undefined) return String(reason.message);
  return String(reason);
}

// The failure codes that the host (or the page's own time limit) puts beside a message.
var ERROR_CODES = ["timeout", "unreachable", "not_found", "write_failed", "in_progress", "cancelled", "invalid"];

// The page's own words for a failure (an error answer or a rejection) whose code it knows; "" otherwise.
// The host's message is English and meant for its log, so it is not shown when a code says what happened.
function codeText(failure) {
  var code = failure !== null && typeof failure === "object" ? failure.code : undefined;
  return typeof code === "string" && ERROR_CODES.indexOf(code) >= 0 ? t("err_" + code) : "";
}

// What the user reads for a failure: the code's text, else the answer's `error` or the rejection's message.
function failureText(failure) {
  var coded = codeText(failure);
  if (coded) return coded;
  if (failure !== null && typeof failure === "object" && failure.error !== undefined) return errText(failure.error);
  return errText(failure);
}

// Shows a coded failure as a toast and answers whether it did; uncoded failures stay as quiet as before.
function toastCodedFailure(failure) {
  var text = codeText(failure);
  if (text) showToast(text);
  return !!text;
}

// Covers and audio come only from web addresses: a relative address or another scheme (javascript:, data:,
// file:, blob:) is never handed to an image or the audio element. Gives the address unchanged, or "".
function webURL(value) {
  if (typeof value !== "string" || !value) return "";
  var parsed;
  try { parsed = new URL(value); } catch (e) { return ""; }
  return parsed.protocol === "http:" || parsed.protocol === "https:" ? value : "";
}

function escapeHtml(value) {
  if (value === undefined || value === null) return "";
  return String(value).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;").replace(/'/g, "&#39;");
}

// A CSS string literal: whatever the text holds, it stays inside the quotes of url("...").
function cssString(value) {
  return '"' + String(value).replace(/[\\"]/g, "\\$&").replace(/[\u0000-\u001f\u007f]/g, function (c) {
    return "\\" + c.charCodeAt(0).toString(16) + " ";
  }) + '"';
}

// Ids inside attribute selectors, escaped as CSS identifiers.
function cssEscape(value) {
  var text = String(value);
  if (window.CSS && typeof window.CSS.escape === "function") return window.CSS.escape(text);
  return text.replace(/[\u0000-\u001f\u007f]|^-?\d|^-$|[^\w\u0080-\uffff-]/g, function (c) {
    return /[\u0000-\u001f\u007f\d]/.test(c) ? "\\" + c.charCodeAt(0).toString(16) + " " : "\\" + c;
  });
}

// A cover as markup: the image when its address is a web address, else the note placeholder, a box of
// `holderClass`.
function coverHtml(address, holderClass) {
  var coverURL = webURL(address);
  return coverURL
    ? '<img src="' + escapeHtml(coverURL) + '" loading="lazy" decoding="async" alt="">'
    : '<div class="' + holderClass + '">' + GLYPHS.note + "</div>";
}

// A cover that cannot be loaded inside `container` gives way to the same placeholder.
function replaceBrokenCovers(container, holderClass) {
  container.addEventListener("error", function (e) {
    var img = e.target;
    if (!img || img.tagName !== "IMG" || !img.parentNode) return;
    var holder = document.createElement("div");
    holder.className = holderClass;
    holder.innerHTML = GLYPHS.note;
    img.parentNode.replaceChild(holder, img);
  }, true);
}

function svgIcon(body) {
  return '<svg class="icon" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" ' +
    'stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">' + body + "</svg>";
}

// Every icon of the page, drawn as inline vectors so it looks the same with any font.
var GLYPHS = {
  trash: svgIcon('<path d="M4 7h16M9.5 7V4.5h5V7M6.5 7l1 12.5h9L17.5 7M10 11v5.5M14 11v5.5"/>'),
  note: svgIcon('<path d="M9 18V5.5l11-2v12.5"/><circle cx="6" cy="18" r="3"/><circle cx="17" cy="16" r="3"/>'),
  plus: svgIcon('<path d="M12 5v14M5 12h14"/>'),
  play: svgIcon('<path d="M7.5 5v14l12-7z" fill="currentColor"/>'),
  first: svgIcon('<path d="M18 17l-5-5 5-5M11 17l-5-5 5-5"/>'),
  prev: svgIcon('<path d="M15 18l-6-6 6-6"/>'),
  next: svgIcon('<path d="M9 18l6-6-6-6"/>'),
  last: svgIcon('<path d="M6 17l5-5-5-5M13 17l5-5-5-5"/>'),
  download: svgIcon('<path d="M12 4v11M7 10.5l5 5 5-5M5 20h14"/>'),
  chevron: svgIcon('<path d="M6 9l6 6 6-6"/>'),
  check: svgIcon('<path d="M5 12.5l4.5 4.5L19 7.5"/>'),
  close: svgIcon('<path d="M6.5 6.5l11 11M17.5 6.5l-11 11"/>'),
  search: svgIcon('<circle cx="11" cy="11" r="6.5"/><path d="M16 16l4 4"/>'),
  playlist: svgIcon('<path d="M4 6h12M4 11h12M4 16h7"/><path d="M17 19.5V11l4-1.5"/><circle cx="15" cy="19.5" r="2"/>'),
  transportPlay: svgIcon('<path d="M8 5.5v13l10.5-6.5z" fill="currentColor"/>'),
  transportPause: svgIcon('<path d="M8 5.5v13M16 5.5v13" stroke-width="3.2"/>'),
  transportBusy: svgIcon('<circle cx="12" cy="12" r="8"/><path d="M12 9v6"/>'),
  skipPrev: svgIcon('<path d="M6 5.5v13"/><path d="M18.5 6v12l-9-6z" fill="currentColor"/>'),
  skipNext: svgIcon('<path d="M18 5.5v13"/><path d="M5.5 6v12l9-6z" fill="currentColor"/>'),
  repeat: svgIcon('<path d="M17 3l3 3-3 3"/><path d="M4 11.5V10a4 4 0 0 1 4-4h12"/><path d="M7 21l-3-3 3-3"/><path d="M20 12.5V14a4 4 0 0 1-4 4H4"/>'),
  timer: svgIcon('<path d="M20 14.5A8.5 8.5 0 1 1 9.5 4a7 7 0 0 0 10.5 10.5z"/>'),
  volume: svgIcon('<path d="M4 9.5h3.5L12 5.5v13l-4.5-4H4z" fill="currentColor"/><path d="M15.5 9a4 4 0 0 1 0 6M18.2 6.5a7.5 7.5 0 0 1 0 11"/>'),
  logo: svgIcon('<path d="M9 18V5.5l11-2v12.5"/><circle cx="6" cy="18" r="3" fill="currentColor"/><circle cx="17" cy="16" r="3" fill="currentColor"/>')
};

/* Interface texts: the same keys in each language. */
var UI_STRINGS = {
  en: {
    brand_sub: "Stream & Enjoy",
    loading: "Loading…",
    settings_btn: "Settings",
    settings_title: "Settings",
    theme_label: "Theme:",
    lang_label: "Language:",
    no_track: "No track selected",
    hero_artist: "Search and click a track to play",
    player_no: "No track",
    search_placeholder: "Search songs or artists…",
    search_btn: "Search",
    clear_btn: "Clear",
    searching: "Searching…",
    search_error: "Couldn't load songs. Please check your connection and try again.",
    no_results: "No tracks found.",
    resolving: "Resolving audio...",
    resolve_failed: "Could not play this track right now. Please try again in a moment.",
    prev_btn: "Previous",
    next_btn: "Next",
    repeat_off: "Repeat: off",
    repeat_all: "Repeat: all",
    repeat_one: "Repeat: one",
    playing_related: "Playing a related track",
    queue_empty: "Nothing left to play",
    playlists_header: "Playlists",
    new_playlist: "New Playlist",
    play_all: "Play All",
    close: "Close",
    create_btn: "Create",
    cancel_btn: "Cancel",
    newpl_title: "New Playlist",
    newpl_placeholder: "Playlist name",
    no_songs: "No songs in this playlist yet.",
    added_to: "Added to playlist",
    removed_from: "Removed",
    remove: "Remove",
    playlist_created: "Playlist created",
    playlist_deleted: "Playlist deleted",
    delete_btn: "Delete",
    add_to: "Add to playlist",
    default_playlist: "New Playlist",
    dl_song: "Download",
    dl_done: "Downloaded",
    dl_ing: "Downloading…",
    dl_err: "Download failed",
    dl_all: "Download All",
    dl_all_done: "All downloads complete",
    dl_some_failed: "Downloads finished: {ok} saved, {failed} failed",
    dl_unavailable: "This track can't be saved for offline play.",
    vpn_connected: "Connected",
    vpn_connecting: "Connecting…",
    vpn_unreachable: "Not reachable",
    sleep_timer: "Sleep timer",
    timer_off: "Off",
    timer_end: "End of current track",
    timer_min: "{n} minutes",
    timer_set: "Music will stop in {n} min",
    timer_end_set: "Music will stop after this track",
    timer_cleared: "Sleep timer turned off",
    music_stopped: "Sleep timer — music stopped",
    update_label: "Software Update:",
    update_hint: "Check whether a newer version is available on the website.",
    check_update: "Check for Updates",
    update_checking: "Checking…",
    update_available: "Update available",
    up_to_date: "You're on the latest version ({v}).",
    update_found: "Version {v} is available — opening the download page…",
    update_failed: "Couldn't check for updates. Please try again.",
    err_timeout: "The request took too long",
    err_unreachable: "The music service can't be reached",
    err_not_found: "Not found",
    err_write_failed: "Couldn't save to disk",
    err_in_progress: "This download is already running",
    err_cancelled: "The operation was cancelled",
    err_invalid: "Invalid request"
  },
  fa: {
    brand_sub: "گوش ده و لذت ببر",
    loading: "در حال بارگذاری…",
    settings_btn: "تنظیمات",
    settings_title: "تنظیمات",
    theme_label: "پوسته:",
    lang_label: "زبان:",
    no_track: "ترک انتخاب نشده",
    hero_artist: "جستجو کرده و روی یک ترک کلیک کنید تا پخش شود",
    player_no: "بدون ترک",
    search_placeholder: "جستجوی آهنگ یا خواننده…",
    search_btn: "جستجو",
    clear_btn: "پاک کردن",
    searching: "در حال جستجو…",
    search_error: "بارگیری آهنگ‌ها ممکن نشد. لطفاً اتصال خود را بررسی کنید و دوباره تلاش کنید.",
    no_results: "هیچ ترکی پیدا نشد.",
    resolving: "در حال آماده‌سازی صدا...",
    resolve_failed: "در حال حاضر پخش این ترک ممکن نیست. لطفاً چند لحظه دیگر دوباره تلاش کنید.",
    prev_btn: "قبلی",
    next_btn: "بعدی",
    repeat_off: "تکرار: خاموش",
    repeat_all: "تکرار: همه",
    repeat_one: "تکرار: یک ترک",
    playing_related: "در حال پخش یک ترک مرتبط",
    queue_empty: "ترک دیگری برای پخش نمانده است",
    playlists_header: "پلیلیستها",
    new_playlist: "پلیلیست جدید",
    play_all: "پخش همه",
    close: "بستن",
    create_btn: "ساختن",
    cancel_btn: "لغو",
    newpl_title: "پلیلیست جدید",
    newpl_placeholder: "نام پلیلیست",
    no_songs: "هنوز ترکی در این پلیلیست نیست.",
    added_to: "به پلیلیست اضافه شد",
    removed_from: "حذف شد",
    remove: "حذف",
    playlist_created: "پلیلیست ساخته شد",
    playlist_deleted: "پلیلیست حذف شد",
    delete_btn: "حذف",
    add_to: "افزودن به پلیلیست",
    default_playlist: "پلیلیست جدید",
    dl_song: "دانلود",
    dl_done: "دانلود شد",
    dl_ing: "در حال دانلود…",
    dl_err: "دانلود ناموفق بود",
    dl_all: "دانلود همه",
    dl_all_done: "همه دانلودها کامل شد",
    dl_some_failed: "دانلودها به پایان رسید: {ok} مورد ذخیره شد، {failed} مورد ناموفق بود",
    dl_unavailable: "این ترک برای پخش آفلاین قابل ذخیره نیست.",
    vpn_connected: "متصل",
    vpn_connecting: "در حال اتصال…",
    vpn_unreachable: "غیرقابل دسترس",
    sleep_timer: "تایمر خواب",
    timer_off: "خاموش",
    timer_end: "پایان ترک فعلی",
    timer_min: "{n} دقیقه",
    timer_set: "موسیقی تا {n} دقیقه دیگر متوقف میشود",
    timer_end_set: "موسیقی پس از این ترک متوقف میشود",
    timer_cleared: "تایمر خواب خاموش شد",
    music_stopped: "تایمر خواب — موسیقی متوقف شد",
    update_label: "بروزرسانی نرمافزار:",
    update_hint: "بررسی کنید که آیا نسخه جدیدتری در وبسایت موجود است.",
    check_update: "بررسی بروزرسانی",
    update_checking: "در حال بررسی…",
    update_available: "بروزرسانی موجود است",
    up_to_date: "شما آخرین نسخه ({v}) را دارید.",
    update_found: "نسخه {v} موجود است — در حال باز کردن صفحه دانلود…",
    update_failed: "بررسی بروزرسانی ممکن نشد. لطفاً دوباره تلاش کنید.",
    err_timeout: "درخواست بیش از حد طول کشید",
    err_unreachable: "دسترسی به سرویس موسیقی ممکن نیست",
    err_not_found: "پیدا نشد",
    err_write_failed: "ذخیره روی دیسک ممکن نشد",
    err_in_progress: "این دانلود هم‌اکنون در حال انجام است",
    err_cancelled: "عملیات لغو شد",
    err_invalid: "درخواست نامعتبر است"
  }
};
var LANG_VALUES = ["en", "fa"];
var LANG_NAMES = { en: "English", fa: "Persian (فارسی)" };

var THEME_VALUES = ["tesmar", "dark", "light", "purple", "pink", "black", "claude", "ocean", "forest"];
var THEME_NAMES = {
  tesmar: "Tesmar", dark: "Dark", light: "Light", purple: "Purple", pink: "Pink",
  black: "Black", claude: "Claude", ocean: "Ocean", forest: "Forest"
};
var THEME_SWATCH = {
  tesmar: "#e10a17", dark: "#6d7cff", light: "#5663ff", purple: "#b57cec", pink: "#ff7eb3",
  black: "#9ca3af", claude: "#d65a00", ocean: "#38bdf8", forest: "#4ade80"
};

function t(key, vars) {
  var table = own(UI_STRINGS, shell.lang) ? UI_STRINGS[shell.lang] : UI_STRINGS.en;
  var text = own(table, key) ? table[key] : key;
  if (vars) {
    Object.keys(vars).forEach(function (name) {
      text = text.split("{" + name + "}").join(String(vars[name]));
    });
  }
  return text;
}

function setText(id, text) {
  var el = $(id);
  if (el) el.textContent = text;
}

function setTitle(id, text) {
  var el = $(id);
  if (el) el.title = text;
}

function showToast(message) {
  var container = $("toast-container");
  if (!container) return;
  var toast = document.createElement("div");
  toast.className = "toast";
  toast.textContent = message === undefined || message === null ? "" : String(message);
  container.appendChild(toast);
  setTimeout(function () {
    if (toast.parentNode) toast.parentNode.removeChild(toast);
  }, 4000);
}

// The page behind a dialog turns inert (or back) at once, so that a focus moved in the same turn lands.
function openModal(id) {
  var el = $(id);
  if (el) el.classList.add("show");
  syncInert();
}

function closeModal(id) {
  var el = $(id);
  if (el) el.classList.remove("show");
  syncInert();
}

function isShown(el) {
  return !!el && el.style.display === "block";
}

function hideMenu(id) {
  var el = $(id);
  if (el) el.style.display = "none";
}
