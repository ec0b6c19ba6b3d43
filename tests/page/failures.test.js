// Failures shown as failures: a source that keeps failing is given up, a playlist download waits for the host
// song by song and reports what failed, coded host failures read in the page's own words (also in Persian),
// a failed store write is never reported as done, and covers and audio come only from web addresses.
//
// Where the host answers in the coded form (codes, failure counts, refusals, failed writes), the answer is put
// in place of the host's on its way to the page, exactly as the host sends it: a quick binding's answer text,
// or "ok" and then each progress report and payload through the page's delivery entry point, as the host's
// event stream does.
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

const resolvesOf = (app, id) => app.calls('mResolve').filter((c) => c.args[1] === id);
const toastCount = async (app, text) => (await app.toastLog()).filter((x) => x === text).length;

// Opens a page whose binding calls `stubs[name](call)` may answer: { answer } for a quick binding (a value is
// sent as its JSON text), { progress: [report, ...], deliver: [payload, ...] } for an asynchronous one (its
// reports first, delivered as progress); nothing lets the host answer.
async function openStubbed(t, opts = {}) {
  const stubs = {};
  const ref = {};
  const fulfill = (route, result) => route.fulfill({ status: 200, contentType: 'application/json',
    body: JSON.stringify({ result }) });
  const stubber = async (call, route) => {
    const reply = stubs[call.name] && stubs[call.name](call);
    if (!reply) return false;
    if (reply.answer !== undefined) {
      await fulfill(route, typeof reply.answer === 'string' ? reply.answer : JSON.stringify(reply.answer));
      return true;
    }
    await fulfill(route, 'ok');
    const text = (payload) => (typeof payload === 'string' ? payload : JSON.stringify(payload));
    for (const report of reply.progress || []) {
      await ref.app.eval(([id, t]) => window.__deliver(id, t, 'progress'), [call.args[0], text(report)]);
    }
    for (const payload of reply.deliver) {
      await ref.app.eval(([id, t]) => window.__deliver(id, t), [call.args[0], text(payload)]);
    }
    return true;
  };
  ref.app = await suite.open(t, { ...opts, interceptors: [stubber] });
  ref.app.stubs = stubs;
  return ref.app;
}

async function openPlaylist(app, name, rows) {
  await app.page.locator('#playlist-list .playlist-item', { hasText: name }).click();
  await app.waitFor((n) => document.querySelectorAll('#playlist-modal-body .pl-song-row').length === n,
    { arg: rows, what: `the ${rows} rows of ${name}` });
}

const playState = (app) => app.eval(() => ({
  src: document.getElementById('audio-player').getAttribute('src') || '',
  icon: ['transportPlay', 'transportPause', 'transportBusy'].find((name) => {
    const probe = document.createElement('div');
    probe.innerHTML = GLYPHS[name];
    return probe.innerHTML === document.getElementById('play-pause-btn').innerHTML;
  }) || 'none',
  bars: document.getElementById('hero').classList.contains('playing'),
  times: [document.getElementById('current-time').textContent, document.getElementById('duration-time').textContent],
}));

test('a source that keeps failing without a sound in between is given up after the third error', async (t) => {
  // Port 9 refuses on loopback: the address resolves (the host has it) but the media never loads, as offline.
  const catalog = [song(1, { filename: 'http://127.0.0.1:9/unreachable-t1.mp3' }), ...songs(2, { first: 2 })];
  const app = await suite.open(t, { catalog });
  await app.pauseClock();
  await app.clickCard(0);
  for (let n = 1; n <= 3; n++) {
    await app.waitUntil(async () => (await app.mediaLog('error')).length === n, { what: `media error ${n}` });
    assert.equal(resolvesOf(app, 'trk-1').length, n, `resolves before error ${n}`);
    if (n === 3) break;
    assert.equal(await toastCount(app, EN.resolve_failed), 0, `no message after error ${n}`);
    await app.runFor(850);
    await app.waitUntil(() => resolvesOf(app, 'trk-1').length === n + 1, { what: `recovery ${n}` });
  }
  await app.waitForToast(EN.resolve_failed);
  await app.waitFor(() => !document.getElementById('hero').classList.contains('playing'), { what: 'the bars to stop' });
  assert.deepEqual(await playState(app), { src: '', icon: 'transportPlay', bars: false, times: ['0:00', '0:00'] });

  // Nothing starts again by itself: not the recovery, not the stalled-stream watchdog.
  await app.runFor(30000);
  await app.flush();
  assert.equal(resolvesOf(app, 'trk-1').length, 3, 'no further resolves');
  assert.equal((await app.mediaLog('error')).length, 3);
  assert.equal(await toastCount(app, EN.resolve_failed), 1);
  assert.equal((await app.player()).id, 'trk-1', 'the track stays current and shown');

  // Another track still plays.
  await app.resumeClock();
  await app.clickCard(1);
  await app.waitPlaying('trk-2');
});

