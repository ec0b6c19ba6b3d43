// Screenshots of the player and the floating views at 1380 x 920, in English and Persian, saved under
// artifacts/page/ for a person to look at.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { pageSuite } = require('./support/harness');
const { songs, song } = require('./support/songs');

const suite = pageSuite();

for (const lang of ['en', 'fa']) {
  test(`screenshots of the player, playlist dialog and menus (${lang})`, async (t) => {
    const catalog = songs(50, { each: (i) => (i === 4 ? { noCover: true } : {}) });
    const mix = [catalog[0], catalog[1], catalog[3], catalog[6], song(60, { noFile: true })].map((s) => suite.trackOf(s));
    const app = await suite.open(t, {
      catalog,
      settings: { theme: 'tesmar', language: lang },
      playlists: [
        { id: 'pl-1', name: lang === 'fa' ? 'آهنگهای جاده' : 'Road trip', songs: mix },
        { id: 'pl-2', name: lang === 'fa' ? 'آرام' : 'Late night', songs: [] },
      ],
      downloaded: [catalog[1]],
    });
    const shot = (name) => app.screenshot(`${name}-${lang}`);
    await app.waitFor(() => Array.from(document.querySelectorAll('#music-grid img')).every((img) => img.complete));

    await app.clickCard(0);
    await app.waitPlaying('trk-1');
    await app.seek(12);
    await app.waitFor(() => document.getElementById('audio-player').currentTime > 12.2);
    await app.page.locator('#playlist-list .playlist-item').first().click();
    await app.waitFor(() => document.querySelectorAll('#playlist-modal-body .pl-song-row').length === 5);
    await app.waitFor(() => getComputedStyle(document.getElementById('dl-all-btn')).display !== 'none');
    await app.page.locator('#playlist-modal-body .pl-song-row').nth(2).hover();
    await shot('playing-playlist-dialog');
    await app.page.keyboard.press('Escape');

    await (await app.cardButton(7, 'add')).click();
    assert.equal(await app.eval(() => getComputedStyle(document.getElementById('add-pl-menu')).display !== 'none'), true);
    await shot('add-to-playlist-menu');
    await app.page.click('#brand-sub');

    await app.page.click('#timer-btn');
    await app.page.locator('#timer-menu .tm-item').nth(3).click();
    await app.page.click('#timer-btn');
    assert.equal(await app.eval(() => document.querySelectorAll('#timer-menu .tm-item.selected').length), 1);
    await shot('timer-menu');
  });
}
