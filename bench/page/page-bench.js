// Page benchmark: the time to draw one page of 24 cards from a 50-track answer, and the time of applyLanguage,
// each beside a trivial reference measured in the same page in the same run.
// - Chromium (against the development host): renderGrid with style and layout forced, timed in the page.
// - WebKitGTK, the engine users get (the app itself under Xvfb, see webkit.js): renderGrid with its frame painted
//   and covers drawn, timed as the web process's CPU time beyond that of the same frames with no change.
// - Chromium: opening the Up Next panel over a 1,000-track queue, and moving one of its entries (the panel open),
//   with style and layout forced, timed in the page.
// - Chromium: the library view's first screen from a library of 10,000 songs (openLibraryView's drawing:
//   sorting, the rows of the first screen, style and layout), beside the same number of plain rows.
// Targets: the grid's median below one 16 ms frame in each engine, and so the panel's open and move and the
// library's first screen in Chromium. Ends with one "met:"/"missed:" line per
// target and exits non-zero on a miss.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');
const { ensureMedia } = require('../../tests/page/support/media');
const { FakeMusicService, FakeFileStore, FakeUpdateSite } = require('../../tests/page/support/fakes');
const { startDevhost } = require('../../tests/page/support/devhost');
const { songs } = require('../../tests/page/support/songs');
const { FLAGS, CHROMIUM, VIEWPORT, waitUntil } = require('../../tests/page/support/harness');
const { measureWebKit } = require('./webkit');

const WARMUP = 20;
const ROUNDS = Number(process.env.PAGE_BENCH_ROUNDS || 200);
const WEBKIT_WARMUP = 5;
const WEBKIT_ROUNDS = Number(process.env.PAGE_BENCH_WEBKIT_ROUNDS || 60);
const FRAME_MS = 16;

function stats(samples) {
  const s = [...samples].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return { median: at(0.5), p95: at(0.95), mean: s.reduce((x, y) => x + y, 0) / s.length };
}

// Runs in the page: times `rounds` calls of each named case after a warm-up; every call is followed by a
// forced style and layout pass so that the time covers what the user waits for. A case may set the page up
// before each call (`prepare`, with its own layout pass), outside the time.
function measure({ warmup, rounds }) {
  const grid = document.getElementById('music-grid');
  const cases = {
    renderGrid: () => { currentPage = 1; renderGrid(); },
    gridReference: () => {
      // The same 24 boxes with a title each, without the cards' content or handlers.
      let html = '';
      for (let i = 0; i < 24; i++) html += '<div>' + i + '</div>';
      grid.innerHTML = html;
    },
    applyLanguage: (i) => applyLanguage(i % 2 ? 'fa' : 'en'),
    languageReference: (i) => {
      document.documentElement.setAttribute('dir', i % 2 ? 'rtl' : 'ltr');
      document.getElementById('brand-sub').textContent = i % 2 ? 'b' : 'a';
    },
    // Each round opens the panel over the 1,000-track queue; closing it again is not timed.
    openUpNext: {
      prepare: (i) => {
        if (i === 0) {
          const queue = [];
          for (let k = 0; k < 1000; k++) queue.push({ ...allTracks[k % allTracks.length], id: `q${k}`, title: `Queued ${k}` });
          playTrack(queue[0], { queue, index: 0, source: 'search' });
        }
        openUpNext(false);
      },
      run: () => openUpNext(true),
    },
    // One entry near the top goes down the shown rows and back, with the panel open, as a drag would move it.
    moveUpNext: (i) => { moveUpcoming(i % 2 ? 30 : 3, i % 2 ? 3 : 30); },
  };
  const out = {};
  for (const [name, c] of Object.entries(cases)) {
    const run = typeof c === 'function' ? c : c.run;
    const samples = [];
    for (let i = 0; i < warmup + rounds; i++) {
      if (c.prepare) {
        c.prepare(i);
        void document.body.offsetHeight;
      }
      const t0 = performance.now();
      run(i);
      void document.body.offsetHeight;
      const t1 = performance.now();
      if (i >= warmup) samples.push(t1 - t0);
    }
    out[name] = samples;
  }
  openUpNext(false);
  applyLanguage('en');
  currentPage = 1;
  renderGrid();
  return out;
}