test('media errors with sound between them keep recovering', async (t) => {
  const app = await suite.open(t, { catalog: songs(2) });
  await app.clickCard(0);
  await app.waitPlaying('trk-1');
  for (let n = 1; n <= 4; n++) {
    const before = resolvesOf(app, 'trk-1').length;
    const at = (await app.audio()).currentTime;
    // The element reports a failure of its stream, as a dropped connection does.
    await app.eval(() => document.getElementById('audio-player').dispatchEvent(new Event('error')));
    await app.waitUntil(() => resolvesOf(app, 'trk-1').length === before + 1, { what: `recovery ${n}` });
    await app.waitFor((x) => {
      const a = document.getElementById('audio-player');
      return !a.paused && a.currentTime > x + 1;
    }, { arg: at, what: `a second of sound after recovery ${n}` });
  }
  assert.equal(await toastCount(app, EN.resolve_failed), 0);
  assert.equal((await app.audio()).paused, false);
});

test('a playlist download waits as long as the host works on a song', async (t) => {
  const catalog = songs(6);
  const app = await suite.open(t, { catalog, playlists: [
    { id: 'pl-slow', name: 'Slow', songs: catalog.slice(0, 3).map((s) => suite.trackOf(s)) },
    { id: 'pl-later', name: 'Later', songs: catalog.slice(3).map((s) => suite.trackOf(s)) }] });
  // The button, and whether the page still waits for the last playlist download's final answer.
  const dlAll = () => app.eval((id) => ({ disabled: document.getElementById('dl-all-btn').disabled,
    pending: Object.prototype.hasOwnProperty.call(__pending, id) }), app.calls('mDownloadPlaylist').at(-1).args[0]);
  const saved = () => fs.readdirSync(path.join(app.appData, 'downloads')).filter((f) => f.endsWith('.mp3')).length;

  await t.test('a first song of 95 s: no time limit, one download, the final message', async () => {
    await openPlaylist(app, 'Slow', 3);
    const slow = gate();
    app.store.replies['t1.mp3'] = { gate: slow };
    await app.pauseClock();
    await app.page.click('#dl-all-btn');
    await app.waitUntil(() => app.store.audioRequests('t1.mp3').length === 1, { what: 'the first song' });
    await app.runFor(95000);
    await app.flush();
    assert.deepEqual(await dlAll(), { disabled: true, pending: true });
    assert.deepEqual((await app.toastLog()).filter((x) => x.startsWith(EN.dl_err)), [], 'no time limit yet');

    // Another playlist opened meanwhile keeps the button disabled, and nothing starts a second download.
    await app.page.keyboard.press('Escape');
    await openPlaylist(app, 'Later', 3);
    assert.equal((await dlAll()).disabled, true);
    await app.eval(() => onDownloadAllPlaylist());
    await app.flush();
    assert.equal(app.calls('mDownloadPlaylist').length, 1, 'one playlist download at a time');

    slow.open();
    await app.waitForToast(EN.dl_all_done);
    assert.deepEqual(await dlAll(), { disabled: false, pending: false });
    assert.equal(saved(), 3);
    await app.resumeClock();
  });

  await t.test('the limit of 630 s counts again from each report', async () => {
    await app.page.keyboard.press('Escape');
    await openPlaylist(app, 'Later', 3);
    const first = gate();
    const second = gate();
    app.store.replies['t4.mp3'] = { gate: first };
    app.store.replies['t5.mp3'] = { gate: second };
    const done = (await app.toastLog()).length;
    await app.pauseClock();
    await app.page.click('#dl-all-btn');
    await app.waitUntil(() => app.store.audioRequests('t4.mp3').length === 1, { what: 'the first song' });
    await app.runFor(600000);
    await app.flush();
    assert.deepEqual(await dlAll(), { disabled: true, pending: true }, 'still waiting after 600 s on the first song');
    first.open();
    await app.waitUntil(() => app.store.audioRequests('t5.mp3').length === 1, { what: 'the second song' });
    await app.waitFor(() => /1\s*\/\s*3/.test(document.getElementById('dl-all-btn').textContent),
      { what: 'the first report' });
    await app.runFor(629000);
    await app.flush();
    assert.deepEqual(await dlAll(), { disabled: true, pending: true }, 'still waiting 629 s after the report');
    await app.runFor(2000);
    await app.waitForToast(`${EN.dl_err}: ${EN.err_timeout}`);
    assert.deepEqual(await dlAll(), { disabled: false, pending: false });
    assert.equal(await app.eval(() => document.getElementById('dl-all-label').textContent.trim()), EN.dl_all);
    // The host goes on; its final answer, after the page gave up, changes nothing.
    await app.eval(() => {
      const deliver = window.__deliver;
      window.__seen = [];
      window.__deliver = function (id, payload) {
        window.__seen.push({ id, payload });
        return deliver.apply(this, arguments);
      };
    });
    second.open();
    const id = app.calls('mDownloadPlaylist').at(-1).args[0];
    await app.waitFor((i) => window.__seen.some((d) => d.id === i && JSON.parse(d.payload).ok === '1'),
      { arg: id, what: 'the host\'s final answer' });
    assert.equal(saved(), 6);
    assert.deepEqual((await app.toastLog()).slice(done).filter((x) => x === EN.dl_all_done), []);
    await app.resumeClock();
  });
});

