// The player: Previous and Next, repeat, the end of a queue, related autoplay, resolve retries, late answers,
// the look-ahead resolve, media errors, formatTime and the transport controls. Tracks are real MP3 files
// of 40 s from the fake file store, played by Chromium's audio element.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { pageSuite } = require('./support/harness');
const { songs, song } = require('./support/songs');
const { gate } = require('./support/fakes');
const { EN } = require('./support/strings');

const suite = pageSuite();

async function play(app, index, id) {
  await app.clickCard(index);
  await app.waitPlaying(id);
}

async function setRepeat(app, mode) {
  while ((await app.eval('repeatMode')) !== mode) await app.page.click('#repeat-btn');
}

// Seeks close to the end and waits for the natural end of the track.
async function runToEnd(app) {
  const ended = (await app.mediaLog('ended')).length;
  const a = await app.audio();
  await app.seek(a.duration - 0.5);
  await app.waitUntil(async () => (await app.mediaLog('ended')).length > ended, { what: 'the end of the track' });
  await app.flush();
}

const resolvesOf = (app, id) => app.calls('mResolve').filter((c) => c.args[1] === id);

test('Previous 2.5 s into a track plays the one before; 3.5 s in it restarts the track', async (t) => {
  // At 2.5 s the track is paused first, so that its position cannot pass 3 s before the click lands.
  const cases = [
    { at: 2.5, pause: true, want: 'trk-1', index: 0, newResolve: true },
    { at: 3.5, pause: false, want: 'trk-2', index: 1, newResolve: false },
    { at: 3.5, pause: true, want: 'trk-2', index: 1, newResolve: false },
  ];
  for (const c of cases) {
    await t.test(`${c.at} s${c.pause ? ', paused' : ''}`, async (tt) => {
      const app = await suite.open(tt, { catalog: songs(5) });
      await play(app, 1, 'trk-2');
      if (c.pause) {
        await app.page.click('#play-pause-btn');
        await app.waitFor(() => document.getElementById('audio-player').paused);
      }
      await app.seek(c.at);
      await app.waitFor((at) => document.getElementById('audio-player').currentTime >= at, { arg: c.at });
      const resolves = app.calls('mResolve').length;
      await app.page.click('#prev-btn');
      await app.flush();
      if (c.newResolve) {
        await app.waitPlaying(c.want);
      } else {
        const a = await app.audio();
        assert.ok(a.currentTime < 1, `restarted from 0 (${a.currentTime})`);
        assert.equal(a.paused, c.pause, 'a paused track stays paused');
        if (c.pause) assert.equal(a.currentTime, 0);
      }
      const p = await app.player();
      assert.deepEqual([p.id, p.queueIndex], [c.want, c.index]);
      assert.equal(app.calls('mResolve').length, resolves + (c.newResolve ? 1 : 0));
    });
  }
});

test('Previous on the first track restarts it, also with repeat all', async (t) => {
  const app = await suite.open(t, { catalog: songs(3) });
  await play(app, 0, 'trk-1');
  await setRepeat(app, 1);
  await app.seek(2);
  await app.waitFor(() => document.getElementById('audio-player').currentTime >= 2);
  const resolves = app.calls('mResolve').length;
  await app.page.click('#prev-btn');
  await app.flush();
  const p = await app.player();
  assert.deepEqual([p.id, p.queueIndex], ['trk-1', 0], 'Previous never wraps to the end');
  assert.ok((await app.audio()).currentTime < 1);
  assert.equal(app.calls('mResolve').length, resolves);
});

test('Next on the last track plays the first one, whatever the repeat mode', async (t) => {
  for (const mode of [0, 1, 2]) {
    await t.test(`repeat mode ${mode}`, async (tt) => {
      const app = await suite.open(tt, { catalog: songs(3) });
      await play(app, 2, 'trk-3');
      await setRepeat(app, mode);
      await app.page.click('#next-btn');
      await app.waitPlaying('trk-1');
      const p = await app.player();
      assert.deepEqual([p.queueIndex, p.queueLength, p.queueSource], [0, 3, 'search']);
    });
  }
});

