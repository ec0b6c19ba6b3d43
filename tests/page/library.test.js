// The library view of downloaded songs: listed with their kept covers and played through the relay while the
// music service cannot be reached, filtered and sorted, a download removed after asking, the empty library,
// both languages, the keyboard alone, axe, and the view at the smallest and a large window.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { pageSuite } = require('./support/harness');
const { songs, song } = require('./support/songs');
const { coverPng } = require('./support/media');
const { EN, FA } = require('./support/strings');

const suite = pageSuite();
const AXE = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

const downloadsDir = (app) => path.join(app.appData, 'downloads');
// The songs' details and kept covers, beside the downloads folder.
const libraryDir = (app) => path.join(app.appData, 'library');

// Writes what a download keeps beside the manifest: each song's details and its cover as a bitmap.
function keepDetails(app, list) {
  const dir = downloadsDir(app);
  const lib = libraryDir(app);
  fs.mkdirSync(path.join(lib, 'covers'), { recursive: true });
  const details = {};
  list.forEach((d) => {
    details[d.id] = { title: d.title, artist: d.artist, cover: `${app.store.base}/covers/c${d.n}.png`,
      audio_url: `${app.store.base}/t${d.n}.mp3`, duration_ms: d.duration_ms || 40000, saved_at: d.saved_at || 1700000000,
      size: fs.statSync(path.join(dir, fs.readdirSync(dir).find((f) => f.endsWith(`_${d.id}.mp3`)))).size };
    if (d.cover !== false) fs.writeFileSync(path.join(lib, 'covers', `${d.id}.png`), coverPng(d.n));
  });
  fs.writeFileSync(path.join(lib, 'details.json'), JSON.stringify(details, null, 2));
}

// The service down from the start (the suite's `before`): the probe and every search fail.
function serviceDown(s) {
  s.music.probe = { status: 503 };
  s.music.handler = () => ({ status: 503 });
}

const rows = (app) => app.eval(() => Array.from(document.querySelectorAll('#library-list .lib-row')).map((r) => {
  const img = r.querySelector('img');
  return {
    id: r.getAttribute('data-id'),
    title: r.querySelector('.lib-title').textContent,
    artist: r.querySelector('.lib-artist').textContent,
    length: r.querySelector('.lib-len').textContent,
    size: r.querySelector('.lib-size').textContent,
    cover: img ? img.getAttribute('src') : '',
    drawn: !!img && img.complete && img.naturalWidth === 64,
  };
}));

// Opens the view and waits for the listing the opening asked for: a listing taken earlier is drawn at once and
// then redrawn when the new one answers, which would throw away a menu or focus a test had just reached.
async function openLibrary(app, count) {
  await app.page.click('#library-btn');
  await app.waitFor((n) => libraryView.answered === libraryView.gen &&
    document.querySelectorAll('#library-list .lib-row').length === n, { arg: count, what: `the listing's ${count} rows` });
}

const THREE = [
  { id: 'trk-1', n: 1, title: 'Track 1', artist: 'Artist 1', saved_at: 1700000300 },
  { id: 'trk-2', n: 2, title: 'Track 2', artist: 'Artist 2', saved_at: 1700000100, duration_ms: 185000 },
  { id: 'trk-3', n: 3, title: 'Track 3', artist: 'Artist 3', saved_at: 1700000200 },
];

