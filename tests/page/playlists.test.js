// Playlists and downloads: card downloads, Download All with its progress, the add-to-playlist menu, the
// sidebar and dialog actions, and a downloaded track played through the host's relay.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { pageSuite } = require('./support/harness');
const { songs, song } = require('./support/songs');
const { gate } = require('./support/fakes');
const { EN, FA } = require('./support/strings');

const suite = pageSuite();

const readPlaylists = (app) => {
  try {
    return JSON.parse(fs.readFileSync(path.join(app.home, '.tesmarsongmanager_playlists.json'), 'utf8'));
  } catch {
    return null;
  }
};

const downloadedFiles = (app) => {
  try {
    return fs.readdirSync(path.join(app.appData, 'downloads')).filter((f) => f.endsWith('.mp3'));
  } catch {
    return [];
  }
};

const dlButton = (app, id) => app.eval((tid) => {
  const b = document.querySelector(`#music-grid .dl-btn[data-id="${CSS.escape(tid)}"]`);
  return b && { ing: b.classList.contains('ing'), done: b.classList.contains('done'), title: b.getAttribute('title'),
    spinner: !!b.querySelector('.dl-spin') };
}, id);

test('a card download: spinner, check mark, and a second click does nothing', async (t) => {
  const app = await suite.open(t, { catalog: songs(4) });
  assert.deepEqual(await dlButton(app, 'trk-1'), { ing: false, done: false, title: EN.dl_song, spinner: false });
  const hold = gate();
  app.store.replies['t1.mp3'] = { gate: hold };
  await (await app.cardButton(0, 'dl')).click();
  await app.waitUntil(() => app.store.audioRequests('t1.mp3').length === 1, { what: 'the host to fetch the file' });
  assert.deepEqual(await dlButton(app, 'trk-1'), { ing: true, done: false, title: EN.dl_ing, spinner: true });
  assert.equal(app.calls('mDownloadSong').length, 1);
  assert.equal(JSON.parse(app.calls('mDownloadSong')[0].args[1]).id, 'trk-1', 'the whole track is sent');
  await (await app.cardButton(0, 'dl')).click();
  assert.equal(app.calls('mDownloadSong').length, 1, 'no second download while one runs');
  hold.open();
  await app.waitForToast(EN.dl_done);
  assert.deepEqual(await dlButton(app, 'trk-1'), { ing: false, done: true, title: EN.dl_done, spinner: false });
  assert.deepEqual(downloadedFiles(app), ['Track 1_trk-1.mp3']);
  await (await app.cardButton(0, 'dl')).click();
  await app.flush();
  assert.equal(app.calls('mDownloadSong').length, 1, 'a downloaded song is not downloaded again');
  assert.equal(await app.eval(() => document.querySelector('#music-grid > :not(p)') !== null), true);
  assert.equal((await app.player()).id, null, 'the button click does not reach the card');
});

test('a card download that fails returns the button to the arrow', async (t) => {
  const app = await suite.open(t, { catalog: songs(2) });
  app.store.fail['t1.mp3'] = 404;
  await (await app.cardButton(0, 'dl')).click();
  // A 404 from the file store is worded by the page, not by the host's English text.
  await app.waitForToast(`${EN.dl_err}: ${EN.err_not_found}`);
  assert.deepEqual(await dlButton(app, 'trk-1'), { ing: false, done: false, title: EN.dl_song, spinner: false });
  delete app.store.fail['t1.mp3'];
  await (await app.cardButton(0, 'dl')).click();
  await app.waitForToast(EN.dl_done);
  assert.equal((await dlButton(app, 'trk-1')).done, true, 'the user can try again');
});

test('songs downloaded before the start show the check mark', async (t) => {
  const catalog = songs(3);
  const app = await suite.open(t, { catalog, downloaded: [catalog[1]] });
  // The downloaded ids may arrive after the boot search has drawn the cards; the page repaints them then.
  await app.waitUntil(async () => (await dlButton(app, 'trk-2')).done === true, { what: 'the check mark' });
  assert.equal((await dlButton(app, 'trk-1')).done, false);
});