test('the final message of a playlist download counts the songs that failed', async (t) => {
  const cases = [
    { name: 'none failed', lang: 'en', n: 3, failed: 0, want: EN.dl_all_done },
    { name: 'all failed', lang: 'en', n: 2, failed: 2, want: 'Downloads finished: 0 saved, 2 failed' },
    { name: 'one of three failed, in Persian', lang: 'fa', n: 3, failed: 1,
      want: 'دانلودها به پایان رسید: 2 مورد ذخیره شد، 1 مورد ناموفق بود' },
    { name: 'refused while the same list is downloading', lang: 'en', n: 2, refuse: true,
      want: `${EN.dl_err}: ${EN.err_in_progress}` },
  ];
  for (const c of cases) {
    await t.test(c.name, async (tt) => {
      const list = songs(c.n).map((s) => suite.trackOf(s));
      const app = await openStubbed(tt, { catalog: songs(c.n), settings: { theme: 'tesmar', language: c.lang },
        playlists: [{ id: 'pl-x', name: 'List', songs: list }] });
      app.stubs.mDownloadPlaylist = () => {
        if (c.refuse) return { deliver: [{ error: 'download already in progress', code: 'in_progress' }] };
        const reports = list.map((_, i) => ({ done: i + 1, total: c.n, failed: Math.max(0, c.failed - (c.n - 1 - i)) }));
        return { progress: reports, deliver: [{ ok: '1', failed: c.failed }] };
      };
      await openPlaylist(app, 'List', c.n);
      await app.page.click('#dl-all-btn');
      await app.waitForToast(c.want);
      const finals = [EN.dl_all_done, FA.dl_all_done, 'Downloads finished', FA.dl_some_failed.split(':')[0], EN.dl_err];
      assert.deepEqual((await app.toastLog()).filter((x) => finals.some((f) => x.startsWith(f))), [c.want],
        'one final message');
      await app.waitFor(() => document.getElementById('dl-all-btn').disabled === false, { what: 'the button back' });
    });
  }
});

const WRITE_FAILED = { error: "couldn't save: Permission denied", code: 'write_failed' };

