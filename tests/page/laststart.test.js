// A start with music showing: the last results shown come back at once, marked as from last time, before the boot
// search answers; its answer replaces them, and a failed one leaves them in place with the reason.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { pageSuite } = require('./support/harness');
const { songs } = require('./support/songs');
const { gate } = require('./support/fakes');

const suite = pageSuite();

const note = (app) => app.eval(() => {
  const el = document.querySelector('#music-grid .last-note');
  return el ? el.textContent : null;
});

test('the last results show before the boot search answers, and its answer replaces them', async (t) => {
  const app = await suite.open(t, { catalog: songs(30) });
  assert.equal(await note(app), null, 'a first start has nothing from last time');
  assert.equal((await app.cards().count()), 24);

  // The next start's search waits; the first page of the last results shows meanwhile.
  const held = gate();
  app.music.handler = () => ({ gate: held, songs: songs(5, { first: 101 }) });
  const searches = app.music.searches().length;
  await app.page.reload();
  await app.waitFor(() => typeof __booted !== 'undefined' && __booted &&
    document.querySelectorAll('#music-grid .music-card').length === 24, { what: 'the last results' });
  assert.equal(await note(app), 'From last time: \u201ctop songs\u201d. Fresh results are on their way\u2026');
  assert.deepEqual((await app.cardTexts()).slice(0, 2).map((c) => c.title), ['Track 1', 'Track 2']);
  assert.equal(await app.indicator(), '1–24 / 24');
  await app.waitUntil(() => app.music.searches().length === searches + 1, { what: 'the boot search on its way' });
  assert.equal(await note(app), 'From last time: \u201ctop songs\u201d. Fresh results are on their way\u2026',
    'still from last time while the answer waits');
  // A card of last time plays as any card does.
  await app.clickCard(1);
  await app.waitPlaying('trk-2');

  held.open();
  await app.waitFor(() => document.querySelectorAll('#music-grid .music-card').length === 5, { what: 'the fresh results' });
  assert.equal(await note(app), null);
  assert.equal((await app.cardTexts())[0].title, 'Track 101');
  assert.equal(await app.eval('currentTrack.id'), 'trk-2', 'the music plays on');

  // The service is down at the next start: the last results (now the fresh ones) stay, saying why.
  app.music.handler = () => ({ status: 503 });
  app.music.probe = { status: 503 };
  await app.page.reload();
  await app.waitFor(() => {
    const el = document.querySelector('#music-grid .last-note');
    return el && el.classList.contains('offline');
  }, { what: 'the failure to be told over the kept results' });
  assert.equal(await note(app), 'The music service can\'t be reached. These results are from last time: \u201ctop songs\u201d.');
  assert.equal(await app.cards().count(), 5);
  assert.equal(await app.eval('searchErrored'), true);

  // Once the service is back (the monitor probes every 20 s), the status poll searches again, and the fresh
  // answer takes over.
  await app.pauseClock();
  app.music.handler = null;
  app.music.probe = null;
  app.music.catalog = songs(3, { first: 201 });
  const probesBefore = app.music.probes().length;
  await app.waitUntil(() => app.music.probes().length > probesBefore, { timeout: 30000, what: 'the next probe' });
  await app.runFor(5000);
  await app.waitFor(() => document.querySelectorAll('#music-grid .music-card').length === 3 &&
    !document.querySelector('#music-grid .last-note'), { what: 'the search after the service is back' });
  assert.equal((await app.cardTexts())[0].title, 'Track 201');
  assert.deepEqual(app.pageErrors, []);
});

test('a damaged store of last results is ignored', async (t) => {
  const app = await suite.open(t, { catalog: songs(3) });
  for (const text of ['{"query":"x","tracks":[{"title":"no id"}]}', '{"query":5,"tracks":[]}', 'not json']) {
    await app.page.evaluate((v) => window.addEventListener('pagehide', () => localStorage.setItem('tesmar.lastResults', v)), text);
    const held = gate();
    app.music.handler = () => ({ gate: held });
    await app.page.reload();
    await app.waitFor(() => typeof __booted !== 'undefined' && __booted);
    assert.equal(await app.gridMessage(), 'Searching…', text);
    held.open();
    await app.waitSearchSettled();
    assert.equal(await app.cards().count(), 3);
  }
  assert.deepEqual(app.pageErrors, []);
});