test('repeat one at the natural end replays from 0 without resolve or toast; Next still moves on', async (t) => {
  const app = await suite.open(t, { catalog: songs(3) });
  await play(app, 0, 'trk-1');
  await setRepeat(app, 2);
  const resolves = app.calls('mResolve').length;
  const toasts = (await app.toastLog()).length;
  await runToEnd(app);
  await app.waitFor(() => {
    const a = document.getElementById('audio-player');
    return !a.paused && a.currentTime > 0.1 && a.currentTime < 10;
  }, { what: 'the replay from the start' });
  assert.equal(app.calls('mResolve').length, resolves, 'no resolve');
  assert.deepEqual((await app.toastLog()).slice(toasts), [], 'no toast');
  assert.equal((await app.audio()).loop, false, 'the audio element never loops by itself');
  await app.page.click('#next-btn');
  await app.waitPlaying('trk-2');
});

test('repeat all on a one-track queue starts the track again through a full start', async (t) => {
  const app = await suite.open(t, { catalog: songs(1) });
  await play(app, 0, 'trk-1');
  await setRepeat(app, 1);
  const resolves = resolvesOf(app, 'trk-1').length;
  const toasts = (await app.toastLog()).length;
  const emptied = (await app.mediaLog('emptied')).length;
  await runToEnd(app);
  // Two resolves: the look-ahead one for the next entry (the same track, entry 0) and the new start's own.
  await app.waitUntil(() => resolvesOf(app, 'trk-1').length === resolves + 2, { what: 'the new resolve' });
  await app.waitPlaying('trk-1');
  assert.ok((await app.toastLog()).slice(toasts).includes(EN.resolving), 'the start shows its toast');
  assert.ok((await app.mediaLog('emptied')).length > emptied, 'the old source was dropped for the new start');
  assert.equal((await app.player()).queueIndex, 0);
});

test('the last song of a playlist ends in silence, without a toast', async (t) => {
  const catalog = songs(4);
  const playlist = { id: 'pl-road', name: 'Road', songs: [suite.trackOf(catalog[0]), suite.trackOf(catalog[1])] };
  const app = await suite.open(t, { catalog, playlists: [playlist] });
  await app.page.locator('#playlist-list .playlist-item', { hasText: 'Road' }).click();
  await app.waitFor(() => document.querySelectorAll('#playlist-modal-body .pl-song-row').length === 2);
  await app.page.locator('#playlist-modal-body .pl-song-row').nth(1).click();
  await app.waitPlaying('trk-2');
  const p = await app.player();
  assert.deepEqual([p.queueIndex, p.queueLength, p.queueSource], [1, 2, 'pl-road']);
  assert.equal(await app.eval(() => document.getElementById('playlist-modal').classList.contains('show')), false,
    'the dialog closes');
  const resolves = app.calls('mResolve').length;
  const toasts = (await app.toastLog()).length;
  await runToEnd(app);
  await app.flush();
  assert.equal(app.calls('mResolve').length, resolves, 'nothing more plays');
  assert.equal(app.calls('mRelated').length, 0, 'a playlist never plays on with related tracks');
  assert.deepEqual((await app.toastLog()).slice(toasts), []);
  assert.equal((await app.player()).id, 'trk-2', 'the player stays on the finished track');

  await app.page.click('#play-pause-btn');
  await app.waitFor(() => !document.getElementById('audio-player').paused, { what: 'Play after the end' });
  assert.ok((await app.audio()).currentTime < 5, 'Play starts the finished track from its beginning');
});

test('the last search result plays on with a related track among the first eight candidates', async (t) => {
  const cases = [
    { random: 0, want: 'trk-101', index: 0 },
    { random: 0.999, want: 'trk-108', index: 7 },
  ];
  for (const c of cases) {
    await t.test(`random ${c.random}`, async (tt) => {
      const catalog = songs(3);
      const related = [
        catalog[2],                                           // the base itself
        song(900, { metadata: { title: 'TRACK 3' } }),        // the base's title in other letters
        ...songs(20, { first: 101 }),
      ];
      const app = await suite.open(tt, { catalog });
      app.music.handler = (req) => (req.limit === 25 ? { songs: related } : undefined);
      await play(app, 2, 'trk-3');
      await app.eval((r) => { Math.random = () => r; }, c.random);
      const toasts = (await app.toastLog()).length;
      await runToEnd(app);
      await app.waitPlaying(c.want);
      const rel = app.calls('mRelated');
      assert.equal(rel.length, 1);
      assert.deepEqual(rel[0].args.slice(1), ['Track 3', 'Artist 3']);
      assert.equal(app.music.searches().at(-1).q, 'Artist 3');
      assert.ok((await app.toastLog()).slice(toasts).includes(EN.playing_related));
      let p = await app.player();
      assert.deepEqual([p.queueIndex, p.queueLength, p.queueSource], [c.index, 20, 'search']);
      await app.page.click('#next-btn');
      await app.waitPlaying(`trk-${102 + c.index}`);
      p = await app.player();
      assert.equal(p.queueIndex, c.index + 1, 'Next walks the related list');
    });
  }
});

