// The page test harness: per test file, the fakes of the music service, file store and update site and one
// Chromium; per test, a development host on a fresh home folder and a fresh browser context on its page, with
// Playwright's clock installed. `pageSuite()` registers the file's set-up and tear-down with node:test and
// returns `open(t, options)`, which gives an App: the page plus helpers that read the page's state.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');
const { ensureMedia } = require('./media');
const { FakeMusicService, FakeFileStore, FakeUpdateSite, sleep } = require('./fakes');
const { startDevhost, REPO } = require('./devhost');

const CHROMIUM = process.env.TESMAR_CHROMIUM || '/usr/bin/chromium';
// Playwright gives every launch a fresh --user-data-dir of its own (it refuses one in `args`).
// Autoplay is allowed as in the app's web view, whose automatic Next plays without a user gesture.
const FLAGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--autoplay-policy=no-user-gesture-required'];
const VIEWPORT = { width: 1380, height: 920 };
const ARTIFACTS = path.join(REPO, 'artifacts', 'page');
const DEFAULT_TIMEOUT = 15000;
const FLUSH_URL = 'http://127.0.0.1:9/flush.mp3';

// Polls `probe` (sync or async) until it returns a truthy value, and returns that value. Tests wait on
// conditions with a deadline, never on fixed sleeps.
async function waitUntil(probe, { timeout = DEFAULT_TIMEOUT, interval = 40, what = 'condition' } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await probe();
      if (last) return last;
    } catch (err) {
      last = err;
    }
    if (Date.now() > deadline) {
      const detail = last instanceof Error ? last.message : JSON.stringify(last);
      throw new Error(`timed out after ${timeout} ms waiting for ${what} (last: ${detail})`);
    }
    await sleep(interval);
  }
}