test('with the service down from the start, the library lists its songs with their kept covers and plays one', async (t) => {
  const app = await suite.open(t, { downloaded: [song(1), song(2), song(3)], before: serviceDown,
    prepare: (a) => keepDetails(a, THREE) });
  await app.waitFor(() => searchErrored, { what: 'the search to fail' });
  await app.waitFor(() => document.getElementById('library-count').textContent === '3', { what: 'the count' });
  assert.equal(await app.eval(() => document.getElementById('library-label').textContent), EN.library_entry);

  await openLibrary(app, 3);
  await app.waitFor(() => {
    const imgs = Array.from(document.querySelectorAll('#library-list img'));
    return imgs.length === 3 && imgs.every((i) => i.complete && i.naturalWidth > 0);
  }, { what: 'the kept covers to load' });
  const listed = await rows(app);
  // Latest saved first.
  assert.deepEqual(listed.map((r) => r.id), ['trk-1', 'trk-3', 'trk-2']);
  for (const r of listed) {
    assert.match(r.cover, /^http:\/\/127\.0\.0\.1:\d+\/cover\?id=trk-\d$/, `${r.id}: the kept cover, from the relay`);
    assert.ok(r.drawn, `${r.id}: its cover is drawn`);
  }
  assert.deepEqual(listed[2], { ...listed[2], title: 'Track 2', artist: 'Artist 2', length: '3:05' });
  assert.match(listed[0].size, /^\d+ KB$/);
  assert.match(await app.eval(() => document.getElementById('library-summary').textContent), /^3 songs · \d+ KB$/);
  assert.equal(await app.eval(() => document.getElementById('results').hidden), true, 'in place of the results');

  await app.page.locator('#library-list .lib-play').nth(1).click();
  await app.waitPlaying('trk-3');
  const audio = await app.audio();
  assert.match(audio.src, /^http:\/\/127\.0\.0\.1:\d+\/local\?id=trk-3$/, 'played through the relay');
  assert.equal(await app.eval(() => queueSource), 'library');
  assert.deepEqual(await app.eval(() => playQueue.map((tr) => tr.id)), ['trk-1', 'trk-3', 'trk-2'], 'the shown list is the queue');
  assert.match(await app.eval(() => document.getElementById('player-cover').style.backgroundImage), /\/cover\?id=trk-3/);
  assert.equal(await app.eval(() => document.querySelector('#library-list .lib-row.current').getAttribute('data-id')), 'trk-3');
  assert.equal(app.store.requests.length, 0, 'nothing was asked of the file store');

  // A row's menu puts its song next: trk-2 would follow, trk-1 does.
  await app.page.locator('#library-list .lib-row').nth(0).locator('.lib-more').click();
  await app.page.locator('#lib-menu .lib-menu-item', { hasText: 'Play next' }).click();
  await app.page.click('#next-btn');
  await app.waitPlaying('trk-1');

  // Back to the results, as they were.
  await app.page.click('#library-back');
  assert.equal(await app.eval(() => document.getElementById('library-view').hidden), true);
  assert.equal(await app.eval(() => document.getElementById('results').hidden), false);
  assert.match(await app.gridMessage(), new RegExp(EN.search_error.slice(0, 20)));
});

test('a song downloaded from its card lists with the cover the download kept', async (t) => {
  const catalog = songs(3).map((s, i) => ({ ...s, audioMetadata: { ...s.audioMetadata, artwork: `uploads/covers/c${i + 1}.png` } }));
  const app = await suite.open(t, { catalog });
  await app.waitSearchSettled();
  await (await app.cardButton(1, 'dl')).click();
  await app.waitForToast(EN.dl_done);
  await app.waitFor(() => document.getElementById('library-count').textContent === '1', { what: 'the count to follow' });
  assert.ok(fs.existsSync(path.join(libraryDir(app), 'covers', 'trk-2.png')), 'the cover was kept');
  await openLibrary(app, 1);
  const [row] = await rows(app);
  assert.equal(row.title, 'Track 2');
  assert.match(row.cover, /\/cover\?id=trk-2$/);
  await app.waitFor(() => document.querySelector('#library-list img').naturalWidth === 64, { what: 'the kept cover drawn' });
  // The card of the downloaded song draws the kept cover too.
  await app.page.click('#library-back');
  assert.match(await app.eval(() => document.querySelector('#music-grid .music-card[data-id="trk-2"] img').getAttribute('src')),
    /\/cover\?id=trk-2$/);
});