test('a store write that fails is shown, and never reported as done', async (t) => {
  const catalog = songs(3);
  const seeded = [{ id: 'pl-a', name: 'Alpha', songs: [suite.trackOf(catalog[0])] }];
  const app = await openStubbed(t, { catalog, playlists: seeded });
  app.stubs.mPlaylistAction = (call) => (['create', 'delete', 'addSong', 'removeSong'].includes(call.args[0])
    ? { answer: WRITE_FAILED } : null);
  app.stubs.mSettings = () => ({ answer: WRITE_FAILED });
  const sidebar = () => app.eval(() => Array.from(document.querySelectorAll('#playlist-list .playlist-item'))
    .map((el) => el.textContent.trim()));
  const actions = [
    { name: 'create from the dialog', want: EN.err_write_failed, run: async () => {
      await app.page.click('#new-playlist-btn');
      await app.page.fill('#newpl-name', 'Gym');
      await app.page.click('#newpl-create-btn');
    }, check: async () => {
      assert.equal(await app.eval(() => document.getElementById('newpl-modal').classList.contains('show')), true,
        'the dialog stays open for another try');
    } },
    { name: 'delete', want: `${EN.remove}: ${EN.err_write_failed}`, run: async () => {
      await app.page.keyboard.press('Escape');
      await app.deletePlaylistRow('Alpha');
    } },
    { name: 'add from the menu', want: EN.err_write_failed, run: async () => {
      await (await app.cardButton(1, 'add')).click();
      await app.page.locator('#add-pl-menu .apm-item', { hasText: 'Alpha' }).click();
    } },
    { name: 'new playlist from the menu', want: EN.err_write_failed, run: async () => {
      await (await app.cardButton(2, 'add')).click();
      await app.page.locator('#add-pl-menu .apm-new').click();
    } },
    { name: 'remove a song', want: `${EN.remove}: ${EN.err_write_failed}`, run: async () => {
      await openPlaylist(app, 'Alpha', 1);
      const row = app.page.locator('#playlist-modal-body .pl-song-row').first();
      await row.hover();
      await row.locator('.pl-song-del').click();
    }, check: async () => {
      assert.equal(await app.eval(() => document.querySelectorAll('#playlist-modal-body .pl-song-row').length), 1,
        'the song stays in the dialog');
    } },
    { name: 'save the theme', want: EN.err_write_failed, run: async () => {
      await app.page.keyboard.press('Escape');
      await app.page.click('#settings-btn');
      await app.page.click('#theme-btn');
      await app.page.locator('#theme-menu > *', { hasText: 'Ocean' }).click();
    }, check: async () => {
      assert.equal(await app.eval(() => document.body.getAttribute('data-theme')), 'ocean', 'the choice stays applied');
    } },
  ];
  for (const a of actions) {
    const before = await toastCount(app, a.want);
    await a.run();
    await app.waitUntil(async () => (await toastCount(app, a.want)) === before + 1, { what: `${a.name}: the failure` });
    await app.flush();
    assert.deepEqual(await sidebar(), ['Alpha'], `${a.name}: the sidebar shows what the host holds`);
    if (a.check) await a.check();
  }
  const log = await app.toastLog();
  for (const claim of [EN.playlist_created, EN.playlist_deleted, EN.added_to, EN.removed_from]) {
    assert.equal(log.includes(claim), false, `no "${claim}"`);
  }
  assert.equal(log.some((x) => x.includes("couldn't save")), false, 'the host\'s own words are not shown');
  assert.deepEqual(JSON.parse(fs.readFileSync(path.join(app.home, '.tesmarsongmanager_playlists.json'), 'utf8'))
    .map((p) => [p.id, p.name, p.songs.length]), [['pl-a', 'Alpha', 1]]);
});