test('Download All shows progress, then the final toast, then the badges', async (t) => {
  const catalog = songs(6);
  const list = [...catalog.slice(0, 5).map((s) => suite.trackOf(s)), suite.trackOf(song(6, { noFile: true }))];
  const app = await suite.open(t, { catalog, playlists: [{ id: 'pl-five', name: 'Five', songs: list }] });
  await app.page.locator('#playlist-list .playlist-item', { hasText: 'Five' }).click();
  await app.waitFor(() => document.querySelectorAll('#playlist-modal-body .pl-song-row').length === 6);
  const badges = () => app.eval(() => Array.from(document.querySelectorAll('#playlist-modal-body .ps-dl-badge'))
    .map((b) => getComputedStyle(b).display !== 'none' && getComputedStyle(b).visibility !== 'hidden'));
  assert.deepEqual(await badges(), [false, false, false, false, false, false]);
  const labelBefore = await app.eval(() => document.getElementById('dl-all-btn').textContent.trim());
  assert.equal(labelBefore, EN.dl_all);

  const hold = gate();
  app.store.replies['t3.mp3'] = { gate: hold };
  await app.page.click('#dl-all-btn');
  await app.waitUntil(() => app.store.audioRequests('t3.mp3').length === 1, { what: 'the third song' });
  const sent = JSON.parse(app.calls('mDownloadPlaylist')[0].args[1]);
  assert.deepEqual(sent.map((x) => x.id), ['trk-1', 'trk-2', 'trk-3', 'trk-4', 'trk-5'],
    'songs without an audio file are left out');
  await app.waitFor(() => /(^|\D)2\s*\/\s*5(\D|$)/.test(document.getElementById('dl-all-btn').textContent) ||
    Array.from(document.querySelectorAll('#dl-all-btn progress, #dl-all-btn [role=progressbar]'))
      .some((p) => Number(p.value || p.getAttribute('aria-valuenow')) === 2),
  { what: 'the progress of 2 out of 5 on the button' });
  assert.equal(await app.eval(() => document.getElementById('dl-all-btn').disabled), true);
  assert.equal((await app.toastLog()).includes(EN.dl_all_done), false, 'no final toast before the final report');

  hold.open();
  await app.waitForToast(EN.dl_all_done);
  await app.waitUntil(async () => (await badges()).join() === [true, true, true, true, true, false].join(),
    { what: 'the badges of the downloaded songs' });
  assert.equal(await app.eval(() => document.getElementById('dl-all-btn').disabled), false);
  assert.equal(await app.eval(() => document.getElementById('dl-all-label').textContent.trim()), EN.dl_all);
  assert.equal(downloadedFiles(app).length, 5);
});

test('Download All on a playlist without audio files sends nothing', async (t) => {
  const list = [suite.trackOf(song(1, { noFile: true })), suite.trackOf(song(2, { noFile: true }))];
  const app = await suite.open(t, { catalog: songs(2), playlists: [{ id: 'pl-x', name: 'Empty files', songs: list }] });
  await app.page.locator('#playlist-list .playlist-item', { hasText: 'Empty files' }).click();
  await app.waitFor(() => document.querySelectorAll('#playlist-modal-body .pl-song-row').length === 2);
  await app.page.click('#dl-all-btn');
  await app.waitForToast(EN.dl_unavailable);
  await app.flush();
  assert.equal(app.calls('mDownloadPlaylist').length, 0);
});

const menuItems = (app) => app.eval(() => Array.from(document.querySelectorAll('#add-pl-menu .apm-item'))
  .map((el) => el.textContent.trim()));
const menuShown = (app) => app.eval(() => getComputedStyle(document.getElementById('add-pl-menu')).display !== 'none');