test('"Nothing left to play" when the related lookup gives no candidate', async (t) => {
  const cases = [
    { name: 'every track is the base', reply: () => ({ songs: [song(3), song(77, { metadata: { title: 'track 3' } })] }) },
    { name: 'the lookup fails', reply: () => ({ status: 503 }) },
    { name: 'no tracks at all', reply: () => ({ songs: [] }) },
  ];
  for (const c of cases) {
    await t.test(c.name, async (tt) => {
      const app = await suite.open(tt, { catalog: songs(3) });
      app.music.handler = (req) => (req.limit === 25 ? c.reply() : undefined);
      await play(app, 2, 'trk-3');
      const resolves = app.calls('mResolve').length;
      await runToEnd(app);
      await app.waitForToast(EN.queue_empty);
      await app.flush();
      assert.equal(app.calls('mResolve').length, resolves, 'nothing plays');
      assert.equal((await app.player()).id, 'trk-3');
    });
  }
});

test('a related answer that comes after another track was started is dropped', async (t) => {
  const app = await suite.open(t, { catalog: songs(3) });
  const hold = gate();
  app.music.handler = (req) => (req.limit === 25 ? { gate: hold, songs: songs(5, { first: 101 }) } : undefined);
  await play(app, 2, 'trk-3');
  await runToEnd(app);
  await app.waitUntil(() => app.calls('mRelated').length === 1, { what: 'the related lookup' });
  await app.clickCard(0);
  await app.waitPlaying('trk-1');
  const toasts = (await app.toastLog()).length;
  hold.open();
  await app.waitSettled(app.calls('mRelated')[0]);
  await app.flush();
  assert.equal((await app.player()).id, 'trk-1');
  assert.equal(app.calls('mResolve').filter((c) => /^trk-10\d$/.test(c.args[1])).length, 0);
  assert.deepEqual((await app.toastLog()).slice(toasts), [], 'dropped without a toast');
});

test('three failed resolves, 1.2 s apart, end in one toast', async (t) => {
  const catalog = [song(1, { noFile: true }), ...songs(2, { first: 2 })];
  const app = await suite.open(t, { catalog });
  app.music.handler = (req) => (req.limit === 5 ? { status: 503 } : undefined);
  await app.pauseClock();
  await app.clickCard(0);
  for (let attempt = 1; attempt <= 3; attempt++) {
    await app.waitUntil(() => resolvesOf(app, 'trk-1').length === attempt, { what: `attempt ${attempt}` });
    await app.waitSettled(resolvesOf(app, 'trk-1')[attempt - 1]);
    if (attempt === 3) break;
    await app.runFor(1100);
    await app.flush();
    assert.equal(resolvesOf(app, 'trk-1').length, attempt, `no retry before 1.2 s (attempt ${attempt})`);
    await app.runFor(150);
  }
  assert.deepEqual(app.music.searches().filter((r) => r.limit === 5).map((r) => r.q),
    ['Track 1 Artist 1', 'Track 1 Artist 1', 'Track 1 Artist 1']);
  // The service answered 503, so the page words it as unreachable beside its own text.
  const gaveUp = `${EN.resolve_failed} (${EN.err_unreachable})`;
  await app.waitForToast(gaveUp);
  await app.runFor(5000);
  await app.flush();
  assert.equal(resolvesOf(app, 'trk-1').length, 3, 'at most three attempts');
  assert.equal((await app.toastLog()).filter((x) => x === gaveUp).length, 1);
  const p = await app.player();
  assert.equal(p.id, 'trk-1', 'the track stays current');
  assert.equal(await app.eval(() => document.getElementById('hero-title').textContent.trim()), 'Track 1');
  await app.page.locator('#progress-bg').click();
  assert.equal((await app.audio()).currentTime, 0, 'a click on the bar without a length changes nothing');
  await app.page.click('#next-btn');
  await app.resumeClock();
  await app.waitPlaying('trk-2');
});