test('coded failures read in the page\'s words, in Persian too', async (t) => {
  const unreachable = { error: 'music source: status 503', code: 'unreachable' };
  const cases = [
    { name: 'search grid', stub: { mSearch: (c) => c.args[1] === 'broken' && { deliver: [unreachable] } },
      run: async (app) => {
        await app.page.fill('#search-input', 'broken');
        await app.page.press('#search-input', 'Enter');
      },
      grid: `${FA.search_error} (${FA.err_unreachable})` },
    { name: 'card download', stub: { mDownloadSong: () => ({ deliver: [{ error: 'download failed: status 404', code: 'not_found' }] }) },
      run: async (app) => (await app.cardButton(0, 'dl')).click(),
      toast: `${FA.dl_err}: ${FA.err_not_found}` },
    { name: 'card download past the page\'s own 90 s limit', stub: {},
      run: async (app) => {
        app.store.replies['t1.mp3'] = { hang: true };
        await app.pauseClock();
        await (await app.cardButton(0, 'dl')).click();
        await app.waitUntil(() => app.store.audioRequests('t1.mp3').length === 1, { what: 'the download' });
        await app.runFor(90500);
      },
      toast: `${FA.dl_err}: ${FA.err_timeout}` },
    { name: 'three failed resolves', stub: { mResolve: (c) => c.args[1] === 'trk-1' && { deliver: [unreachable] } },
      run: (app) => app.clickCard(0),
      toast: `${FA.resolve_failed} (${FA.err_unreachable})` },
    { name: 'delete', stub: { mPlaylistAction: (c) => c.args[0] === 'delete' && { answer: WRITE_FAILED } },
      run: (app) => app.deletePlaylistRow(),
      toast: `${FA.remove}: ${FA.err_write_failed}` },
    { name: 'saving the language just chosen', lang: 'en', stub: { mSettings: () => ({ answer: WRITE_FAILED }) },
      run: async (app) => {
        await app.page.click('#settings-btn');
        await app.page.click('#lang-btn');
        await app.page.locator('#lang-menu > *', { hasText: 'Persian' }).click();
      },
      toast: FA.err_write_failed },
    { name: 'no code: the host\'s words as before',
      stub: { mDownloadSong: () => ({ deliver: [{ error: 'disk on fire' }] }) },
      run: async (app) => (await app.cardButton(0, 'dl')).click(),
      toast: `${FA.dl_err}: disk on fire` },
    { name: 'a code the page does not know: the host\'s words',
      stub: { mDownloadSong: () => ({ deliver: [{ error: 'strange failure', code: 'exploded' }] }) },
      run: async (app) => (await app.cardButton(0, 'dl')).click(),
      toast: `${FA.dl_err}: strange failure` },
  ];
  for (const c of cases) {
    await t.test(c.name, async (tt) => {
      const app = await openStubbed(tt, { catalog: songs(3),
        settings: { theme: 'tesmar', language: c.lang || 'fa' }, playlists: [{ id: 'pl-a', name: 'Alpha', songs: [] }] });
      Object.assign(app.stubs, c.stub);
      await c.run(app);
      if (c.grid) {
        await app.waitUntil(async () => (await app.gridMessage()) === c.grid, { what: 'the grid message' });
      } else {
        await app.waitForToast(c.toast);
      }
      const shown = [...await app.toastLog(), (await app.gridMessage()) || ''].join('\n');
      assert.equal(/status 503|status 404|couldn't save|timeout/.test(shown), false, `no host text shown: ${shown}`);
    });
  }
});

const BAD_ADDRESSES = [
  ['javascript', 'javascript:window.__pwned=1'],
  ['data', 'data:image/svg+xml,%3Csvg xmlns="http://www.w3.org/2000/svg"/%3E'],
  ['file', 'file:///etc/hosts'],
  ['blob', 'blob:http://127.0.0.1:9/4f1c2d3e-0000-4000-8000-000000000000'],
  ['relative', 'covers/c1.svg'],
  ['protocol-relative', '//127.0.0.1:9/covers/c1.svg'],
];

test('covers come only from web addresses; other ones show the note placeholder', async (t) => {
  const good = () => `${suite.store.base}/covers/c7.svg`;
  const track = (name, cover, i) => ({ id: `cv-${name}`, title: `Cover ${name}`, artist: 'Art', cover,
    audio_url: `${suite.store.base}/t${i + 1}.mp3` });
  const list = () => [...BAD_ADDRESSES.map(([name, addr], i) => track(name, addr, i)), track('good', good(), 7)];
  const app = await openStubbed(t, { catalog: songs(2) });
  app.stubs.mSearch = (c) => c.args[1] === 'covers' && { deliver: [{ tracks: list(), total: list().length }] };
  await app.page.fill('#search-input', 'covers');
  await app.page.press('#search-input', 'Enter');
  await app.waitFor(() => allTracks.length === 7, { what: 'the stubbed results' });
  const cards = await app.eval(() => Array.from(document.querySelectorAll('#music-grid .music-card')).map((c) => {
    const img = c.querySelector('.card-cover img');
    return img ? img.getAttribute('src') : (c.querySelector('.card-noimg') ? 'note' : 'none');
  }));
  assert.deepEqual(cards, [...BAD_ADDRESSES.map(() => 'note'), good()]);

  await app.clickCard(0);
  await app.waitUntil(async () => (await app.player()).id === 'cv-javascript');
  const hero = await app.eval(() => ['hero-cover', 'player-cover'].map((id) => {
    const el = document.getElementById(id);
    return [el.style.backgroundImage, el.classList.contains('has-img'), !!el.querySelector('svg')];
  }));
  assert.deepEqual(hero, [['', false, true], ['', false, true]], 'the now-playing covers show the note');
  await app.clickCard(6);
  await app.waitUntil(async () => (await app.player()).id === 'cv-good');
  assert.ok((await app.eval(() => document.getElementById('hero-cover').style.backgroundImage)).includes('covers/c7.svg'));
  assert.equal(await app.eval(() => window.__pwned), undefined);
});

// The playlists file keeps whatever the page once stored, and the host hands the covers back unchanged.
test('playlist rows take covers only from web addresses', async (t) => {
  const good = `${suite.store.base}/covers/c3.svg`;
  const rows = [...BAD_ADDRESSES, ['good', good]].map(([name, addr], i) => ({ id: `cv-${name}`,
    title: `Cover ${name}`, artist: 'Art', cover: addr, audio_url: `${suite.store.base}/t${i + 1}.mp3` }));
  const app = await suite.open(t, { catalog: songs(2), playlists: [{ id: 'pl-c', name: 'Covers', songs: rows }] });
  await openPlaylist(app, 'Covers', 7);
  const shown = await app.eval(() => Array.from(document.querySelectorAll('#playlist-modal-body .pl-song-row')).map((r) => {
    const img = r.querySelector('img');
    return img ? img.getAttribute('src') : (r.querySelector('.ps-noimg') ? 'note' : 'none');
  }));
  assert.deepEqual(shown, [...BAD_ADDRESSES.map(() => 'note'), good]);
});

test('a stream address that is not a web address counts as a failed resolve', async (t) => {
  const cases = [...BAD_ADDRESSES, ['good', null]];
  const tracks = cases.map(([name], i) => ({ id: `st-${name}`, title: `Stream ${name}`, artist: 'Art',
    audio_url: `http://127.0.0.1:9/s${i}.mp3` }));
  const app = await openStubbed(t, { catalog: songs(2) });
  const goodURL = `${suite.store.base}/t1.mp3`;
  app.stubs.mSearch = (c) => c.args[1] === 'streams' && { deliver: [{ tracks, total: tracks.length }] };
  app.stubs.mResolve = (c) => {
    const hit = cases.find(([name]) => c.args[1] === `st-${name}`);
    if (!hit) return null;
    const url = hit[1] === null ? goodURL : hit[1];
    return { deliver: [{ audio_url: url, stream_url: url }] };
  };
  await app.page.fill('#search-input', 'streams');
  await app.page.press('#search-input', 'Enter');
  await app.waitFor(() => allTracks.length === 7, { what: 'the stubbed results' });
  await app.pauseClock();
  for (let i = 0; i < BAD_ADDRESSES.length; i++) {
    const [name, addr] = BAD_ADDRESSES[i];
    const id = `st-${name}`;
    const failures = await toastCount(app, EN.resolve_failed);
    await app.clickCard(i);
    for (let attempt = 1; attempt <= 3; attempt++) {
      await app.waitUntil(() => resolvesOf(app, id).length === attempt, { what: `${name}: attempt ${attempt}` });
      await app.waitSettled(resolvesOf(app, id)[attempt - 1]);
      if (attempt < 3) await app.runFor(1300);
    }
    await app.waitUntil(async () => (await toastCount(app, EN.resolve_failed)) === failures + 1,
      { what: `${name}: the failure` });
    assert.equal((await app.audio()).src, '', `${name}: no source`);
    const loads = (await app.mediaLog()).filter((e) => e.src === addr);
    assert.deepEqual(loads, [], `${name}: the address never reached the audio element`);
  }
  await app.resumeClock();
  await app.clickCard(6);
  await app.waitPlaying('st-good');
  assert.equal((await app.audio()).src, goodURL);
  assert.equal(await app.eval(() => window.__pwned), undefined);
});
