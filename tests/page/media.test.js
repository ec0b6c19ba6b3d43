// The player at home on the desktop: keyboard shortcuts (and none while typing), the reports the host gets for
// its media controls (once per change, never per time update), commands from the host, and the return of the
// last queue, track and position after a reload, with a damaged stored state dropped in silence.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { pageSuite } = require('./support/harness');
const { songs } = require('./support/songs');

const suite = pageSuite();

// The reports the host printed, parsed, in order.
function reports(app) {
  return app.devhost.lines.filter((l) => l.startsWith('media-state: ')).map((l) => JSON.parse(l.slice(13)));
}

async function sendCommand(app, command) {
  const res = await fetch(`${app.devhost.origin}/media`, {
    method: 'POST', body: JSON.stringify(command),
    headers: { Authorization: `Bearer ${app.devhost.token}`, 'Content-Type': 'application/json' },
  });
  assert.equal(res.status, 200, await res.text());
}

async function play(app, index, id) {
  await app.clickCard(index);
  await app.waitPlaying(id);
}

const paused = (app) => app.eval('document.getElementById("audio-player").paused');
const position = (app) => app.eval('document.getElementById("audio-player").currentTime');
const volumeValue = (app) => app.eval('Number(document.getElementById("volume-slider").value)');
const muted = (app) => app.eval('document.getElementById("audio-player").muted');

test('keyboard shortcuts work the player, and none of them while typing in the search box', async (t) => {
  const app = await suite.open(t, { catalog: songs(5) });
  await play(app, 1, 'trk-2');
  await app.page.locator('#hero').click();

  await app.page.keyboard.press('Space');
  await app.waitUntil(() => paused(app), { what: 'Space to pause' });
  await app.page.keyboard.press('Space');
  await app.waitUntil(async () => !(await paused(app)), { what: 'Space to play again' });

  await app.seek(10);
  await app.page.keyboard.press('ArrowRight');
  await app.waitUntil(async () => (await position(app)) >= 14.9, { what: 'Right to seek 5 s on' });
  await app.page.keyboard.press('ArrowLeft');
  await app.waitUntil(async () => { const p = await position(app); return p >= 9.9 && p < 14; },
    { what: 'Left to seek 5 s back' });

  await app.page.keyboard.press('ArrowDown');
  assert.equal(await volumeValue(app), 55);
  assert.equal(await app.eval('document.getElementById("audio-player").volume'), 0.55);
  await app.page.keyboard.press('ArrowUp');
  await app.page.keyboard.press('ArrowUp');
  assert.equal(await volumeValue(app), 65);
  await app.page.keyboard.press('m');
  assert.equal(await muted(app), true);
  await app.waitFor(() => document.getElementById('volume-slider').getAttribute('aria-valuetext') === 'Muted');
  await app.page.keyboard.press('M');
  assert.equal(await muted(app), false);

  await app.page.keyboard.press('Shift+ArrowRight');
  await app.waitPlaying('trk-3');
  await app.page.keyboard.press('Control+ArrowRight');
  await app.waitPlaying('trk-4');
  await app.page.keyboard.press('Control+ArrowLeft');
  await app.waitPlaying('trk-3');
  await app.page.keyboard.press('Shift+ArrowLeft');
  await app.waitPlaying('trk-2');

  // While typing, every key goes into the box and the player stays as it is.
  for (const combo of ['/', 'Control+f']) {
    await app.page.locator('#hero').click();
    await app.page.keyboard.press(combo);
    assert.equal(await app.eval('document.activeElement.id'), 'search-input', combo);
  }
  const before = { pos: await position(app), vol: await volumeValue(app), id: (await app.player()).id };
  await app.page.keyboard.type(' m/');
  for (const key of ['Space', 'ArrowUp', 'ArrowDown', 'ArrowLeft', 'Shift+ArrowRight', 'Control+ArrowRight', 'm']) {
    await app.page.keyboard.press(key);
  }
  assert.equal(await paused(app), false);
  assert.equal(await muted(app), false);
  assert.equal(await volumeValue(app), before.vol);
  assert.equal((await app.player()).id, before.id);
  assert.ok(Math.abs((await position(app)) - before.pos) < 3, 'no seek while typing');
  assert.match(await app.eval('document.getElementById("search-input").value'), /^ m\/ ?m?/);

  // The keyboard's media keys, when the window has the focus.
  await app.page.locator('#hero').click();
  await app.page.keyboard.press('MediaTrackNext');
  await app.waitPlaying('trk-3');
  await app.page.keyboard.press('MediaPlayPause');
  await app.waitUntil(() => paused(app), { what: 'the play/pause key to pause' });

  // Enter in the New Playlist dialog creates the playlist; Enter on a card (what acts in it) plays it.
  await app.page.click('#new-playlist-btn');
  await app.waitFor(() => document.activeElement && document.activeElement.id === 'newpl-name');
  await app.page.keyboard.type('Keys');
  await app.page.keyboard.press('Enter');
  await app.waitFor(() => playlists.some((p) => p.name === 'Keys'));
  assert.equal(await app.eval('document.getElementById("newpl-modal").classList.contains("show")'), false);
  await app.page.locator('.music-card [role=button]').nth(4).focus();
  await app.page.keyboard.press('Enter');
  await app.waitPlaying('trk-5');
});

