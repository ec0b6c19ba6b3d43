// Fakes of the outside services on 127.0.0.1: the music service's search API, its file store and the update
// site. Each records the requests it gets and answers as the running test scripts it: tracks, delays, errors,
// status codes and answers that hang until released or until the fake is reset.
'use strict';

const fs = require('node:fs');
const http = require('node:http');
const { coverSvg, coverPng } = require('./media');

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

// A gate: an answer waits on `promise` until the test calls open().
function gate() {
  let open;
  const promise = new Promise((resolve) => { open = resolve; });
  return { promise, open };
}

class FakeServer {
  constructor(name) {
    this.name = name;
    this.requests = [];
    this.sockets = new Set();
    this.hung = new Set();  // responses held open until reset() or close()
    this.server = http.createServer((req, res) => {
      this._handle(req, res).catch((err) => {
        if (!res.headersSent) {
          res.statusCode = 500;
          res.end(String(err && err.stack || err));
        } else {
          res.destroy();
        }
      });
    });
    this.server.on('connection', (socket) => {
      this.sockets.add(socket);
      socket.on('close', () => this.sockets.delete(socket));
    });
  }

  async listen() {
    await new Promise((resolve, reject) => {
      this.server.once('error', reject);
      this.server.listen(0, '127.0.0.1', resolve);
    });
    this.port = this.server.address().port;
    this.base = `http://127.0.0.1:${this.port}`;
    return this;
  }

  // Ends every held answer (the client sees the connection close) and forgets the log.
  reset() {
    for (const res of this.hung) res.destroy();
    this.hung.clear();
    this.requests = [];
  }

  async close() {
    this.reset();
    for (const socket of this.sockets) socket.destroy();
    await new Promise((resolve) => this.server.close(() => resolve()));
  }

  // Applies the timing part of a reply: delay, gate, hang. Returns false when the answer must not be written.
  async _wait(reply, res) {
    if (reply.delay) await sleep(reply.delay);
    if (reply.gate) await (reply.gate.promise || reply.gate);
    if (reply.hang) {
      this.hung.add(res);
      res.on('close', () => this.hung.delete(res));
      return false;
    }
    return !res.destroyed;
  }

  _json(res, status, value) {
    const body = typeof value === 'string' ? value : JSON.stringify(value);
    res.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) });
    res.end(body);
  }
}

// The music service's search API: GET /api/music/search?limit=N&q=TEXT.
// By default every search answers the first `limit` songs of `catalog`, and the probe (q "ping", limit 1)
// answers 200. A test scripts answers with `handler(req)`, which returns a reply or undefined for the default:
//   { songs: [...] }            an answer with these song records (pagination added); without `songs`,
//                               `status` or `body`, an answer from the catalog
//   { status, body }            another status and body (an object is sent as JSON)
//   { delay: ms }               wait first; combines with the others
//   { gate: gate() }            wait until the test opens the gate
//   { hang: true }              never answer (until reset)
// `probe` is the reply for probes (same forms); `null` means the default.
class FakeMusicService extends FakeServer {
  constructor() {
    super('music');
    this.catalog = [];
    this.handler = null;
    this.probe = null;
  }

  reset() {
    super.reset();
    this.catalog = [];
    this.handler = null;
    this.probe = null;
  }

  searches() {
    return this.requests.filter((r) => r.path === '/api/music/search' && !r.isProbe);
  }

  probes() {
    return this.requests.filter((r) => r.isProbe);
  }

  async _handle(req, res) {
    const url = new URL(req.url, 'http://127.0.0.1');
    const entry = {
      method: req.method,
      path: url.pathname,
      q: url.searchParams.get('q'),
      limit: Number(url.searchParams.get('limit')),
      rawQuery: url.search,
      auth: req.headers.authorization || '',
      userAgent: req.headers['user-agent'] || '',
      at: Date.now(),
    };
    entry.isProbe = entry.q === 'ping' && entry.limit === 1;
    this.requests.push(entry);
    if (entry.path !== '/api/music/search') {
      this._json(res, 404, { message: 'not found' });
      return;
    }
    let reply;
    if (entry.isProbe) reply = this.probe;
    else if (this.handler) reply = this.handler(entry);
    if (typeof reply === 'function') reply = reply(entry);
    reply = await reply;
    if (!reply) reply = entry.isProbe ? { songs: [] } : { songs: this.catalog.slice(0, entry.limit || 50) };
    if (!(await this._wait(reply, res))) return;
    if (reply.status && reply.status !== 200) {
      this._json(res, reply.status, reply.body !== undefined ? reply.body : { message: 'failure' });
      return;
    }
    if (reply.body !== undefined) {
      this._json(res, 200, reply.body);
      return;
    }
    const songs = reply.songs || this.catalog.slice(0, entry.limit || 50);
    this._json(res, 200, { songs, pagination: { current: 1, total: 1, totalSongs: songs.length } });
  }
}

// The file store: serves the test MP3 files with byte ranges, and cover drawings.
//   GET|HEAD /<name>.mp3      the audio file that audioFor(name) picks (a tone by default); Range honoured
//   GET /covers/<n>.svg       a cover drawing; /covers/<n>.png the same as a one-colour bitmap
// `fail[name]` = status answers that status for one path (without the leading slash); `replies[name]` takes
// the reply forms of the music fake (delay, gate, hang) before the file is sent, and { stallAfter: bytes }:
// send that many bytes of the file and then nothing more, keeping the connection open, as a dead stream does.
class FakeFileStore extends FakeServer {
  constructor(media) {
    super('files');
    this.media = media;
    this.fail = {};
    this.replies = {};
    this.audioFor = (name) => this.defaultAudio(name);
  }

