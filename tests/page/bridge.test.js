// The bridge between page and host, through the development host in Chromium: request ids, deliveries that
// overtake or trail their requests, progress reports told from final answers by their kind, payload text that
// survives the trip, the binding mechanism's rejections, the wrappers' answers when a binding is missing, and
// the development host's own rules.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const { pageSuite } = require('./support/harness');
const { songs, song } = require('./support/songs');
const { gate } = require('./support/fakes');

const suite = pageSuite();

// Counts every delivery the page evaluates, by wrapping the page's own entry point.
async function watchDeliveries(app) {
  await app.eval(() => {
    window.__seenDeliveries = [];
    const deliver = window.__deliver;
    window.__deliver = function (id, payload) {
      window.__seenDeliveries.push({ id, payload });
      return deliver.apply(this, arguments);
    };
  });
}

function seen(app, id) {
  return app.eval((i) => window.__seenDeliveries.filter((d) => d.id === i).length, id);
}

// One request to the development host with any headers (fetch would not let a test choose Host).
function request(host, { method = 'GET', path = '/', headers = {}, body } = {}) {
  const url = new URL(host.url);
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port: url.port, method, path, headers }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (c) => { text += c; });
      res.on('end', () => resolve({ status: res.statusCode, text }));
    });
    req.on('error', reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

function call(host, name, args, extraHeaders = {}) {
  return request(host, {
    method: 'POST', path: '/call', body: JSON.stringify({ name, args }),
    headers: { Authorization: `Bearer ${host.token}`, 'Content-Type': 'application/json', ...extraHeaders },
  }).then((r) => ({ status: r.status, answer: r.status === 200 ? JSON.parse(r.text) : r.text }));
}

test('a delivery that overtakes the binding\'s own "ok" still settles its request', async (t) => {
  let held = false;
  let answered;
  const answer = new Promise((resolve) => { answered = resolve; });
  const app = await suite.open(t, {
    catalog: songs(5),
    interceptors: [async (c, route) => {
      // Only the test's own call: the page may search for its last query again later.
      if (held || c.name !== 'mSearch' || c.args[1] !== 'overtake') return false;
      held = true;
      // Let the host take the call, hold its "ok" back until the delivery has settled the request.
      try {
        const response = await route.fetch();
        await app.waitFor((id) => !Object.prototype.hasOwnProperty.call(__pending, id),
          { arg: c.args[0], what: 'the delivery to settle the request before the answer' });
        await route.fulfill({ response });
        answered('after the delivery');
      } catch (e) {
        answered(`failed: ${e.message}`);
      }
      return true;
    }],
  });
  await watchDeliveries(app);
  const result = await app.eval(() => bridgeSearch('overtake').then((r) => r, (e) => ({ rejected: String(e) })));
  assert.equal(result.rejected, undefined);
  assert.equal(result.tracks.length, 5);
  assert.equal(result.tracks[0].id, 'trk-1');
  // The held "ok" reaches the page after the settled request without upsetting it.
  assert.equal(await answer, 'after the delivery');
  assert.deepEqual(app.pageErrors, []);
});

test('late deliveries, for a settled request or one that timed out, are ignored without an error', async (t) => {
  const app = await suite.open(t, { catalog: songs(3) });
  await watchDeliveries(app);

  // Settled: the host delivers again under the same id (a call that names no page goes to every page).
  const first = await app.eval(() => bridgeSearch('first').then((r) => r.tracks.length));
  assert.equal(first, 3);
  const id = app.calls('mSearch').at(-1).args[0];
  const before = await seen(app, id);
  const again = await call(app.devhost, 'mSearch', [id, 'again']);
  assert.deepEqual(again.answer, { result: 'ok' });
  await app.waitUntil(async () => (await seen(app, id)) === before + 1, { what: 'the second delivery' });

  // Timed out: the service answers only after the page has given up after 90 s.
  const slow = gate();
  suite.music.handler = (req) => (req.q === 'slow' ? { gate: slow, songs: songs(2) } : undefined);
  await app.eval(() => {
    window.__slow = bridgeSearch('slow').then(() => 'resolved', (e) => e.message);
  });
  await app.waitUntil(() => suite.music.searches().some((r) => r.q === 'slow'), { what: 'the slow search' });
  const slowID = app.calls('mSearch').at(-1).args[0];
  await app.runFor(90000);
  assert.equal(await app.eval(() => window.__slow), 'timeout');
  slow.open();
  await app.waitUntil(async () => (await seen(app, slowID)) === 1, { what: 'the late delivery' });
  assert.equal(await app.eval((i) => Object.prototype.hasOwnProperty.call(__pending, i), slowID), false);
  assert.deepEqual(app.pageErrors, []);
});

test('the kind of a delivery, not the shape of its payload, tells a progress report from the final answer',
  async (t) => {
    const app = await suite.open(t, { catalog: songs(1) });
    await app.pauseClock();
    // Requests of the page's own kind whose binding call answers "ok" and leaves the deliveries to the test.
    const out = await app.eval(async () => {
      const settle = (p) => p.then((v) => ({ value: v }), (e) => ({ reason: e.message }));
      const reports = [];
      const withReports = 'r' + __reqSeq;
      const first = settle(asyncCall(() => 'ok', { onProgress: (r) => reports.push(r) }));
      const without = 'r' + __reqSeq;
      const second = settle(asyncCall(() => 'ok'));
      // A report shaped like a final answer, and a report to a request that takes none.
      window.__deliver(withReports, '{"ok":"1","failed":0}', 'progress');
      window.__deliver(without, '{"done":1,"total":2}', 'progress');
      const open = [withReports, without].map((id) => Object.prototype.hasOwnProperty.call(__pending, id));
      // Final answers shaped like reports.
      window.__deliver(withReports, '{"done":2,"total":3}');
      window.__deliver(without, '{"done":1,"total":2}');
      return { reports, open, first: await first, second: await second };
    });
    assert.deepEqual(out.reports, [{ ok: '1', failed: 0 }]);
    assert.deepEqual(out.open, [true, true], 'a report settles nothing');
    assert.deepEqual(out.first, { value: { done: 2, total: 3 } });
    assert.deepEqual(out.second, { value: { done: 1, total: 2 } });

    // Each report restarts the time limit.
    const id = await app.eval(() => {
      const next = 'r' + __reqSeq;
      window.__limited = asyncCall(() => 'ok', { onProgress: () => {}, limitMs: 1000 })
        .then(() => 'resolved', (e) => e.message);
      return next;
    });
    const open = () => app.eval((i) => Object.prototype.hasOwnProperty.call(__pending, i), id);
    await app.runFor(900);
    await app.eval((i) => window.__deliver(i, '{"done":1,"total":2}', 'progress'), id);
    await app.runFor(900);
    assert.equal(await open(), true, '1.8 s after the call, 0.9 s after the report');
    await app.runFor(200);
    assert.equal(await open(), false);
    assert.equal(await app.eval(() => window.__limited), 'timeout');
    assert.deepEqual(app.pageErrors, []);
  });

test('payload text with markup, quotes, line breaks and separators arrives unchanged', async (t) => {
  const hostile = 'a<b>&amp;"q" \'s\' \\ </script><!-- x\nline\r\n\u2028sep\u2029end \u{1F3B5}';
  const app = await suite.open(t, { catalog: songs(2) });
  suite.music.handler = (req) => (req.q === 'hostile'
    ? { songs: [song(1, { metadata: { title: hostile, artist: hostile } })] } : undefined);
  const result = await app.eval(() => bridgeSearch('hostile'));
  // The host leaves the control characters (the line breaks) out of what it reads from the service; the
  // separators, markup, quotes and the rest travel unchanged.
  const shown = hostile.replace(/[\r\n]/g, '');
  assert.equal(result.tracks[0].title, shown);
  assert.equal(result.tracks[0].artist, shown);
  assert.deepEqual(app.pageErrors, []);
});

test('the binding mechanism rejects a wrong argument count or a non-text argument; null is empty text',
  async (t) => {
    const app = await suite.open(t, { catalog: songs(1) });
    const outcomes = await app.eval(async () => {
      const settle = (p) => p.then((v) => ({ value: v }), (e) => ({ reason: e instanceof Error ? e.message : e }));
      const out = {
        tooFew: await settle(mSearch('r900')),
        tooMany: await settle(mIsDownloaded('a', 'b')),
        number: await settle(mIsDownloaded(5)),
        object: await settle(mSettings({ theme: 'x' })),
        nextID: 'r' + __reqSeq,
        viaAsyncCall: await settle(asyncCall((id) => mSearch(id))),
        nullQuery: await settle(mSearch('r901', null)),
        undefinedQuery: await settle(mSearch('r902', undefined)),
        windowState: await settle(mWinIsMaximized()),
      };
      out.stillPending = Object.prototype.hasOwnProperty.call(__pending, out.nextID);
      return out;
    });
    assert.deepEqual(outcomes.tooFew, { reason: 'function arguments mismatch' });
    assert.deepEqual(outcomes.tooMany, { reason: 'function arguments mismatch' });
    assert.deepEqual(outcomes.number, { reason: 'function argument is not text' });
    assert.deepEqual(outcomes.object, { reason: 'function argument is not text' });
    assert.deepEqual(outcomes.viaAsyncCall, { reason: 'function arguments mismatch' });
    assert.equal(outcomes.stillPending, false);
    assert.deepEqual(outcomes.nullQuery, { value: 'ok' });
    assert.deepEqual(outcomes.undefinedQuery, { value: 'ok' });
    assert.deepEqual(outcomes.windowState, { value: false });
    // Both reached the host as empty text.
    await app.waitUntil(() => app.logLines().filter((l) => /search: begin reqID=r90[12] query=""$/.test(l)).length === 2,
      { what: 'the host to log both empty queries' });
  });

test('request ids restart at "r1" after a reload', async (t) => {
  const app = await suite.open(t, { catalog: songs(3) });
  await app.eval(() => Promise.all([bridgeSearch('one'), bridgeSearch('two')]));
  const ids = app.calls('mSearch').map((c) => c.args[0]);
  assert.equal(ids[0], 'r1');
  assert.ok(ids.length >= 3, JSON.stringify(ids));
  const callsBefore = app.callLog.length;
  await app.page.reload();
  await app.waitUntil(() => app.callLog.slice(callsBefore).some((c) => c.name === 'mSearch'),
    { what: 'the boot search after the reload' });
  const after = app.callLog.slice(callsBefore).filter((c) => c.name === 'mSearch');
  assert.equal(after[0].args[0], 'r1');
  const result = await app.eval(() => bridgeSearch('after reload').then((r) => r.tracks.length));
  assert.equal(result, 3);
  await app.waitUntil(() => app.logLines().filter((l) => l.includes('search: begin reqID=r1 ')).length >= 2,
    { what: 'two searches under r1 in the log' });
});

test('the wrappers\' answers when a binding is missing', async (t) => {
  const app = await suite.open(t, { catalog: songs(1) });
  const answers = await app.eval(async () => {
    for (const name of ['mCheckUpdate', 'mOpenURL', 'mDownloadSong', 'mDownloadPlaylist', 'mListDownloaded',
      'mIsDownloaded']) delete window[name];
    const settle = (p) => p.then((v) => ({ value: v === undefined ? '(nothing)' : v }),
      (e) => ({ reason: e instanceof Error ? e.message : String(e) }));
    return {
      isDownloaded: await settle(bridgeIsDownloaded('trk-1')),
      listDownloaded: await settle(bridgeListDownloaded()),
      openURL: await settle(bridgeOpenURL('https://example.test/')),
      checkUpdate: await settle(bridgeCheckUpdate()),
      downloadSong: await settle(bridgeDownloadSong({ id: 'trk-1' })),
      downloadPlaylist: await settle(bridgeDownloadPlaylist([{ id: 'trk-1' }])),
      pending: Object.keys(__pending).length,
    };
  });
  assert.deepEqual(answers.isDownloaded, { value: { downloaded: false } });
  assert.deepEqual(answers.listDownloaded, { value: { ids: [] } });
  assert.deepEqual(answers.openURL, { value: '(nothing)' });
  assert.deepEqual(answers.checkUpdate, { reason: 'unavailable' });
  assert.deepEqual(answers.downloadSong, { reason: 'unavailable' });
  assert.deepEqual(answers.downloadPlaylist, { reason: 'unavailable' });
  assert.equal(answers.pending, 0);
  assert.deepEqual(app.devhost.openedUrls(), []);
});

test('the development host: token, Host header, simulated window commands, open-url and close', async (t) => {
  const app = await suite.open(t, { catalog: songs(1), waitBoot: false });
  const host = app.devhost;
  const port = new URL(host.url).port;

  // Who may talk to it.
  const cases = [
    { what: 'page, right token', opts: { path: `/?token=${host.token}` }, status: 200 },
    { what: 'page, wrong token', opts: { path: '/?token=nope' }, status: 403 },
    { what: 'page, no token', opts: { path: '/' }, status: 403 },
    { what: 'events, wrong token', opts: { path: '/events?token=x' }, status: 403 },
    { what: 'page, localhost', opts: { path: `/?token=${host.token}`, headers: { Host: `localhost:${port}` } }, status: 200 },
    { what: 'page, foreign Host', opts: { path: `/?token=${host.token}`, headers: { Host: `evil.test:${port}` } }, status: 400 },
    { what: 'page, other port', opts: { path: `/?token=${host.token}`, headers: { Host: '127.0.0.1:1' } }, status: 400 },
    { what: 'call, wrong bearer', opts: { method: 'POST', path: '/call', body: '{"name":"mInit","args":[]}',
      headers: { Authorization: 'Bearer nope' } }, status: 403 },
    { what: 'call, no bearer', opts: { method: 'POST', path: '/call', body: '{"name":"mInit","args":[]}' }, status: 403 },
  ];
  for (const c of cases) {
    const r = await request(host, c.opts);
    assert.equal(r.status, c.status, c.what);
  }

  const page = await request(host, { path: `/?token=${host.token}` });
  assert.match(page.text, /^<!DOCTYPE html>/i);
  assert.ok(page.text.indexOf('window[name] = function') < page.text.indexOf('window.__deliver ='),
    'the prelude runs before the page\'s own script');

  // The simulated window, through the same answers the app gives.
  const answers = [];
  for (const [name, args] of [['mWinIsMaximized', []], ['mWinMaximize', []], ['mWinIsMaximized', []],
    ['mWinMaximize', []], ['mWinIsMaximized', []], ['mWinDrag', []], ['mWinMinimize', []],
    ['mOpenURL', ['https://example.test/app?id=tesmar-song-manager']], ['mOpenURL', ['http://127.0.0.1:9/x']],
    ['mOpenURL', ['/etc/passwd']], ['mOpenURL', ['file:///etc/passwd']], ['mOpenURL', [null]],
    ['mNoSuchThing', []], ['mOpenURL', []]]) {
    answers.push((await call(host, name, args)).answer);
  }
  assert.deepEqual(answers, [
    { result: false }, { result: 'maximized' }, { result: true }, { result: 'restored' }, { result: false },
    { result: 'ok' }, { result: 'ok' }, { result: 'ok' }, { result: 'ok' }, { result: 'ok' }, { result: 'ok' },
    { result: 'ok' }, { rejected: 'function not found' }, { rejected: 'function arguments mismatch' },
  ]);
  await app.waitUntil(() => host.openedUrls().length === 2, { what: 'the open-url lines' });
  assert.deepEqual(host.openedUrls(), ['https://example.test/app?id=tesmar-song-manager', 'http://127.0.0.1:9/x']);

  // mWinClose answers and then ends the development host with status 0.
  const closed = await call(host, 'mWinClose', []);
  assert.deepEqual(closed.answer, { result: 'ok' });
  assert.equal(await host.exited, 0);
});