// A Track as the host makes it from a service song (the page's record), for files written before start.
function trackFromSong(song, cdnBase) {
  const md = song.audioMetadata || {};
  const cdn = (p) => {
    const s = (p || '').trim();
    if (!s) return '';
    if (s.startsWith('http://') || s.startsWith('https://')) return s;
    return cdnBase + s.replace(/^\/uploads\//, '').replace(/^uploads\//, '').replace(/^\/+/, '');
  };
  const track = {
    id: song._id,
    title: md.title || song.name || '',
    artist: md.artist || (song.uploader && song.uploader.displayName) || '\u2014',
  };
  if (md.album) track.album = md.album;
  const cover = cdn(md.artwork) || cdn(song.thumbnail);
  if (cover) { track.cover = cover; track.artwork_url = cover; }
  if (md.duration > 0) track.duration_ms = Math.trunc(md.duration * 1000);
  const audio = cdn(song.filename);
  if (audio) track.audio_url = audio;
  return track;
}

// Runs in the page before its own script: keeps a log of every toast shown and of the audio element's events,
// so that tests can tell what happened between two looks at the page.
function observePage() {
  window.__toastLog = [];
  window.__mediaLog = [];
  for (const type of ['play', 'pause', 'ended', 'error', 'emptied', 'loadstart', 'playing']) {
    document.addEventListener(type, (e) => {
      if (e.target && e.target.id === 'audio-player') {
        window.__mediaLog.push({ type, at: e.target.currentTime, src: e.target.getAttribute('src') || '' });
      }
    }, true);
  }
  document.addEventListener('DOMContentLoaded', () => {
    const box = document.getElementById('toast-container');
    if (!box) return;
    new MutationObserver((records) => {
      for (const r of records) for (const n of r.addedNodes) window.__toastLog.push(n.textContent.trim());
    }).observe(box, { childList: true });
  });
}

class App {
  constructor(suite, t) {
    this.suite = suite;
    this.t = t;
    this.music = suite.music;
    this.store = suite.store;
    this.update = suite.update;
    this.callLog = [];
    this.pageErrors = [];
    this.consoleErrors = [];
    this.held = [];          // intercepted binding calls, held until released
    this.interceptors = [];  // (call, route) => true when the interceptor answered the call
  }

  // ---- start and stop ----

  async start(opts) {
    const s = this.suite;
    this.dir = fs.mkdtempSync(path.join(s.root, 'test-'));
    this.home = path.join(this.dir, 'home');
    this.local = path.join(this.dir, 'local');
    this.appData = path.join(this.local, 'TesmarSongManager');
    fs.mkdirSync(this.home, { recursive: true });
    fs.mkdirSync(this.local, { recursive: true });
    this.deploymentFile = path.join(this.dir, 'deployment.json');
    fs.writeFileSync(this.deploymentFile, JSON.stringify({
      vasl_api_base: this.music.base,
      vasl_cdn_base: this.store.base + '/',
      vasl_default_token: 'page-test-token',
      update_site_base: this.update.base,
    }, null, 2));
    if (opts.settings !== undefined) {
      const text = typeof opts.settings === 'string' ? opts.settings : JSON.stringify(opts.settings, null, 2);
      fs.writeFileSync(path.join(this.home, '.tesmarsongmanager_config.json'), text);
    }
    if (opts.playlists) {
      fs.writeFileSync(path.join(this.home, '.tesmarsongmanager_playlists.json'),
        JSON.stringify(opts.playlists, null, 2));
    }
    if (opts.downloaded) this.seedDownloads(opts.downloaded);
    // More files of the app's own, written before the host starts (as a past session would have left them).
    if (opts.prepare) opts.prepare(this);
    if (opts.catalog) this.music.catalog = opts.catalog;

    this.devhost = await startDevhost({ deploymentFile: this.deploymentFile, home: this.home, local: this.local });
    this.context = await s.browser.newContext({ viewport: opts.viewport || VIEWPORT, deviceScaleFactor: 1 });
    if (opts.clock !== false) {
      const now = Date.now();
      await this.context.clock.install({ time: now });
      if (opts.clock === 'paused') await this.context.clock.pauseAt(now + 10);
    }
    if (opts.interceptors) this.interceptors.push(...opts.interceptors);
    if (opts.holdInit || opts.intercept || opts.interceptors) await this.installInterceptor(opts.holdInit);
    await this.context.addInitScript(observePage);
    this.page = await this.context.newPage();
    this.page.setDefaultTimeout(DEFAULT_TIMEOUT);
    this.page.on('pageerror', (err) => this.pageErrors.push(String(err && err.message || err)));
    this.page.on('console', (msg) => { if (msg.type() === 'error') this.consoleErrors.push(msg.text()); });
    this.page.on('request', (req) => {
      if (req.method() !== 'POST' || new URL(req.url()).pathname !== '/call') return;
      let call;
      try { call = JSON.parse(req.postData() || '{}'); } catch { call = {}; }
      this.callLog.push({ name: call.name, args: call.args || [], at: Date.now() });
    });
    await this.page.goto(this.devhost.url);
    if (opts.waitBoot !== false && !opts.holdInit && opts.clock !== 'paused') await this.waitBooted();
    return this;
  }

  async close() {
    try { if (this.context) await this.context.close(); } catch { /* already gone */ }
    try { if (this.devhost) await this.devhost.stop(); } catch { /* already gone */ }
    this.suite.resetFakes();
    fs.rmSync(this.dir, { recursive: true, force: true });
  }

  // Pre-downloaded songs: the audio file and a manifest entry tagged for the current source.
  seedDownloads(list) {
    const dir = path.join(this.appData, 'downloads');
    fs.mkdirSync(dir, { recursive: true });
    const manifest = {};
    for (const item of list) {
      const track = item._id ? trackFromSong(item, this.store.base + '/') : item;
      const safe = (track.title || 'track').replace(/[\x00-\x1f<>:"/\\|?*]/g, '_').slice(0, 80);
      fs.copyFileSync(this.suite.media.files['tone-a'], path.join(dir, `${safe}_${track.id}.mp3`));
      manifest[track.id] = { id: track.id, title: track.title, source: 'tesmar2' };
    }
    fs.writeFileSync(path.join(dir, 'downloads.json'), JSON.stringify(manifest, null, 2));
  }

  // Routes the page's binding calls through the test, so that it can hold one (an unanswered mInit) or answer
  // it itself. Every call that no interceptor takes goes on to the host unchanged.
  async installInterceptor(holdInit) {
    if (holdInit) {
      this.interceptors.push((call, route) => {
        if (call.name !== 'mInit') return false;
        this.held.push({ call, route });
        return true;
      });
    }
    await this.context.route((url) => url.pathname === '/call', async (route) => {
      let call;
      try { call = JSON.parse(route.request().postData() || '{}'); } catch { call = {}; }
      for (const take of this.interceptors) {
        if (await take(call, route)) return;
      }
      await route.continue();
    });
  }

  // Lets the held calls of `name` go on to the host.
  async release(name) {
    const mine = this.held.filter((h) => h.call.name === name);
    this.held = this.held.filter((h) => h.call.name !== name);
    for (const h of mine) await h.route.continue();
    return mine.length;
  }

  // ---- reading the page ----

  eval(expr, arg) {
    return this.page.evaluate(expr, arg);
  }

  // Polls a page expression (text or function) until it is truthy.
  waitFor(expr, opts = {}) {
    const what = opts.what || (typeof expr === 'string' ? expr : String(expr).slice(0, 120));
    return waitUntil(() => this.page.evaluate(expr, opts.arg), { ...opts, what });
  }

  waitUntil(probe, opts) {
    return waitUntil(probe, opts);
  }

  // Binding calls that the page made, by name (the harness's own flush resolves left out).
  calls(name) {
    return this.callLog.filter((c) => c.name === name && !(c.name === 'mResolve' && c.args[4] === FLUSH_URL));
  }

  // The app is revealed and the boot search has been answered (the grid no longer says "Searching…").
  async waitBooted() {
    await this.waitFor(`typeof __booted !== 'undefined' && __booted === true &&
      (function () {
        var g = document.getElementById('music-grid');
        return !!g && g.children.length > 0 && g.textContent.trim() !== t('searching');
      })()`, { what: 'the boot search to be answered' });
  }

  async waitSearchSettled() {
    await this.waitFor(`(function () {
      var g = document.getElementById('music-grid');
      return g.children.length > 0 && g.textContent.trim() !== t('searching');
    })()`, { what: 'the search to be answered' });
  }

  cards() {
    return this.page.locator('#music-grid > :not(p)');
  }

  card(i) {
    return this.cards().nth(i);
  }

  // Title and artist of every card shown, as the user reads them.
  cardTexts() {
    return this.page.evaluate(() => Array.from(document.querySelectorAll('#music-grid > :not(p)')).map((c) => {
      const lines = c.innerText.split('\n').map((s) => s.trim()).filter(Boolean);
      return { title: lines[0] || '', artist: lines[1] || '' };
    }));
  }

  // The grid's one message paragraph, or null when the grid shows cards.
  gridMessage() {
    return this.page.evaluate(() => {
      const g = document.getElementById('music-grid');
      const items = Array.from(g.children);
      if (items.length === 1 && items[0].tagName === 'P') return items[0].textContent.trim();
      return null;
    });
  }

  indicator() {
    return this.page.evaluate(() => document.getElementById('page-indicator').textContent.trim());
  }

  // The page buttons in order: { text, title, current }; the current one is filled with --primary.
  pageButtons() {
    return this.page.evaluate(() => {
      const probe = document.createElement('div');
      probe.style.color = 'var(--primary)';
      document.body.appendChild(probe);
      const primary = getComputedStyle(probe).color;
      probe.remove();
      return Array.from(document.querySelectorAll('#pagination button')).map((b) => ({
        text: b.textContent.trim(),
        title: b.getAttribute('title') || '',
        current: getComputedStyle(b).backgroundColor === primary,
      }));
    });
  }

  // A compact form of the page buttons for comparisons: "First", "Prev", "1", "[2]", "Next", "Last".
  async pageButtonLabels() {
    return (await this.pageButtons()).map((b) => {
      const label = b.text || b.title;
      return b.current ? `[${label}]` : label;
    });
  }

  toasts() {
    return this.page.evaluate(() => Array.from(document.querySelectorAll('#toast-container > *'))
      .map((el) => el.textContent.trim()));
  }

  // Every toast shown since the page loaded, in order.
  toastLog() {
    return this.page.evaluate(() => window.__toastLog.slice());
  }

  mediaLog(type) {
    return this.page.evaluate((t) => window.__mediaLog.filter((e) => !t || e.type === t), type);
  }

  // Waits until the request of an asynchronous binding call has been settled in the page.
  async waitSettled(call) {
    await this.waitFor((id) => !Object.prototype.hasOwnProperty.call(__pending, id),
      { arg: call.args[0], what: `${call.name} ${call.args[0]} to settle` });
  }

  async waitForToast(text, opts = {}) {
    return this.waitUntil(async () => (await this.toastLog()).includes(text),
      { what: `toast ${JSON.stringify(text)}`, ...opts });
  }

  // Clicks the cover of card i (away from its two buttons, in either reading direction).
  async clickCard(i) {
    await this.card(i).click({ position: { x: 80, y: 120 } });
  }

  // Deletes a playlist as the user does: its trash, then Delete in the row (the first row when `name` is left out).
  async deletePlaylistRow(name) {
    const rows = this.page.locator('#playlist-list .playlist-item', name === undefined ? {} : { hasText: name });
    const row = rows.first();
    await row.locator('.pl-del').click();
    await row.locator('.pl-del-yes').click();
  }

  // The add ("add") or download ("dl") button of card i, after pointing at the card so that it shows.
  async cardButton(i, which) {
    const card = this.card(i);
    await card.hover({ position: { x: 80, y: 200 } });
    return which === 'dl' ? card.locator('.dl-btn') : card.locator('[title]:not(.dl-btn)').first();
  }

  audio() {
    return this.page.evaluate(() => {
      const a = document.getElementById('audio-player');
      return { src: a.getAttribute('src') || '', currentSrc: a.currentSrc, currentTime: a.currentTime,
        duration: a.duration, paused: a.paused, ended: a.ended, loop: a.loop, volume: a.volume,
        readyState: a.readyState };
    });
  }

  player() {
    return this.page.evaluate(`({
      id: currentTrack ? String(currentTrack.id) : null,
      pendingId: pendingResolve ? String(pendingResolve.id) : null,
      queueIndex: queueIndex,
      queueLength: playQueue ? playQueue.length : 0,
      queueSource: queueSource,
      repeatMode: repeatMode,
      prefetchDone: prefetchDone
    })`);
  }

  // Waits until track `id` is current and audibly playing (its position moves on).
  async waitPlaying(id, opts = {}) {
    const first = await this.waitUntil(async () => {
      const p = await this.player();
      const a = await this.audio();
      return p.id === String(id) && !a.paused && a.currentSrc && a.readyState !== 0 ? a : null;
    }, { what: `track ${id} to play`, ...opts });
    await this.waitUntil(async () => (await this.audio()).currentTime > first.currentTime,
      { what: `track ${id} to advance`, ...opts });
  }

  async seek(seconds) {
    await this.page.evaluate((s) => { document.getElementById('audio-player').currentTime = s; }, seconds);
  }

  // Waits until every delivery that the host dispatched before now has reached the page: a resolve of a
  // track whose address is known answers without any network work, and deliveries arrive in dispatch order.
  async flush() {
    await this.page.evaluate((url) => bridgeResolve({ id: '', title: '', artist: '',
      audio_url: url }), FLUSH_URL);
  }

  // Lines of the host's diagnostic log.
  logLines() {
    try {
      return fs.readFileSync(path.join(this.appData, 'tesmar-debug.log'), 'utf8').split('\n').filter(Boolean);
    } catch {
      return [];
    }
  }

  // ---- clock ----

  // Stops the page's clock about where it stands (the clock runs on while the request travels).
  async pauseClock() {
    for (let margin = 20; ; margin *= 2) {
      const now = await this.page.evaluate(() => Date.now());
      try {
        await this.page.clock.pauseAt(now + margin);
        return;
      } catch (err) {
        if (margin > 5000 || !/past/.test(String(err))) throw err;
      }
    }
  }

  runFor(ms) {
    return this.page.clock.runFor(ms);
  }

  resumeClock() {
    return this.page.clock.resume();
  }

  // ---- artifacts ----

  async screenshot(name) {
    const file = path.join(ARTIFACTS, `${name}.png`);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    // A large window on a busy machine takes a while to draw.
    await this.page.screenshot({ path: file, timeout: 60000 });
    return file;
  }
}

// Registers the file's set-up and tear-down; returns { open, music, store, update, ... }.
function pageSuite() {
  const { before, after } = require('node:test');
  const suite = {
    root: null,
    media: null,
    browser: null,
    music: new FakeMusicService(),
    store: null,
    update: new FakeUpdateSite(),
    resetFakes() {
      suite.music.reset();
      suite.store.reset();
      suite.update.reset();
    },
    trackOf(song) {
      return trackFromSong(song, suite.store.base + '/');
    },
    // Starts the devhost and a page for one test; torn down after the test.
    async open(t, opts = {}) {
      const app = new App(suite, t);
      t.after(() => app.close());
      suite.resetFakes();
      if (opts.catalog) suite.music.catalog = opts.catalog;
      if (opts.before) await opts.before(suite);
      return app.start(opts);
    },
  };
  before(async () => {
    suite.root = fs.mkdtempSync(path.join(os.tmpdir(), 'tesmar-page-'));
    suite.media = ensureMedia();
    suite.store = new FakeFileStore(suite.media);
    await Promise.all([suite.music.listen(), suite.store.listen(), suite.update.listen()]);
    suite.browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: FLAGS });
  });
  after(async () => {
    if (suite.browser) await suite.browser.close();
    await Promise.all([suite.music.close(), suite.store && suite.store.close(), suite.update.close()]);
    if (suite.root) fs.rmSync(suite.root, { recursive: true, force: true });
  });
  return suite;
}

module.exports = { pageSuite, waitUntil, trackFromSong, ARTIFACTS, VIEWPORT, FLAGS, CHROMIUM };
