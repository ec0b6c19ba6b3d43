// The page's texts as the user reads them, for the checks of the page tests.
'use strict';

const EN = {
  brand_sub: 'Stream & Enjoy',
  loading: 'Loading…',
  settings_btn: 'Settings',
  no_track: 'No track selected',
  hero_artist: 'Search and click a track to play',
  player_no: 'No track',
  searching: 'Searching…',
  search_error: "Couldn't load songs. Please check your connection and try again.",
  no_results: 'No tracks found.',
  resolving: 'Resolving audio...',
  resolve_failed: 'Could not play this track right now. Please try again in a moment.',
  prev_btn: 'Previous',
  next_btn: 'Next',
  repeat_off: 'Repeat: off',
  repeat_all: 'Repeat: all',
  repeat_one: 'Repeat: one',
  playing_related: 'Playing a related track',
  queue_empty: 'Nothing left to play',
  playlists_header: 'Playlists',
  new_playlist: 'New Playlist',
  no_songs: 'No songs in this playlist yet.',
  added_to: 'Added to playlist',
  removed_from: 'Removed',
  remove: 'Remove',
  playlist_created: 'Playlist created',
  playlist_deleted: 'Playlist deleted',
  add_to: 'Add to playlist',
  default_playlist: 'New Playlist',
  dl_song: 'Download',
  dl_done: 'Downloaded',
  dl_ing: 'Downloading…',
  dl_err: 'Download failed',
  dl_all: 'Download All',
  dl_all_done: 'All downloads complete',
  dl_unavailable: "This track can't be saved for offline play.",
  vpn_connected: 'Connected',
  vpn_connecting: 'Connecting…',
  vpn_unreachable: 'Not reachable',
  sleep_timer: 'Sleep timer',
  timer_off: 'Off',
  timer_end: 'End of current track',
  timer_end_set: 'Music will stop after this track',
  timer_cleared: 'Sleep timer turned off',
  music_stopped: 'Sleep timer — music stopped',
  update_checking: 'Checking…',
  update_failed: "Couldn't check for updates. Please try again.",
};

const FA = {
  brand_sub: 'گوش ده و لذت ببر',
  settings_btn: 'تنظیمات',
  theme_label: 'پوسته:',
  lang_label: 'زبان:',
  no_track: 'ترک انتخاب نشده',
  hero_artist: 'جستجو کرده و روی یک ترک کلیک کنید تا پخش شود',
  player_no: 'بدون ترک',
  playlists_header: 'پلیلیستها',
  new_playlist: 'پلیلیست جدید',
  default_playlist: 'پلیلیست جدید',
  vpn_connected: 'متصل',
  dl_all: 'دانلود همه',
};

// The 66 keys of the language table.
const KEYS = [
  'brand_sub', 'loading', 'settings_btn', 'settings_title', 'theme_label', 'lang_label', 'no_track', 'hero_artist',
  'player_no',
  'search_placeholder', 'search_btn', 'clear_btn', 'searching', 'search_error', 'no_results',
  'resolving', 'resolve_failed', 'prev_btn', 'next_btn', 'repeat_off', 'repeat_all', 'repeat_one', 'playing_related',
  'queue_empty',
  'playlists_header', 'new_playlist', 'play_all', 'close', 'create_btn', 'cancel_btn', 'newpl_title',
  'newpl_placeholder', 'no_songs', 'added_to', 'removed_from', 'remove', 'playlist_created', 'playlist_deleted',
  'add_to', 'default_playlist', 'dl_song', 'dl_done', 'dl_ing', 'dl_err', 'dl_all', 'dl_all_done', 'dl_unavailable',
  'vpn_connected', 'vpn_connecting', 'vpn_unreachable', 'sleep_timer', 'timer_off', 'timer_end', 'timer_min',
  'timer_set', 'timer_end_set', 'timer_cleared', 'music_stopped', 'update_label', 'update_hint', 'check_update',
  'update_checking', 'update_available', 'up_to_date', 'update_found', 'update_failed',
];

// Colours as getComputedStyle writes them.
const RGB = {
  tesmarPrimary: 'rgb(225, 10, 23)',
  oceanPrimary: 'rgb(56, 189, 248)',
  forestPrimary: 'rgb(74, 222, 128)',
  lightText: 'rgb(16, 24, 40)',
  grey: 'rgb(136, 136, 136)',
};

module.exports = { EN, FA, KEYS, RGB };