test('the filter matches title and artist as the user types, and the three sorts order the list', async (t) => {
  const list = [
    { id: 'a', n: 1, title: 'Zebra Crossing', artist: 'Bonnie', saved_at: 300 },
    { id: 'b', n: 2, title: 'Apple Tree', artist: 'Xavier', saved_at: 100 },
    { id: 'c', n: 3, title: 'Moonlight', artist: 'Annie Lane', saved_at: 400 },
    { id: 'd', n: 4, title: 'Banana Anthem', artist: 'Carl', saved_at: 200 },
  ];
  const app = await suite.open(t, { downloaded: list.map((d) => ({ id: d.id, title: d.title })), before: serviceDown,
    prepare: (a) => keepDetails(a, list) });
  await openLibrary(app, 4);
  const ids = async () => (await rows(app)).map((r) => r.id);
  assert.deepEqual(await ids(), ['c', 'a', 'd', 'b'], 'latest saved first');
  await app.page.selectOption('#library-sort', 'title');
  assert.deepEqual(await ids(), ['b', 'd', 'c', 'a']);
  await app.page.selectOption('#library-sort', 'artist');
  assert.deepEqual(await ids(), ['c', 'a', 'd', 'b']);

  // "an" is in an artist (Annie Lane) and in a title (Banana Anthem); typed a letter at a time.
  await app.page.focus('#library-filter');
  await app.page.keyboard.type('A');
  assert.deepEqual(await ids(), ['c', 'a', 'd', 'b'], 'every song holds an a');
  await app.page.keyboard.type('n');
  assert.deepEqual(await ids(), ['c', 'd'], 'Annie Lane and Banana Anthem hold "an"');
  await app.page.keyboard.type('n');
  assert.deepEqual(await ids(), ['c'], 'only Annie holds "ann"');
  await app.page.keyboard.type('q');
  assert.deepEqual(await ids(), []);
  assert.equal(await app.eval(() => document.querySelector('#library-list .lib-message').textContent), EN.lib_no_match);
  await app.page.fill('#library-filter', 'XAV');
  assert.deepEqual(await ids(), ['b'], 'without regard to case');
  // A row plays with the filtered list as the queue.
  await app.page.locator('#library-list .lib-play').first().click();
  await app.waitPlaying('b');
  assert.deepEqual(await app.eval(() => playQueue.map((tr) => tr.id)), ['b']);
});

test('remove asks in the row, then the row leaves, the files go and the card loses its mark', async (t) => {
  const app = await suite.open(t, { catalog: songs(4), downloaded: [song(1), song(2)],
    prepare: (a) => keepDetails(a, THREE.slice(0, 2)) });
  await app.waitSearchSettled();
  const cardDone = () => app.eval(() => document.querySelector('#music-grid .dl-btn[data-id="trk-1"]').classList.contains('done'));
  assert.equal(await cardDone(), true);
  await openLibrary(app, 2);

  const row = app.page.locator('#library-list .lib-row[data-id="trk-1"]');
  await row.locator('.lib-more').click();
  await app.page.locator('#lib-menu .lib-menu-item', { hasText: EN.lib_remove }).click();
  // Asked in place: nothing is removed yet, and the keyboard is on Cancel.
  assert.equal(await row.locator('.lib-confirm').count(), 1);
  assert.equal(await app.eval(() => document.activeElement.className), 'lib-del-no');
  assert.equal(app.calls('mRemoveDownload').length, 0);
  await row.locator('.lib-del-no').click();
  assert.equal(await row.locator('.lib-confirm').count(), 0);
  assert.equal(app.calls('mRemoveDownload').length, 0, 'Cancel removes nothing');

  await row.locator('.lib-more').click();
  await app.page.locator('#lib-menu .lib-menu-item', { hasText: EN.lib_remove }).click();
  await row.locator('.lib-del-yes').click();
  await app.waitForToast(EN.lib_removed);
  assert.deepEqual((await rows(app)).map((r) => r.id), ['trk-2']);
  assert.equal(await app.eval(() => document.getElementById('library-count').textContent), '1');
  const files = fs.readdirSync(downloadsDir(app));
  assert.ok(!files.includes('Track 1_trk-1.mp3'), 'the file is gone');
  assert.ok(!fs.existsSync(path.join(libraryDir(app), 'covers', 'trk-1.png')), 'the cover is gone');
  assert.deepEqual(Object.keys(JSON.parse(fs.readFileSync(path.join(downloadsDir(app), 'downloads.json'), 'utf8'))), ['trk-2']);
  assert.deepEqual(Object.keys(JSON.parse(fs.readFileSync(path.join(libraryDir(app), 'details.json'), 'utf8'))), ['trk-2']);
  await app.page.click('#library-back');
  assert.equal(await cardDone(), false, 'the card elsewhere shows the download button again');
});

test('a removal the host refuses says so in the page\'s words and keeps the row', async (t) => {
  let app;
  const refuse = async (call, route) => {
    if (call.name !== 'mRemoveDownload') return false;
    await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ result: 'ok' }) });
    setTimeout(() => app.eval((id) => window.__deliver(id,
      JSON.stringify({ error: 'couldn\'t remove the file: permission denied', code: 'write_failed' })), call.args[0]), 10);
    return true;
  };
  app = await suite.open(t, { downloaded: [song(1)], interceptors: [refuse] });
  await openLibrary(app, 1);
  await app.page.locator('#library-list .lib-more').click();
  await app.page.locator('#lib-menu .lib-menu-item', { hasText: EN.lib_remove }).click();
  await app.page.locator('#library-list .lib-del-yes').click();
  await app.waitForToast(`${EN.lib_remove_failed}: ${EN.err_write_failed}`);
  assert.equal((await rows(app)).length, 1);
  assert.equal(await app.eval(() => downloadedIDs.has('trk-1')), true);
});