test('the add-to-playlist menu adds the card\'s track and is placed by its button', async (t) => {
  const catalog = songs(12);
  const app = await suite.open(t, { catalog, playlists: [
    { id: 'pl-road', name: 'Road', songs: [] }, { id: 'pl-chill', name: 'Chill', songs: [] }] });
  const perRow = await app.eval(() => {
    const tops = Array.from(document.querySelectorAll('#music-grid > :not(p)')).map((c) => c.getBoundingClientRect().top);
    return tops.filter((y) => y === tops[0]).length;
  });
  // The add button grows under the pointer; without transitions its box is the same when the page places the
  // menu and when the test measures it, however slowly the machine draws.
  await app.page.addStyleTag({ content: '*, *::before, *::after { transition: none !important; }' });
  for (const index of [0, perRow - 1]) {
    const button = await app.cardButton(index, 'add');
    await button.click();
    assert.ok(await menuShown(app), `the menu opens for card ${index}`);
    assert.deepEqual(await menuItems(app), ['Road', 'Chill', EN.new_playlist]);
    const place = await app.eval(() => {
      const m = document.getElementById('add-pl-menu').getBoundingClientRect();
      return { left: m.left, top: m.top };
    });
    const b = await button.boundingBox();
    const wantLeft = b.x + 180 > 1380 ? 1380 - 190 : b.x;
    assert.ok(Math.abs(place.left - wantLeft) <= 1.5, `left ${place.left}, want ${wantLeft}`);
    assert.ok(Math.abs(place.top - (b.y + b.height + 4)) <= 1.5, `top ${place.top}`);
    await app.page.click('#brand-sub');
    assert.equal(await menuShown(app), false, 'a click elsewhere closes the menu');
  }

  await (await app.cardButton(2, 'add')).click();
  await app.page.locator('#add-pl-menu .apm-item', { hasText: 'Chill' }).click();
  await app.waitForToast(EN.added_to);
  assert.equal(await menuShown(app), false);
  const call = app.calls('mPlaylistAction').find((c) => c.args[0] === 'addSong');
  assert.equal(call.args[1], 'pl-chill');
  assert.equal(JSON.parse(call.args[2]).id, 'trk-3');
  assert.deepEqual(readPlaylists(app).map((p) => p.songs.map((s) => s.id)), [[], ['trk-3']]);
  assert.equal((await app.player()).id, null, 'the click does not reach the card');
});

test('the menu\'s new-playlist entry beside an existing "New Playlist" adds to the new one', async (t) => {
  const app = await suite.open(t, { catalog: songs(3), playlists: [{ id: 'pl-old', name: 'New Playlist', songs: [] }] });
  await (await app.cardButton(1, 'add')).click();
  await app.page.locator('#add-pl-menu .apm-new').click();
  await app.waitForToast(EN.added_to);
  const lists = readPlaylists(app);
  assert.equal(lists.length, 2);
  assert.deepEqual(lists.map((p) => p.name), ['New Playlist', 'New Playlist']);
  assert.deepEqual(lists[0].songs, [], 'the old playlist is untouched');
  assert.deepEqual(lists[1].songs.map((s) => s.id), ['trk-2']);
  const add = app.calls('mPlaylistAction').find((c) => c.args[0] === 'addSong');
  assert.equal(add.args[1], lists[1].id);
  await app.waitFor(() => document.querySelectorAll('#playlist-list .playlist-item').length === 2,
    { what: 'the sidebar to show both' });
});

// Cards are redrawn with every search, so the case arises when a click meets a card between a new answer and
// the redraw; the menu is opened here with the id of a track that the new results no longer hold.
test('the menu of a card whose track left the results does not open', async (t) => {
  const app = await suite.open(t, { catalog: songs(3), playlists: [{ id: 'pl-a', name: 'A', songs: [] }] });
  app.music.handler = (req) => (req.q === 'other' ? { songs: songs(2, { first: 40 }) } : undefined);
  await app.page.fill('#search-input', 'other');
  await app.page.press('#search-input', 'Enter');
  await app.waitFor(() => allTracks.length === 2 && String(allTracks[0].id) === 'trk-40');
  const opens = (id) => app.eval((tid) => {
    openAddToPlaylist(document.getElementById('search-btn'), tid);
    return getComputedStyle(document.getElementById('add-pl-menu')).display !== 'none';
  }, id);
  assert.equal(await opens('trk-1'), false, 'a track of the old results opens nothing');
  assert.equal(await opens('trk-40'), true, 'a track of the current results opens the menu');
});

