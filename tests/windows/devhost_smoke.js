// Start-up smoke test of the Windows development host under Wine: it serves the page on 127.0.0.1, answers
// mInit, runs a search against a fake music service, downloads the found song from a fake file store and serves
// it back through its relay, in a Wine prefix of its own (so a fresh profile). Usage:
// node devhost_smoke.js WINE DEVHOST_EXE
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { FakeMusicService } = require('../page/support/fakes');
const { song } = require('../page/support/songs');

const wine = process.argv[2];
const devhostExe = path.resolve(process.argv[3]);
const AUDIO = Buffer.alloc(300 * 1024, 0);
for (let i = 0; i < AUDIO.length; i++) AUDIO[i] = (i * 7 + (i >> 10)) & 0xff;

// A Unix path as the Windows process names it (Wine's drive Z: is the root).
function windowsPath(p) {
  return 'Z:' + p.replace(/\//g, '\\');
}

function request(url, { method = 'GET', headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request(url, { method, headers }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
    });
    req.on('error', reject);
    req.setTimeout(60000, () => req.destroy(new Error(`no answer from ${url}`)));
    if (body !== undefined) req.write(body);
    req.end();
  });
}

// The event stream of deliveries: resolves `waitFor(reqID)` with the final payload of that request.
function openEvents(base, token, session) {
  const delivered = new Map();
  const waiters = new Map();
  const req = http.get(`${base}/events?token=${token}&session=${session}`, (res) => {
    let buffer = '';
    res.setEncoding('utf8');
    res.on('data', (chunk) => {
      buffer += chunk;
      let end;
      while ((end = buffer.indexOf('\n\n')) >= 0) {
        const event = buffer.slice(0, end);
        buffer = buffer.slice(end + 2);
        const data = event.split('\n').filter((l) => l.startsWith('data: ')).map((l) => l.slice(6)).join('\n');
        const call = /^window\.__deliver\(([\s\S]*)\);$/.exec(data);
        if (!call) continue;
        const args = JSON.parse('[' + call[1] + ']');
        if (args.length !== 2) continue;  // progress reports
        delivered.set(args[0], JSON.parse(args[1]));
        if (waiters.has(args[0])) waiters.get(args[0])(JSON.parse(args[1]));
      }
    });
  });
  const opened = new Promise((resolve) => req.on('response', resolve));
  return {
    opened,
    close: () => req.destroy(),
    waitFor: (id, ms = 60000) => new Promise((resolve, reject) => {
      if (delivered.has(id)) return resolve(delivered.get(id));
      const timer = setTimeout(() => reject(new Error(`nothing delivered for ${id} in ${ms} ms`)), ms);
      waiters.set(id, (payload) => { clearTimeout(timer); resolve(payload); });
    }),
  };
}

async function main() {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tesmar-winsmoke-'));
  const music = await new FakeMusicService().listen();
  music.catalog = [song(1, { metadata: { title: 'آهنگ یک' } })];
  const store = http.createServer((req, res) => {
    res.writeHead(req.url.endsWith('.mp3') ? 200 : 404, { 'Content-Type': 'audio/mpeg', 'Content-Length': AUDIO.length });
    res.end(AUDIO);
  });
  await new Promise((resolve) => store.listen(0, '127.0.0.1', resolve));
  const deployment = path.join(work, 'deployment.json');
  fs.writeFileSync(deployment, JSON.stringify({
    vasl_api_base: music.base,
    vasl_cdn_base: `http://127.0.0.1:${store.address().port}/`,
    vasl_default_token: 'smoke-token',
    update_site_base: music.base,
  }));

  const env = { ...process.env, WINEPREFIX: path.join(work, 'wine'), WINEDEBUG: '-all', NO_PROXY: '127.0.0.1,localhost' };
  for (const key of Object.keys(env)) if (/^(https?|all)_proxy$/i.test(key)) delete env[key];
  const child = spawn(wine, [devhostExe, '--deployment', windowsPath(deployment)], { env, cwd: work,
    stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (c) => { stderr += c; });
  let events;
  try {
    const url = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`no address within 120 s\n${stderr}`)), 120000);
      let out = '';
      child.stdout.on('data', (c) => {
        out += c;
        const m = /devhost: (http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]+)/.exec(out);
        if (m) { clearTimeout(timer); resolve(m[1]); }
      });
      child.on('exit', (code) => reject(new Error(`devhost ended with ${code}\n${stderr}`)));
    });
    const base = url.slice(0, url.indexOf('/?'));
    const token = new URL(url).searchParams.get('token');

    const page = await request(url);
    assert.equal(page.status, 200);
    assert.match(page.body.toString(), /<title>TesmarSongManager<\/title>/);

    const session = 'smoke';
    events = openEvents(base, token, session);
    await events.opened;
    const call = async (name, ...args) => {
      const answer = await request(`${base}/call`, { method: 'POST',
        headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' },
        body: JSON.stringify({ name, args, session }) });
      assert.equal(answer.status, 200, `${name}: ${answer.body}`);
      return JSON.parse(answer.body.toString()).result;
    };

    assert.deepEqual(JSON.parse(await call('mInit')), { theme: 'tesmar', language: 'en' });

    assert.equal(await call('mSearch', 'r1', 'آهنگ'), 'ok');
    const found = await events.waitFor('r1');
    assert.equal(found.tracks.length, 1, JSON.stringify(found));
    const track = found.tracks[0];
    assert.equal(track.title, 'آهنگ یک');
    assert.equal(music.searches()[0].q, 'آهنگ');

    assert.equal(await call('mDownloadSong', 'r2', JSON.stringify(track)), 'ok');
    const downloaded = await events.waitFor('r2');
    assert.ok(!downloaded.error, JSON.stringify(downloaded));
    assert.deepEqual(JSON.parse(await call('mListDownloaded')), { ids: [track.id] });

    assert.equal(await call('mResolve', 'r3', track.id, track.title, track.artist, track.audio_url || ''), 'ok');
    const resolved = await events.waitFor('r3');
    assert.equal(resolved.offline, true, JSON.stringify(resolved));
    const served = await request(resolved.stream_url);
    assert.equal(served.status, 200);
    assert.ok(served.body.equals(AUDIO), `the relay served ${served.body.length} bytes that differ`);
    const range = await request(resolved.stream_url, { headers: { Range: 'bytes=1000-1999' } });
    assert.equal(range.status, 206);
    assert.ok(range.body.equals(AUDIO.subarray(1000, 2000)));
    console.log('devhost smoke: page, mInit, search, download and the relay answered under Wine');
  } finally {
    if (events) events.close();
    child.kill('SIGKILL');
    // The prefix's server goes with its last process; waited for, so the prefix can be removed.
    spawn(path.join(path.dirname(wine), 'wineserver'), ['-k'], { env, stdio: 'ignore' });
    await new Promise((resolve) => setTimeout(resolve, 1000));
    await music.close();
    store.close();
    try { fs.rmSync(work, { recursive: true, force: true, maxRetries: 5, retryDelay: 500 }); } catch { /* left in tmp */ }
  }
}

main().catch((err) => {
  console.error(`devhost smoke: ${err.stack || err}`);
  process.exit(1);
});
