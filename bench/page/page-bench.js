// Page benchmark in Chromium: the time to draw one page of 24 cards from a 50-track answer (renderGrid, with
// style and layout forced), and the time of applyLanguage, each beside a trivial reference measured in the
// same page in the same run. Target: the grid within one 16 ms frame.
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

const WARMUP = 20;
const ROUNDS = Number(process.env.PAGE_BENCH_ROUNDS || 200);
const FRAME_MS = 16;

function stats(samples) {
  const s = [...samples].sort((a, b) => a - b);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  return { median: at(0.5), p95: at(0.95), mean: s.reduce((x, y) => x + y, 0) / s.length };
}

// Runs in the page: times `rounds` calls of each named case after a warm-up; every call is followed by a
// forced style and layout pass so that the time covers what the user waits for.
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
  applyLanguage('en');
  currentPage = 1;
  renderGrid();
  return out;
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
      `${r.renderGrid.median.toFixed(2)} ms against the ${FRAME_MS} ms frame: ` +
      `${r.renderGrid.median <= FRAME_MS ? 'within target' : 'OVER TARGET'}`);
    console.log(`applyLanguage: ${langRatio.toFixed(1)}x the reference; median ${r.applyLanguage.median.toFixed(2)} ms`);
    process.exitCode = r.renderGrid.median <= FRAME_MS ? 0 : 1;
  } finally {
    if (browser) await browser.close();
    if (devhost) await devhost.stop();
    await Promise.all([music.close(), store.close(), update.close()]);
    fs.rmSync(root, { recursive: true, force: true });
  }
}

main().catch((err) => {
  console.error(err);
  process.exitCode = 1;
});