test('deleting a playlist asks in its row, and removing a song shows its toast', async (t) => {
  const catalog = songs(3);
  const app = await suite.open(t, { catalog, playlists: [
    { id: 'pl-a', name: 'Alpha', songs: [suite.trackOf(catalog[0]), suite.trackOf(catalog[1])] },
    { id: 'pl-b', name: 'Beta', songs: [] }] });
  let dialogs = 0;
  app.page.on('dialog', (d) => { dialogs += 1; d.dismiss(); });

  await app.page.locator('#playlist-list .playlist-item', { hasText: 'Alpha' }).click();
  await app.waitFor(() => document.querySelectorAll('#playlist-modal-body .pl-song-row').length === 2);
  const row = app.page.locator('#playlist-modal-body .pl-song-row').first();
  await row.hover();
  await row.locator('.pl-song-del').click();
  await app.waitForToast(EN.removed_from);
  await app.waitFor(() => document.querySelectorAll('#playlist-modal-body .pl-song-row').length === 1);
  assert.equal((await app.player()).id, null, 'the remove click does not play the row');
  assert.deepEqual(readPlaylists(app)[0].songs.map((s) => s.id), ['trk-2']);
  await app.page.keyboard.press('Escape');

  const beta = app.page.locator('#playlist-list .playlist-item', { hasText: 'Beta' });
  await beta.locator('.pl-del').click();
  assert.deepEqual(await beta.locator('.pl-confirm button').allTextContents(), [EN.delete_btn, EN.cancel_btn]);
  assert.equal(await app.eval(() => document.activeElement.className), 'pl-del-no', 'the keyboard waits on Cancel');
  await beta.locator('.pl-del-no').click();
  assert.equal(await beta.locator('.pl-confirm').count(), 0, 'Cancel puts the trash back');
  await beta.locator('.pl-del').click();
  await app.page.keyboard.press('Escape');
  assert.equal(await beta.locator('.pl-confirm').count(), 0, 'Escape cancels as well');
  assert.equal(app.calls('mPlaylistAction').filter((c) => c.args[0] === 'delete').length, 0, 'nothing was deleted');
  assert.deepEqual(readPlaylists(app).map((p) => p.name), ['Alpha', 'Beta']);

  await beta.locator('.pl-del').click();
  await beta.locator('.pl-del-yes').click();
  await app.waitForToast(EN.playlist_deleted);
  await app.waitFor(() => document.querySelectorAll('#playlist-list .playlist-item').length === 1);
  assert.equal(await app.eval(() => document.getElementById('playlist-modal').classList.contains('show')), false,
    'neither click opens the playlist');
  assert.deepEqual(readPlaylists(app).map((p) => p.name), ['Alpha']);
  assert.equal(dialogs, 0, 'the question is asked in the row, not in a browser dialog');

  await app.deletePlaylistRow('Alpha');
  await app.waitFor(() => document.querySelectorAll('#playlist-list .playlist-item').length === 0);
  assert.equal(await app.eval(() => document.getElementById('playlist-list').textContent.trim()), EN.no_songs);
});

test('a delete whose call fails shows "Remove:" and the failure', async (t) => {
  const app = await suite.open(t, { catalog: songs(2), playlists: [{ id: 'pl-a', name: 'Alpha', songs: [] }],
    interceptors: [async (call, route) => {
      if (call.name !== 'mPlaylistAction' || call.args[0] !== 'delete') return false;
      await route.abort('connectionrefused');
      return true;
    }] });
  await app.deletePlaylistRow('Alpha');
  await app.waitUntil(async () => (await app.toastLog()).some((x) => x.startsWith(`${EN.remove}: `) && x.length > 8),
    { what: 'the failure toast' });
  assert.equal(await app.eval(() => document.querySelectorAll('#playlist-list .playlist-item').length), 1);
});