// Runs in the page: the library view's first screen from `count` songs, timed as measure() times the grid.
function measureLibrary({ warmup, rounds, count }) {
  const songs = [];
  for (let i = 0; i < count; i++) {
    songs.push({ id: `song-${i}`, title: `Title of song ${i}`, artist: `Artist ${i % 300}`, duration_ms: 180000 + i,
      saved_at: 1700000000 + ((i * 7919) % count), size: 4000000 + i, present: true,
      cover: `http://127.0.0.1:9/covers/c${i}.png` });
  }
  libraryView.songs = songs;
  libraryView.loaded = true;
  libraryView.open = true;
  document.getElementById('results').hidden = true;
  document.getElementById('library-view').hidden = false;
  const list = document.getElementById('library-list');
  const cases = {
    renderLibrary: () => renderLibrary(),
    libraryReference: () => {
      // As many plain rows as the first screen, with a title each.
      let html = '';
      for (let i = 0; i < LIBRARY_FIRST_ROWS; i++) html += '<li>' + i + '</li>';
      list.innerHTML = html;
    },
  };
  const out = {};
  for (const [name, run] of Object.entries(cases)) {
    const samples = [];
    for (let i = 0; i < warmup + rounds; i++) {
      const t0 = performance.now();
      run(i);
      void document.body.offsetHeight;
      const t1 = performance.now();
      if (i >= warmup) samples.push(t1 - t0);
    }
    out[name] = samples;
  }
  libraryView.drawGen += 1;
  return out;
}

const verdicts = [];
function verdict(what, figure, target, met, detail) {
  verdicts.push(`${met ? 'met' : 'missed'}: ${what} ${figure.toFixed(3)} (target ${target}; ${detail})`);
}