test('a track started while another is still resolving: the late answer and its retries are dropped', async (t) => {
  const cases = [
    { name: 'late playable answer', late: { songs: [song(1)] } },
    { name: 'late failure', late: { status: 503 } },
  ];
  for (const c of cases) {
    await t.test(c.name, async (tt) => {
      const catalog = [song(1, { noFile: true }), ...songs(2, { first: 2 })];
      const app = await suite.open(tt, { catalog });
      const hold = gate();
      app.music.handler = (req) => (req.limit === 5 ? { gate: hold, ...c.late } : undefined);
      await app.clickCard(0);
      await app.waitUntil(() => app.music.searches().some((r) => r.limit === 5), { what: 'the resolve search' });
      await app.clickCard(1);
      await app.waitPlaying('trk-2');
      await app.pauseClock();
      hold.open();
      await app.waitSettled(resolvesOf(app, 'trk-1')[0]);
      await app.runFor(1500);
      await app.flush();
      assert.equal((await app.player()).id, 'trk-2');
      assert.match((await app.audio()).currentSrc, /\/t2\.mp3$/, 'B keeps playing');
      assert.equal(resolvesOf(app, 'trk-1').length, 1, 'no retry for A');
      assert.equal((await app.toastLog()).includes(EN.resolve_failed), false);
    });
  }
});

test('the look-ahead resolve goes out once, 10 s before the end', async (t) => {
  const cases = [
    { name: 'the next entry', card: 0, repeat: 0, want: 'trk-2' },
    { name: 'repeat all on the last entry: the first', card: 2, repeat: 1, want: 'trk-1' },
    { name: 'repeat one: none', card: 0, repeat: 2, want: null },
    { name: 'last entry, repeat off: none', card: 2, repeat: 0, want: null },
  ];
  for (const c of cases) {
    await t.test(c.name, async (tt) => {
      const app = await suite.open(tt, { catalog: songs(3) });
      await play(app, c.card, `trk-${c.card + 1}`);
      await setRepeat(app, c.repeat);
      const before = app.calls('mResolve').length;
      const d = (await app.audio()).duration;
      await app.seek(d - 12);
      await app.waitFor((x) => document.getElementById('audio-player').currentTime >= x, { arg: d - 11.7 });
      await app.flush();
      assert.equal(app.calls('mResolve').length, before, 'nothing before the last 10 s');
      assert.equal(await app.eval('prefetchDone'), false);
      await app.seek(d - 9.5);
      await app.waitFor('prefetchDone === true', { what: 'the look-ahead' });
      await app.flush();
      const sent = app.calls('mResolve').slice(before).map((x) => x.args[1]);
      assert.deepEqual(sent, c.want ? [c.want] : []);
      await app.seek(d - 5);
      await app.waitFor((x) => document.getElementById('audio-player').currentTime >= x, { arg: d - 4.7 });
      await app.flush();
      assert.equal(app.calls('mResolve').length - before, sent.length, 'sent once per track');
      assert.equal((await app.player()).id, `trk-${c.card + 1}`, 'the look-ahead starts nothing');
    });
  }
});

test('formatTime', async (t) => {
  const app = await suite.open(t, { catalog: songs(1) });
  const cases = [
    [0, '0:00'], [59.9, '0:59'], [61, '1:01'], [3600, '60:00'], [599.5, '9:59'],
    ['Infinity', '0:00'], ['NaN', '0:00'], ['undefined', '0:00'], ['-Infinity', '0:00'],
  ];
  for (const [input, want] of cases) {
    const got = await app.eval(`formatTime(${input})`);
    assert.equal(got, want, `formatTime(${input})`);
  }
  assert.equal(await app.eval('formatTime()'), '0:00');
});