test('the host hears of each change of the player once, and nothing per time update', async (t) => {
  const app = await suite.open(t, { catalog: songs(3) });
  await play(app, 0, 'trk-1');
  const last = () => reports(app).at(-1);
  await app.waitUntil(() => last() && last().track === 'trk-1' && last().playing, { what: 'a playing report' });
  assert.equal(last().title, 'Track 1');
  assert.equal(last().canNext, true);
  // The element's own length, to the microsecond, not rounded to whole seconds.
  await app.waitUntil(async () => last().duration === (await app.audio()).duration, { what: 'the exact length' });
  assert.ok(last().duration > 39 && last().duration < 41, `duration ${last().duration}`);
  assert.notEqual(last().duration, Math.round(last().duration), 'the fixture\'s length has a fraction');

  // Two seconds of music are some eight time updates; none of them is reported.
  const settled = reports(app).length;
  const from = await position(app);
  await app.waitUntil(async () => (await position(app)) > from + 2, { what: 'two seconds of music' });
  assert.deepEqual(reports(app).slice(settled), [], 'no report while nothing but the position changes');

  const steps = [
    { act: () => app.page.click('#play-pause-btn'), want: (r) => r.playing === false },
    { act: () => app.seek(20), want: (r) => r.seeked === true && r.position >= 19.9 },
    { act: () => app.page.click('#repeat-btn'), want: (r) => r.repeat === 1 },
    { act: () => app.page.fill('#volume-slider', '30'), want: (r) => Math.abs(r.volume - 0.3) < 1e-9 },
  ];
  for (const [i, step] of steps.entries()) {
    const count = reports(app).length;
    await step.act();
    await app.waitUntil(() => reports(app).length > count && step.want(last()), { what: `the report of step ${i}` });
    // The next step's report can come only after it; one report per change.
    assert.equal(reports(app).length, count + 1, `step ${i}: ${JSON.stringify(reports(app).slice(count - 1))}`);
  }
  // Consecutive reports always differ in something besides the position, or mark a jump.
  const all = reports(app);
  for (let i = 1; i < all.length; i++) {
    const strip = (r) => JSON.stringify({ ...r, position: 0, seeked: false });
    assert.ok(all[i].seeked || strip(all[i]) !== strip(all[i - 1]), `report ${i} repeats ${JSON.stringify(all[i])}`);
  }
});

test('commands from the host run the player as its buttons do', async (t) => {
  const app = await suite.open(t, { catalog: songs(4) });
  await play(app, 1, 'trk-2');

  await sendCommand(app, { cmd: 'pause' });
  await app.waitUntil(() => paused(app), { what: 'pause' });
  await sendCommand(app, { cmd: 'pause' });
  await sendCommand(app, { cmd: 'play' });
  await app.waitUntil(async () => !(await paused(app)), { what: 'play' });
  await sendCommand(app, { cmd: 'playpause' });
  await app.waitUntil(() => paused(app), { what: 'play/pause' });
  await sendCommand(app, { cmd: 'playpause' });

  await sendCommand(app, { cmd: 'next' });
  await app.waitPlaying('trk-3');
  await sendCommand(app, { cmd: 'previous' });
  await app.waitPlaying('trk-2');

  await sendCommand(app, { cmd: 'position', position: 10 });
  await app.waitUntil(async () => { const p = await position(app); return p >= 10 && p < 12; }, { what: 'position 10' });
  await sendCommand(app, { cmd: 'seek', offset: 5 });
  await app.waitUntil(async () => (await position(app)) >= 15, { what: 'seek +5' });

  await sendCommand(app, { cmd: 'volume', value: 0.3 });
  await app.waitUntil(async () => (await volumeValue(app)) === 30, { what: 'volume 0.3' });
  assert.equal(await app.eval('document.getElementById("audio-player").volume'), 0.3);

  await sendCommand(app, { cmd: 'loop', value: 2 });
  await app.waitUntil(async () => (await app.eval('repeatMode')) === 2, { what: 'loop Track' });
  assert.equal(await app.eval('document.getElementById("repeat-btn").title'), 'Repeat: one');

  await sendCommand(app, { cmd: 'stop' });
  await app.waitUntil(async () => (await paused(app)) && (await position(app)) === 0, { what: 'stop' });
  assert.equal((await app.player()).id, 'trk-2', 'stop keeps the track current');
  const last = () => reports(app).at(-1);
  await app.waitUntil(() => last().stopped === true && last().playing === false, { what: 'a stopped report' });
  // Play after a stop is playing again, and no longer stopped; a pause is no stop.
  await sendCommand(app, { cmd: 'play' });
  await app.waitUntil(() => last().playing === true && last().stopped === false, { what: 'playing after the stop' });
  await sendCommand(app, { cmd: 'pause' });
  await app.waitUntil(() => last().playing === false, { what: 'the pause' });
  assert.equal(last().stopped, false, 'paused, not stopped');
  assert.deepEqual(app.pageErrors, []);
});