test('an empty library says how to download songs, in both languages', async (t) => {
  for (const [lang, words] of [['en', EN], ['fa', FA]]) {
    await t.test(lang, async (st) => {
      const app = await suite.open(st, { catalog: songs(2), settings: { language: lang } });
      await app.waitFor(() => document.getElementById('library-count').textContent === '0');
      assert.equal(await app.eval(() => document.getElementById('library-label').textContent), words.library_entry);
      await app.page.click('#library-btn');
      await app.waitFor(() => document.querySelector('#library-list .lib-empty'));
      assert.equal(await app.eval(() => document.querySelector('#library-list .lib-empty').textContent), words.lib_empty);
      assert.equal(await app.eval(() => document.getElementById('library-back-label').textContent), words.lib_back);
      assert.equal(await app.eval(() => document.getElementById('library-filter').placeholder), words.lib_filter);
    });
  }
});

test('the view is used with the keyboard alone, and axe finds nothing serious in either language', async (t) => {
  const app = await suite.open(t, { downloaded: [song(1), song(2), song(3)], before: serviceDown,
    playlists: [{ id: 'pl-a', name: 'Alpha', songs: [] }], prepare: (a) => keepDetails(a, THREE) });
  await app.waitFor(() => searchErrored);
  const focused = () => app.eval(() => {
    const el = document.activeElement;
    return el ? (el.id || el.className) : '';
  });
  // Tab from the top of the page to the sidebar's entry.
  for (let i = 0; i < 40 && (await focused()) !== 'library-btn'; i++) await app.page.keyboard.press('Tab');
  assert.equal(await focused(), 'library-btn');
  await app.page.keyboard.press('Enter');
  await app.waitFor(() => libraryView.answered === libraryView.gen &&
    document.querySelectorAll('#library-list .lib-row').length === 3);
  assert.equal(await focused(), 'library-filter', 'the filter takes the keyboard');
  await app.page.keyboard.press('Tab');
  assert.equal(await focused(), 'library-sort');
  await app.page.keyboard.press('Tab');
  assert.equal(await focused(), 'lib-play');
  await app.page.keyboard.press('Tab');
  await app.page.keyboard.press('Tab');
  assert.equal(await focused(), 'lib-play');
  await app.page.keyboard.press('Enter');
  await app.waitPlaying('trk-3');

  // The second row's menu: add to a playlist.
  await app.page.keyboard.press('Tab');
  assert.equal(await focused(), 'lib-more');
  await app.page.keyboard.press('Enter');
  assert.equal(await app.eval(() => document.activeElement.textContent), EN.lib_add_to);
  await app.page.keyboard.press('Enter');
  assert.equal(await app.eval(() => document.activeElement.textContent), 'Alpha');
  await app.page.keyboard.press('Enter');
  await app.waitForToast(EN.added_to);
  assert.equal(await focused(), 'lib-more', 'the keyboard goes back to the menu button');
  const saved = JSON.parse(fs.readFileSync(path.join(app.home, '.tesmarsongmanager_playlists.json'), 'utf8'));
  assert.equal(saved[0].songs[0].id, 'trk-3');
  assert.equal(saved[0].songs[0].cover, `${app.store.base}/covers/c3.png`, 'the service\'s cover address, not the relay\'s');

  // Remove: the menu's last item, after the queue's two, asked in place; Escape takes the question back.
  await app.page.keyboard.press('Enter');
  for (let i = 0; i < 3; i++) await app.page.keyboard.press('ArrowDown');
  assert.equal(await app.eval(() => document.activeElement.textContent), EN.lib_remove);
  await app.page.keyboard.press('Enter');
  assert.equal(await focused(), 'lib-del-no');
  const violations = async () => {
    if (!(await app.eval('typeof axe !== "undefined"'))) await app.page.evaluate(AXE);
    return app.page.evaluate(async () => {
      const result = await axe.run(document, { resultTypes: ['violations'] });
      return result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
        .map((v) => ({ id: v.id, nodes: v.nodes.map((n) => n.target.join(' ')).slice(0, 5) }));
    });
  };
  assert.deepEqual(await violations(), [], 'the view asking to remove');
  await app.page.keyboard.press('Escape');
  assert.equal(await focused(), 'lib-more');
  await app.page.keyboard.press('Enter');
  assert.deepEqual(await violations(), [], 'the view with its menu open');
  await app.page.keyboard.press('Escape');
  await app.page.keyboard.press('Enter');
  await app.page.keyboard.press('End');
  await app.page.keyboard.press('Enter');
  await app.page.keyboard.press('Shift+Tab');
  assert.equal(await focused(), 'lib-del-yes');
  await app.page.keyboard.press('Enter');
  await app.waitForToast(EN.lib_removed);
  assert.deepEqual((await rows(app)).map((r) => r.id), ['trk-1', 'trk-2']);
  assert.equal(await focused(), 'lib-play', 'the keyboard stays in the list');

  // In Persian, right to left.
  await app.eval(() => applyLanguage('fa'));
  assert.equal(await app.eval(() => document.getElementById('library-title').textContent), FA.library_entry);
  assert.match(await app.eval(() => document.getElementById('library-summary').textContent), /^2 آهنگ · /);
  assert.equal(await app.eval(() => document.getElementById('library-sort').options[0].textContent), FA.lib_sort_saved);
  assert.deepEqual(await violations(), [], 'the view in Persian');
});