test('a media error resolves the track again after 800 ms, with no message', async (t) => {
  const broken = path.join(suite.root, 'not-audio.mp3');
  fs.writeFileSync(broken, 'this is not an audio file\n'.repeat(200));
  const catalog = [song(1, { filename: '/uploads/bad1.mp3' }), ...songs(2, { first: 2 })];
  const app = await suite.open(t, { catalog });
  app.store.audioFor = (name) => (name.startsWith('bad') ? broken : app.store.defaultAudio(name));
  await app.pauseClock();
  await app.clickCard(0);
  await app.waitUntil(async () => (await app.mediaLog('error')).length >= 1, { what: 'the media error' });
  await app.flush();
  assert.equal(resolvesOf(app, 'trk-1').length, 1);
  await app.runFor(700);
  await app.flush();
  assert.equal(resolvesOf(app, 'trk-1').length, 1, 'no new resolve before 800 ms');
  await app.runFor(150);
  await app.waitUntil(() => resolvesOf(app, 'trk-1').length === 2, { what: 'the re-resolve' });
  const toasts = await app.toastLog();
  assert.deepEqual(toasts.filter((x) => x !== EN.resolving), [], 'the media error shows no message');
  // A new track ends the recovery of the old one.
  await app.waitUntil(async () => (await app.mediaLog('error')).length >= 2, { what: 'the second error' });
  await app.resumeClock();
  await app.clickCard(1);
  await app.waitPlaying('trk-2');
  await app.flush();
  const settled = resolvesOf(app, 'trk-1').length;
  await app.pauseClock();
  await app.runFor(2000);
  await app.flush();
  assert.equal((await app.player()).id, 'trk-2');
  assert.equal(resolvesOf(app, 'trk-1').length, settled, 'no recovery once another track is current');
});

// The page decides how long "no progress" lasts before it acts; a minute is the outer bound tested here.
test('a stream that stops delivering data without an error is resolved again', async (t) => {
  const cases = [
    { name: 'before the first sound', bytes: 12000, midSong: false },
    { name: 'in the middle of the song', bytes: 36000, midSong: true },
  ];
  for (const c of cases) {
    await t.test(c.name, async (tt) => {
      const app = await suite.open(tt, { catalog: songs(3) });
      app.store.replies['t1.mp3'] = { stallAfter: c.bytes };
      await app.clickCard(0);
      await app.waitUntil(() => app.store.audioRequests('t1.mp3').length >= 1, { what: 'the fetch of the file' });
      if (c.midSong) {
        await app.waitUntil(async () => (await app.mediaLog('playing')).length >= 1, { what: 'the start' });
        // Skip to just before the end of what arrived, then let the stream run dry.
        await app.eval(() => {
          const a = document.getElementById('audio-player');
          a.currentTime = Math.max(0, a.buffered.end(a.buffered.length - 1) - 0.7);
        });
        await app.waitUntil(async () => (await app.audio()).readyState < 3, { timeout: 20000, what: 'the stream to run dry' });
      }
      const a = await app.audio();
      assert.equal(a.paused, false, 'the element still means to play');
      assert.equal((await app.mediaLog('error')).length, 0, 'no error event: the stream just stops');
      const resolves = resolvesOf(app, 'trk-1').length;
      delete app.store.replies['t1.mp3'];  // the next fetch of the file gets all of it
      // The clock moves a second at a time and stops once the page resolves again: run on past that, its
      // watchdog would meet the new stream before real time has let any of it arrive.
      await app.pauseClock();
      for (let waited = 0; waited < 60000 && resolvesOf(app, 'trk-1').length === resolves; waited += 1000) {
        await app.runFor(1000);
        await app.flush();
      }
      await app.waitUntil(() => resolvesOf(app, 'trk-1').length > resolves, { what: 'the re-resolve of the dry stream' });
      assert.equal((await app.player()).id, 'trk-1');
      await app.resumeClock();
      await app.waitPlaying('trk-1');
    });
  }
});