test('the end of a playlist reports a stop; a track that moves on to the next one does not', async (t) => {
  const catalog = songs(3);
  const app = await suite.open(t, { catalog,
    playlists: [{ id: 'pl-end', name: 'Ends', songs: [suite.trackOf(catalog[0]), suite.trackOf(catalog[1])] }] });
  const last = () => reports(app).at(-1);
  await app.page.click('.playlist-item');
  await app.page.locator('.pl-song-row').first().click();
  await app.waitPlaying('trk-1');
  await app.seek((await app.audio()).duration - 0.5);
  await app.waitPlaying('trk-2', { timeout: 20000 });
  await app.waitUntil(() => last() && last().track === 'trk-2' && last().playing, { what: 'trk-2 playing' });
  assert.deepEqual(reports(app).filter((r) => r.stopped), [], 'moving on within the playlist is no stop');
  await app.seek((await app.audio()).duration - 0.5);
  await app.waitUntil(() => app.audio().then((a) => a.ended), { timeout: 20000, what: 'the playlist to end' });
  await app.waitUntil(() => last().stopped === true, { what: 'a stopped report at the end' });
  assert.equal(last().track, 'trk-2');
  assert.equal(last().playing, false);
});

test('after a reload the last track waits paused at its position, and Play continues from there', async (t) => {
  const app = await suite.open(t, { catalog: songs(5) });
  await play(app, 2, 'trk-3');
  await app.page.fill('#volume-slider', '40');
  await app.page.click('#repeat-btn');
  await app.page.click('#play-pause-btn');
  await app.waitUntil(() => paused(app), { what: 'pause' });
  await app.seek(12);
  await app.waitUntil(async () => (await position(app)) === 12, { what: 'the seek while paused' });

  const resolves = app.calls('mResolve').length;
  await app.page.reload();
  await app.waitBooted();
  await app.waitFor(() => currentTrack && currentTrack.id === 'trk-3');
  const shown = await app.eval(`({
    title: document.getElementById('player-title').textContent,
    hero: document.getElementById('hero-title').textContent,
    time: document.getElementById('current-time').textContent,
    src: document.getElementById('audio-player').getAttribute('src'),
    volume: Number(document.getElementById('volume-slider').value),
    index: queueIndex, length: playQueue.length, repeat: repeatMode })`);
  assert.deepEqual(shown, { title: 'Track 3', hero: 'Track 3', time: '0:12', src: null, volume: 40, index: 2,
    length: 5, repeat: 1 });
  assert.equal(app.calls('mResolve').length, resolves, 'nothing resolved before Play');
  await app.waitUntil(() => { const r = reports(app).at(-1); return r && r.track === 'trk-3' && !r.playing && r.position >= 11.9; },
    { what: 'the desktop told of the paused track' });

  const before = reports(app).length;
  await app.page.click('#play-pause-btn');
  await app.waitPlaying('trk-3');
  assert.ok((await position(app)) >= 12, `continues from 12 s, not ${await position(app)}`);
  // The desktop never sees the first moments of the new source before the jump back to 12 s.
  await app.waitUntil(() => reports(app).slice(before).some((r) => r.playing), { what: 'a playing report' });
  const early = reports(app).slice(before).filter((r) => r.track === 'trk-3' && r.position < 11.9);
  assert.deepEqual(early, [], 'no report of a position before 12 s');
  await app.page.click('#next-btn');
  await app.waitPlaying('trk-4');
});

test('a damaged stored state is dropped without a word', async (t) => {
  const damaged = [
    '{"version":1,"volume":40',
    '"just text"',
    '{"version":1,"volume":"40","muted":false,"repeat":0}',
    '{"version":1,"volume":40,"muted":false,"repeat":7}',
    '{"version":1,"volume":40,"muted":false,"repeat":0,"queue":[{"id":"trk-1"}],"index":3,"source":"search","position":1}',
    '{"version":1,"volume":40,"muted":false,"repeat":0,"queue":[{"title":"no id"}],"index":0,"source":"search","position":1}',
  ];
  const app = await suite.open(t, { catalog: songs(3) });
  for (const text of damaged) {
    await t.test(text, async () => {
      // Written as the page goes, after its own last save.
      await app.page.evaluate((v) => window.addEventListener('pagehide', () => localStorage.setItem('tesmar.player', v)), text);
      await app.page.reload();
      await app.waitBooted();
      await app.waitSearchSettled();
      assert.equal(await app.eval('currentTrack'), null);
      assert.equal(await volumeValue(app), 60);
      assert.equal(await app.eval('repeatMode'), 0);
      const kept = await app.eval('localStorage.getItem("tesmar.player")');
      assert.notEqual(kept, text, 'the damaged state is not kept');
      assert.equal(kept === null ? undefined : JSON.parse(kept).queue, undefined);
      assert.deepEqual(await app.toastLog(), [], 'no message');
      assert.deepEqual(app.pageErrors, []);
    });
  }
});
