// Untrusted text from the service and the stores: markup, quotes and ampersands shown literally wherever the
// page puts them, and a cover address that cannot break out of its style declaration.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { pageSuite } = require('./support/harness');
const { songs, song } = require('./support/songs');

const suite = pageSuite();

const TITLE = `<img src=x onerror="window.__pwned=1"> "Quoted" & 'single' </div><b>bold</b>`;
const ARTIST = `<script>window.__pwned=2</script> & "Co" <i>`;
const LIST = `<svg onload="window.__pwned=3"> Mix & "Q" 'A'`;

test('a hostile title, artist and playlist name are shown literally everywhere', async (t) => {
  const hostile = song(1, { metadata: { title: TITLE, artist: ARTIST } });
  const catalog = [hostile, ...songs(2, { first: 2 })];
  const app = await suite.open(t, { catalog, playlists: [{ id: 'pl-h', name: LIST, songs: [suite.trackOf(hostile)] }] });

  const card = await app.cardTexts();
  assert.equal(card[0].title, TITLE.trim(), 'card title');
  assert.equal(card[0].artist, ARTIST.trim(), 'card artist');
  // The playlists are drawn on their own answer, which may come after the cards; the row is read in the same
  // turn that finds it, so no redraw in between can take it away.
  const sidebar = await app.waitFor(() => {
    const row = document.querySelector('#playlist-list .playlist-item');
    return row && row.textContent.trim();
  }, { what: 'the playlist row in the sidebar' });
  assert.equal(sidebar, LIST.trim(), 'sidebar name');

  await app.clickCard(0);
  await app.waitPlaying('trk-1');
  const nowPlaying = await app.eval(() => ['hero-title', 'hero-artist', 'player-title', 'player-artist']
    .map((id) => document.getElementById(id).textContent));
  assert.deepEqual(nowPlaying, [TITLE, ARTIST, TITLE, ARTIST]);

  await app.page.locator('#playlist-list .playlist-item').first().click();
  await app.waitFor(() => document.querySelectorAll('#playlist-modal-body .pl-song-row').length === 1);
  const row = await app.eval(() => ({
    title: document.querySelector('#playlist-modal-body .ps-title').textContent.trim(),
    artist: document.querySelector('#playlist-modal-body .ps-artist').textContent.trim(),
    heading: document.getElementById('playlist-modal-title').textContent.trim(),
  }));
  assert.deepEqual(row, { title: TITLE.trim(), artist: ARTIST.trim(), heading: LIST.trim() });
  await app.page.keyboard.press('Escape');

  await (await app.cardButton(0, 'add')).click();
  const items = await app.eval(() => Array.from(document.querySelectorAll('#add-pl-menu .apm-item'))
    .map((el) => el.textContent.trim()));
  assert.equal(items[0], LIST.trim(), 'menu item');

  const injected = await app.eval(() => ({
    pwned: window.__pwned,
    stray: document.querySelectorAll('#music-grid b, #music-grid i, #music-grid script, #app img[src="x"], ' +
      '#playlist-list svg[onload], #add-pl-menu svg[onload], #playlist-modal-body b').length,
  }));
  assert.deepEqual(injected, { pwned: undefined, stray: 0 }, 'no markup of the texts reached the page');
  assert.deepEqual(app.pageErrors, []);
});

test('a cover address with quotes and parentheses stays inside its background image', async (t) => {
  const cover = () => `${suite.store.base}/covers/c5.svg?x=");background-color:rgb(1,2,3);--y:url("`;
  const catalog = [song(1, { metadata: { artwork: cover() } }), ...songs(2, { first: 2 })];
  const app = await suite.open(t, { catalog });
  await app.clickCard(0);
  await app.waitUntil(async () => (await app.player()).id === 'trk-1');
  const styles = await app.eval(() => ['hero-cover', 'player-cover'].map((id) => {
    const el = document.getElementById(id);
    return { inlineColor: el.style.backgroundColor, computed: getComputedStyle(el).backgroundColor,
      image: getComputedStyle(el).backgroundImage };
  }));
  for (const s of styles) {
    assert.equal(s.inlineColor, '', 'no declaration escaped from the address');
    assert.notEqual(s.computed, 'rgb(1, 2, 3)');
    assert.ok(s.image.includes('covers/c5.svg'), `the address stays the background image: ${s.image}`);
  }
  const img = await app.eval(() => document.querySelector('#music-grid img').getAttribute('src'));
  assert.equal(img, cover(), 'the card keeps the address whole');
  assert.deepEqual(app.pageErrors, []);
});

// The largest answer the client takes (4 MiB) can carry a title of megabytes with control characters in it:
// the page shows it short and clean, on one line, plays it as the current track and goes on to the next.
test('a title of megabytes with control characters arrives short and clean and the page plays on', async (t) => {
  const title = 'Long\u001b[31m\r\nName\u0000' + 'x'.repeat(2 * 1024 * 1024);
  const big = song(1, { metadata: { title, artist: 'Band\u0007\nTwo' } });
  const app = await suite.open(t, { catalog: [big, ...songs(2, { first: 2 })] });

  const card = await app.cardTexts();
  assert.equal(card[0].title, 'Long[31mName' + 'x'.repeat(512 - 'Long[31mName'.length) + '\u2026', 'card title');
  assert.equal(card[0].artist, 'BandTwo', 'card artist');

  await app.clickCard(0);
  await app.waitPlaying('trk-1');
  const shownNow = await app.eval(() => ['hero-title', 'player-title'].map((id) => document.getElementById(id).textContent));
  for (const text of shownNow) {
    assert.ok(text.length <= 513, `shown title of ${text.length} characters`);
    assert.doesNotMatch(text, /[\u0000-\u001f\u007f-\u009f]/, 'no control characters');
  }
  // The page still answers its controls while that track is the current one.
  await app.clickCard(1);
  await app.waitPlaying('trk-2');
  assert.deepEqual(app.pageErrors, []);
});