  reset() {
    super.reset();
    this.fail = {};
    this.replies = {};
    this.audioFor = (name) => this.defaultAudio(name);
  }

  // "short*.mp3" gets the 4-second tone; every other name one of the 40-second tones, picked by its digits.
  defaultAudio(name) {
    if (name.startsWith('short')) return this.media.files.short;
    const digits = Number((name.match(/\d+/) || ['0'])[0]);
    const tones = ['tone-a', 'tone-b', 'tone-c'];
    return this.media.files[tones[digits % tones.length]];
  }

  audioRequests(name) {
    return this.requests.filter((r) => r.path.endsWith('.mp3') && (!name || r.path === '/' + name));
  }

  async _handle(req, res) {
    const url = new URL(req.url, 'http://127.0.0.1');
    const name = decodeURIComponent(url.pathname.replace(/^\/+/, ''));
    this.requests.push({ method: req.method, path: url.pathname, range: req.headers.range || '',
      userAgent: req.headers['user-agent'] || '', at: Date.now() });
    const reply = this.replies[name];
    if (reply && !(await this._wait(reply, res))) return;
    if (this.fail[name]) {
      res.writeHead(this.fail[name], { 'Content-Type': 'text/plain' });
      res.end('failure\n');
      return;
    }
    const cover = name.match(/^covers\/c?(\d+)\.svg$/);
    if (cover) {
      const body = coverSvg(cover[1]);
      res.writeHead(200, { 'Content-Type': 'image/svg+xml', 'Content-Length': Buffer.byteLength(body) });
      res.end(req.method === 'HEAD' ? undefined : body);
      return;
    }
    const bitmap = name.match(/^covers\/c?(\d+)\.png$/);
    if (bitmap) {
      const body = coverPng(bitmap[1]);
      res.writeHead(200, { 'Content-Type': 'image/png', 'Content-Length': body.length });
      res.end(req.method === 'HEAD' ? undefined : body);
      return;
    }
    if (!name.endsWith('.mp3')) {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('not found\n');
      return;
    }
    const file = this.audioFor(name);
    const data = fs.readFileSync(file);
    const size = data.length;
    const headers = { 'Content-Type': 'audio/mpeg', 'Accept-Ranges': 'bytes' };
    let start = 0;
    let end = size - 1;
    let status = 200;
    const range = /^bytes=(\d*)-(\d*)$/.exec(req.headers.range || '');
    if (range) {
      if (range[1] === '' && range[2] !== '') {
        start = Math.max(0, size - Number(range[2]));
      } else {
        start = Number(range[1] || 0);
        if (range[2] !== '') end = Math.min(size - 1, Number(range[2]));
      }
      if (start >= size || start > end) {
        res.writeHead(416, { 'Content-Range': `bytes */${size}` });
        res.end();
        return;
      }
      status = 206;
      headers['Content-Range'] = `bytes ${start}-${end}/${size}`;
    }
    headers['Content-Length'] = end - start + 1;
    res.writeHead(status, headers);
    if (reply && reply.stallAfter !== undefined && req.method !== 'HEAD') {
      res.write(data.subarray(start, Math.min(end + 1, start + reply.stallAfter)));
      this.hung.add(res);
      res.on('close', () => this.hung.delete(res));
      return;
    }
    res.end(req.method === 'HEAD' ? undefined : data.subarray(start, end + 1));
  }
}

// The update site: the app page GET /app?id=tesmar-song-manager (with the version mark) and the catalogue
// GET /api/content. `version` is what both list; `appReply` and `apiReply` (reply forms, see above; also
// { status }) replace the answers.
class FakeUpdateSite extends FakeServer {
  constructor() {
    super('update');
    this.version = '2.2';
    this.appReply = null;
    this.apiReply = null;
  }

  reset() {
    super.reset();
    this.version = '2.2';
    this.appReply = null;
    this.apiReply = null;
  }

  async _handle(req, res) {
    const url = new URL(req.url, 'http://127.0.0.1');
    this.requests.push({ method: req.method, path: url.pathname, search: url.search, at: Date.now() });
    const isApp = url.pathname === '/app';
    const isApi = url.pathname === '/api/content';
    if (!isApp && !isApi) {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('not found\n');
      return;
    }
    const reply = (isApp ? this.appReply : this.apiReply) || {};
    if (!(await this._wait(reply, res))) return;
    if (reply.status && reply.status !== 200) {
      res.writeHead(reply.status, { 'Content-Type': 'text/plain' });
      res.end('failure\n');
      return;
    }
    if (isApp) {
      const body = '<!doctype html><html><head><title>TesmarSongManager</title></head><body>' +
        '<h1>TesmarSongManager</h1><p>Latest release: ' +
        `<span class="app-version">v${this.version}</span></p></body></html>`;
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(body);
      return;
    }
    this._json(res, 200, { apps: [{ id: 'tesmar-song-manager', version: this.version }] });
  }
}

module.exports = { FakeMusicService, FakeFileStore, FakeUpdateSite, gate, sleep };