async function main() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tesmar-page-bench-'));
  const media = ensureMedia();
  const music = new FakeMusicService();
  const store = new FakeFileStore(media);
  const update = new FakeUpdateSite();
  await Promise.all([music.listen(), store.listen(), update.listen()]);
  music.catalog = songs(50);
  const home = path.join(root, 'home');
  const local = path.join(root, 'local');
  fs.mkdirSync(home);
  fs.mkdirSync(local);
  const deploymentFile = path.join(root, 'deployment.json');
  fs.writeFileSync(deploymentFile, JSON.stringify({ vasl_api_base: music.base, vasl_cdn_base: store.base + '/',
    vasl_default_token: 'page-bench-token', update_site_base: update.base }));
  let devhost;
  let browser;
  try {
    devhost = await startDevhost({ deploymentFile, home, local });
    browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: FLAGS });
    const page = await browser.newPage({ viewport: VIEWPORT });
    await page.goto(devhost.url);
    await waitUntil(() => page.evaluate('typeof allTracks !== "undefined" && allTracks.length === 50'),
      { timeout: 30000, what: 'the boot search with 50 tracks' });
    const raw = await page.evaluate(measure, { warmup: WARMUP, rounds: ROUNDS });
    const r = Object.fromEntries(Object.entries(raw).map(([k, v]) => [k, stats(v)]));
    const fmt = (x) => x.toFixed(3).padStart(8);
    console.log(`page benchmark: ${ROUNDS} rounds after ${WARMUP} warm-up rounds, Chromium ${browser.version()}`);
    console.log('case                 median ms   p95 ms   mean ms');
    for (const [name, s] of Object.entries(r)) {
      console.log(`${name.padEnd(20)} ${fmt(s.median)} ${fmt(s.p95)} ${fmt(s.mean)}`);
    }
    const gridRatio = r.renderGrid.median / Math.max(r.gridReference.median, 1e-3);
    const langRatio = r.applyLanguage.median / Math.max(r.languageReference.median, 1e-3);
    console.log(`renderGrid (24 of 50 cards): ${gridRatio.toFixed(1)}x the reference; median ` +
      `${r.renderGrid.median.toFixed(2)} ms against the ${FRAME_MS} ms frame`);
    console.log(`applyLanguage: ${langRatio.toFixed(1)}x the reference; median ${r.applyLanguage.median.toFixed(2)} ms`);
    verdict('renderGrid (24 of 50 cards), Chromium, style and layout, median ms', r.renderGrid.median,
      `< ${FRAME_MS}`, r.renderGrid.median < FRAME_MS, `p95 ${r.renderGrid.p95.toFixed(2)}; ${ROUNDS} rounds`);
    for (const [name, what] of [['openUpNext', 'Up Next opened over a 1,000-track queue'],
      ['moveUpNext', 'one entry of a 1,000-track Up Next moved']]) {
      verdict(`${what}, Chromium, style and layout, median ms`, r[name].median, `< ${FRAME_MS}`,
        r[name].median < FRAME_MS, `p95 ${r[name].p95.toFixed(2)}; ${ROUNDS} rounds`);
    }

    const libRounds = Math.max(20, Math.floor(ROUNDS / 4));
    const rawLib = await page.evaluate(measureLibrary, { warmup: 5, rounds: libRounds, count: 10000 });
    const l = Object.fromEntries(Object.entries(rawLib).map(([k, v]) => [k, stats(v)]));
    for (const [name, st] of Object.entries(l)) {
      console.log(`${name.padEnd(20)} ${fmt(st.median)} ${fmt(st.p95)} ${fmt(st.mean)}`);
    }
    verdict('library view, first screen of 10,000 songs, Chromium, style and layout, median ms', l.renderLibrary.median,
      `< ${FRAME_MS}`, l.renderLibrary.median < FRAME_MS, `p95 ${l.renderLibrary.p95.toFixed(2)}; reference ` +
      `${l.libraryReference.median.toFixed(2)}; ${libRounds} rounds`);

    const webkit = await measureWebKit({
      deployment: { vasl_api_base: music.base, vasl_cdn_base: store.base + '/', vasl_default_token: 'page-bench-token',
        update_site_base: update.base },
      warmup: WEBKIT_WARMUP, rounds: WEBKIT_ROUNDS,
    });
    const w = Object.fromEntries(Object.entries(webkit.samples).map(([k, v]) => [k, stats(v)]));
    console.log(`\npage benchmark in WebKitGTK: ${WEBKIT_ROUNDS} rounds after ${WEBKIT_WARMUP} warm-up rounds, CPU ` +
      `time of the web process over the frame of the change and the next, ${webkit.version}`);
    console.log('case                 median ms   p95 ms   mean ms');
    for (const [name, s] of Object.entries(w)) {
      console.log(`${name.padEnd(20)} ${fmt(s.median)} ${fmt(s.p95)} ${fmt(s.mean)}`);
    }
    // The frames' and the test hook's own cost, measured the same way with no change, is taken off.
    const gridMs = w.renderGrid.median - w.frames.median;
    const referenceMs = w.gridReference.median - w.frames.median;
    console.log(`renderGrid (24 of 50 cards), painted: ${gridMs.toFixed(2)} ms beyond the bare frames; ` +
      `the reference's 24 boxes ${referenceMs.toFixed(2)} ms`);
    verdict('renderGrid (24 of 50 cards), WebKitGTK, painted, median CPU ms', gridMs, `< ${FRAME_MS}`,
      gridMs < FRAME_MS, `p95 ${(w.renderGrid.p95 - w.frames.median).toFixed(2)}; reference ` +
      `${referenceMs.toFixed(2)}; ${WEBKIT_ROUNDS} rounds`);
  } finally {
    if (browser) await browser.close();
    if (devhost) await devhost.stop();
    await Promise.all([music.close(), store.close(), update.close()]);
    fs.rmSync(root, { recursive: true, force: true });
  }
}

main().catch((err) => {
  console.error(err);
  verdicts.push(`missed: page benchmark did not finish (${String(err.message || err).split('\n')[0]})`);
}).finally(() => {
  console.log('');
  for (const line of verdicts) console.log(line);
  process.exitCode = verdicts.length && verdicts.every((line) => line.startsWith('met: ')) ? 0 : 1;
});