test('the new-playlist dialog names a blank playlist by default', async (t) => {
  const cases = [
    { lang: 'en', typed: '   ', want: EN.default_playlist, by: 'Enter' },
    { lang: 'fa', typed: '', want: FA.default_playlist, by: 'Create' },
    { lang: 'en', typed: '  Gym  ', want: 'Gym', by: 'Enter' },
  ];
  for (const c of cases) {
    await t.test(`${c.lang} ${JSON.stringify(c.typed)} by ${c.by}`, async (tt) => {
      const app = await suite.open(tt, { catalog: songs(2), settings: { theme: 'tesmar', language: c.lang } });
      await app.page.click('#new-playlist-btn');
      await app.waitFor(() => document.getElementById('newpl-modal').classList.contains('show'));
      assert.equal(await app.page.inputValue('#newpl-name'), c.lang === 'fa' ? FA.default_playlist : EN.default_playlist);
      await app.waitFor(() => document.activeElement && document.activeElement.id === 'newpl-name',
        { what: 'the field to take focus' });
      await app.page.fill('#newpl-name', c.typed);
      // Enter in the field submits the dialog as the Create button does.
      if (c.by === 'Enter') await app.page.press('#newpl-name', 'Enter');
      else await app.page.click('#newpl-create-btn');
      await app.waitFor(() => !document.getElementById('newpl-modal').classList.contains('show'));
      await app.waitFor((name) => Array.from(document.querySelectorAll('#playlist-list .playlist-item'))
        .some((el) => el.textContent.trim() === name), { arg: c.want, what: 'the new playlist in the sidebar' });
      assert.deepEqual(readPlaylists(app).map((p) => p.name), [c.want]);
    });
  }
});

test('a downloaded track plays through the relay and is marked downloaded', async (t) => {
  const catalog = songs(3);
  const app = await suite.open(t, { catalog });
  assert.equal((await dlButton(app, 'trk-2')).done, false);
  // Downloaded behind the page's back (as by an earlier run): the page learns it from the resolve.
  app.seedDownloads([catalog[1]]);
  const fetched = app.store.audioRequests('t2.mp3').length;
  await app.clickCard(1);
  await app.waitPlaying('trk-2');
  const a = await app.audio();
  assert.match(a.currentSrc, /^http:\/\/127\.0\.0\.1:\d+\/local\?id=trk-2$/, 'played from the relay');
  assert.notEqual(new URL(a.currentSrc).port, String(suite.store.port));
  const first = a.currentTime;
  await app.waitUntil(async () => (await app.audio()).currentTime > first + 0.5, { what: 'the position to advance' });
  assert.equal(app.store.audioRequests('t2.mp3').length, fetched, 'nothing fetched from the file store');
  await app.waitUntil(async () => (await dlButton(app, 'trk-2')).done, { what: 'the card to show the check mark' });
  assert.equal(await app.eval(() => (downloadedIDs instanceof Set ? downloadedIDs.has('trk-2')
    : !!downloadedIDs['trk-2'])), true);
});

test('the current track is marked in the grid and in the playlist dialog', async (t) => {
  const catalog = songs(30);
  const app = await suite.open(t, { catalog, playlists: [
    { id: 'pl-a', name: 'Alpha', songs: [suite.trackOf(catalog[2]), suite.trackOf(catalog[0])] }] });
  const marked = () => app.eval(() => Array.from(document.querySelectorAll('.music-card.current, .pl-song-row.current'))
    .map((el) => `${el.classList[0]} ${el.getAttribute('data-id')}`));
  const ring = (i) => app.eval((n) => getComputedStyle(document.querySelectorAll('#music-grid .music-card')[n]).borderTopColor, i);
  assert.deepEqual(await marked(), [], 'nothing is marked before a track starts');

  await app.clickCard(2);
  await app.waitPlaying('trk-3');
  assert.deepEqual(await marked(), ['music-card trk-3']);
  assert.notEqual(await ring(2), await ring(1), 'the current card is drawn apart from the others');
  await app.page.click('#pagination [data-page="2"]');
  assert.deepEqual(await marked(), [], 'page 2 does not hold it');
  await app.page.click('#pagination [data-page="1"]');
  assert.deepEqual(await marked(), ['music-card trk-3'], 'redrawn, its card is marked again');

  await app.page.locator('#playlist-list .playlist-item').first().click();
  await app.waitFor(() => document.querySelectorAll('#playlist-modal-body .pl-song-row').length === 2);
  assert.deepEqual(await marked(), ['music-card trk-3', 'pl-song-row trk-3']);
  await app.page.locator('#playlist-modal-body .pl-song-row').nth(1).click();
  await app.waitPlaying('trk-1');
  assert.deepEqual(await marked(), ['music-card trk-1', 'pl-song-row trk-1'], 'the mark moves with the track');
});