// An element can hold still while it says it has all the data it needs (readyState 4) and means to play: the
// watchdog goes by the time that does not move, not by what the element says of its data. A playback rate of
// 0 is such an element: playing, not paused, enough data, and no time passing.
test('time that holds still while the element reports data is met by resolving again', async (t) => {
  const app = await suite.open(t, { catalog: songs(3) });
  await play(app, 0, 'trk-1');
  await app.seek(6);
  await app.waitUntil(async () => (await app.audio()).currentTime > 6.2, { what: 'the track to play on from 6 s' });
  await app.eval(() => { document.getElementById('audio-player').playbackRate = 0; });
  // The element's last time update has told of the place where it holds: from here on nothing moves.
  await app.waitFor(() => player.lastProgressPos === document.getElementById('audio-player').currentTime,
    { what: 'a time update at the held place' });
  const held = await app.audio();
  assert.equal(held.paused, false, 'the element still means to play');
  assert.ok(held.readyState >= 3, `the element reports data (readyState ${held.readyState})`);
  const resolves = resolvesOf(app, 'trk-1').length;
  const limit = await app.eval('STALL_LIMIT_MS + STALL_CHECK_MS + MEDIA_RETRY_DELAY_MS');
  await app.pauseClock();
  let waited = 0;
  for (; waited <= limit + 1000 && resolvesOf(app, 'trk-1').length === resolves; waited += 1000) {
    await app.runFor(1000);
    await app.flush();
  }
  assert.ok(resolvesOf(app, 'trk-1').length > resolves, `resolved again within ${limit} ms of stillness (waited ${waited} ms)`);
  assert.deepEqual((await app.toastLog()).filter((x) => x !== EN.resolving), [], 'no message for the recovery');
  await app.resumeClock();
  // The new source plays on from where the old one stood.
  await app.waitPlaying('trk-1');
  assert.ok((await app.audio()).currentTime >= 6, `continues from about 6 s, not ${(await app.audio()).currentTime}`);
});

test('transport without a track, the repeat button, the volume and the progress bar', async (t) => {
  const app = await suite.open(t, { catalog: songs(3) });
  for (const id of ['#play-pause-btn', '#prev-btn', '#next-btn']) await app.page.click(id);
  await app.flush();
  assert.equal(app.calls('mResolve').length, 0, 'play, previous and next do nothing without a track');
  const idle = await app.eval(() => ({
    hero: document.getElementById('hero-title').textContent.trim(),
    player: document.getElementById('player-title').textContent.trim(),
    times: [document.getElementById('current-time').textContent.trim(),
      document.getElementById('duration-time').textContent.trim()],
    volume: document.getElementById('audio-player').volume,
    slider: document.getElementById('volume-slider').value,
  }));
  assert.deepEqual(idle, { hero: EN.no_track, player: EN.player_no, times: ['0:00', '0:00'], volume: 0.6, slider: '60' });

  const titles = [];
  for (let i = 0; i < 4; i++) {
    titles.push(await app.eval(() => [repeatMode, document.getElementById('repeat-btn').getAttribute('title'),
      document.getElementById('repeat-btn').textContent.includes('1')]));
    await app.page.click('#repeat-btn');
  }
  assert.deepEqual(titles, [[0, EN.repeat_off, false], [1, EN.repeat_all, false], [2, EN.repeat_one, true],
    [0, EN.repeat_off, false]]);
  assert.equal((await app.audio()).loop, false);

  await app.eval(() => {
    const slider = document.getElementById('volume-slider');
    slider.value = '30';
    slider.dispatchEvent(new Event('input', { bubbles: true }));
  });
  assert.equal((await app.audio()).volume, 0.3);
  const fill = await app.eval(() => document.getElementById('volume-slider').style.background);
  assert.match(fill, /30%/, `the fill reaches 30 % (${fill})`);

  await play(app, 0, 'trk-1');
  const box = await app.page.locator('#progress-bg').boundingBox();
  await app.page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
  const a = await app.audio();
  assert.ok(Math.abs(a.currentTime - a.duration / 2) < 2, `a click in the middle seeks to the middle (${a.currentTime})`);
  await app.waitFor(() => document.getElementById('duration-time').textContent.trim() === '0:40');
});

test('switching the language while a track plays keeps the track on show', async (t) => {
  const app = await suite.open(t, { catalog: songs(3) });
  await play(app, 1, 'trk-2');
  await app.eval(() => applyLanguage('fa'));
  const got = await app.eval(() => ['hero-title', 'hero-artist', 'player-title', 'player-artist']
    .map((id) => document.getElementById(id).textContent.trim()));
  assert.deepEqual(got, ['Track 2', 'Artist 2', 'Track 2', 'Artist 2']);
  assert.equal((await app.audio()).paused, false);
});