// The visible controls of the view and the sidebar's entry: none overlaps another, none is cut by the window
// or sideways by what holds it, and the texts that do not fit end in an ellipsis.
function inspectLibrary() {
  const controls = Array.from(document.querySelectorAll('#library-btn, #library-view button, #library-view input, #library-view select, #library-title, #library-summary, #library-view .lib-title, #library-view .lib-artist, #library-view .lib-len, #library-view .lib-size, #player-bar'))
    .filter((el) => el.checkVisibility());
  const list = document.getElementById('library-list').getBoundingClientRect();
  const seen = (el) => {
    const r = el.getBoundingClientRect();
    if (!el.closest('#library-list')) return r;
    return { left: r.left, right: r.right, top: Math.max(r.top, list.top), bottom: Math.min(r.bottom, list.bottom) };
  };
  const problems = [];
  const rects = controls.map(seen);
  for (let i = 0; i < controls.length; i++) {
    const a = rects[i];
    if (a.bottom - a.top < 1) continue;
    if (a.left < -0.5 || a.right > innerWidth + 0.5 || a.top < -0.5 || a.bottom > innerHeight + 0.5) problems.push(`cut: ${controls[i].id || controls[i].className}`);
    for (let j = i + 1; j < controls.length; j++) {
      if (controls[i].contains(controls[j]) || controls[j].contains(controls[i])) continue;
      const b = rects[j];
      const w = Math.min(a.right, b.right) - Math.max(a.left, b.left);
      const h = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
      if (w > 0.5 && h > 0.5) problems.push(`overlap: ${controls[i].id || controls[i].className} and ${controls[j].id || controls[j].className}`);
    }
  }
  for (const el of document.querySelectorAll('#library-view .lib-title, #library-view .lib-artist, #library-label')) {
    if (el.scrollWidth > el.clientWidth + 1 && getComputedStyle(el).textOverflow !== 'ellipsis') problems.push(`does not fit: ${el.textContent}`);
  }
  return { problems, controls: controls.length };
}

for (const [width, height] of [[960, 640], [1920, 1080]]) {
  for (const lang of ['en', 'fa']) {
    test(`the view at ${width} x ${height} (${lang}): no overlap, nothing cut`, async (t) => {
      const many = Array.from({ length: 14 }, (_, i) => ({ id: `trk-${i + 1}`, n: i + 1,
        title: i % 2 ? `A very long song title that goes on and on number ${i + 1}` : `آهنگی با نامی بسیار طولانی برای آزمودن ${i + 1}`,
        artist: i % 3 ? 'Artist with a long name' : 'خواننده', saved_at: 1000 + i }));
      const app = await suite.open(t, { viewport: { width, height }, settings: { language: lang }, before: serviceDown,
        downloaded: many.map((d) => ({ id: d.id, title: d.title })), prepare: (a) => keepDetails(a, many) });
      await openLibrary(app, 14);
      await app.page.locator('#library-list .lib-row').nth(1).locator('.lib-more').click();
      await app.page.locator('#lib-menu .lib-menu-item.danger').click();
      const layout = await app.eval(inspectLibrary);
      await app.screenshot(`library/${width}x${height}-${lang}`);
      assert.ok(layout.controls >= 20, `the controls were found (${layout.controls})`);
      assert.deepEqual(layout.problems, []);
    });
  }
}
