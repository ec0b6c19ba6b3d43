// The page's Content-Security-Policy in Chromium, as the development host serves it: the app's own policy
// (the hash of the page's script filled in by the build) widened only for the host's prelude, nothing of the
// page's own work refused (its script, covers, audio, the bridge), and whatever the page does not carry
// refused: other scripts, frames, connections, plugins, forms and a base address.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { pageSuite } = require('./support/harness');
const { buildDir } = require('./support/devhost');
const { songs } = require('./support/songs');

const suite = pageSuite();

function get(url) {
  return new Promise((resolve, reject) => {
    http.get(url, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (c) => { text += c; });
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, text }));
    }).on('error', reject);
  });
}

const sha256 = (text) => `'sha256-${crypto.createHash('sha256').update(text, 'utf8').digest('base64')}'`;
const metaPolicy = (html) => /<meta http-equiv="Content-Security-Policy" content="([^"]*)">/.exec(html)[1];
const scripts = (html) => Array.from(html.matchAll(/<script>([\s\S]*?)<\/script>/g), (m) => m[1]);
const directives = (policy) => new Map(policy.split(';').map((d) => d.trim()).filter(Boolean)
  .map((d) => [d.split(/\s+/)[0], d.split(/\s+/).slice(1)]));

test('the app carries a policy with its script\'s hash, and the development host widens it only for its prelude', async (t) => {
  const built = fs.readFileSync(path.join(buildDir(), 'src', 'page', 'index.html'), 'utf8');
  const appPolicy = metaPolicy(built);
  const [pageScript] = scripts(built);
  assert.equal(scripts(built).length, 1);
  assert.ok(built.indexOf('Content-Security-Policy') < built.indexOf('<script>'), 'the policy comes before the script');
  const app = directives(appPolicy);
  assert.deepEqual(app.get('script-src'), [sha256(pageScript)]);
  for (const [name, sources] of [['default-src', ["'none'"]], ['connect-src', ["'none'"]], ['frame-src', ["'none'"]],
    ['child-src', ["'none'"]], ['object-src', ["'none'"]], ['base-uri', ["'none'"]], ['form-action', ["'none'"]],
    ['img-src', ['http:', 'https:']], ['media-src', ['http:', 'https:']]]) {
    assert.deepEqual(app.get(name), sources, name);
  }

  const served = await suite.open(t, { catalog: songs(1), waitBoot: false });
  const page = await get(served.devhost.url);
  assert.equal(page.status, 200);
  const header = page.headers['content-security-policy'];
  assert.equal(metaPolicy(page.text), header, 'the page\'s meta element and its header say the same');
  const [prelude, script] = scripts(page.text);
  assert.equal(script, pageScript);
  const widened = directives(header);
  assert.deepEqual(widened.get('script-src'), [sha256(pageScript), sha256(prelude)]);
  assert.deepEqual(widened.get('connect-src'), ["'self'"]);
  widened.delete('script-src');
  widened.delete('connect-src');
  app.delete('script-src');
  app.delete('connect-src');
  assert.deepEqual(widened, app);
});

test('under the policy the page works, and what it does not carry is refused', async (t) => {
  const app = await suite.open(t, { catalog: songs(3) });
  // Covers and audio come from the file store; the bridge carried the search and carries the play.
  await app.waitFor(() => Array.from(document.querySelectorAll('#music-grid img')).some((i) => i.complete && i.naturalWidth > 0),
    { what: 'a cover to show' });
  await app.clickCard(0);
  await app.waitPlaying('trk-1');
  assert.deepEqual(app.consoleErrors.filter((e) => /Content Security Policy/i.test(e)), []);

  const target = suite.music.base;
  const attempts = [
    { what: 'a script element', directive: /^script-src/, run: `var s = document.createElement("script");
      s.textContent = "window.__ran = true;"; document.head.appendChild(s);` },
    { what: 'an inline event handler', directive: /^script-src/, run: `var d = document.createElement("div");
      d.innerHTML = '<img src="missing.png" onerror="window.__ran = true">'; document.body.appendChild(d);` },
    // Later, outside the test's own evaluation, which the browser lets use eval.
    { what: 'eval', directive: /^script-src/,
      run: 'setTimeout(function () { try { eval("window.__ran = true"); } catch (e) {} }, 0);' },
    { what: 'a frame', directive: /^frame-src$/, run: `var f = document.createElement("iframe");
      f.src = "${target}/frame.html"; document.body.appendChild(f);` },
    { what: 'a connection', directive: /^connect-src$/, run: `fetch("${target}/api/music/search?q=x").catch(function () {});` },
    { what: 'a plugin', directive: /^object-src$/, run: `var o = document.createElement("object");
      o.data = "${target}/x.swf"; document.body.appendChild(o);` },
    { what: 'a form', directive: /^form-action$/, run: `var f = document.createElement("form");
      f.action = "${target}/steal"; f.method = "post"; document.body.appendChild(f); f.submit();` },
    { what: 'a base address', directive: /^base-uri$/, run: `var b = document.createElement("base");
      b.href = "${target}/"; document.head.appendChild(b);` },
  ];
  for (const a of attempts) {
    const directive = await app.eval(`new Promise(function (resolve) {
      document.addEventListener("securitypolicyviolation", function (e) { resolve(e.effectiveDirective); }, { once: true });
      setTimeout(function () { resolve("not refused"); }, 10000);
      ${a.run}
    })`);
    assert.match(directive, a.directive, a.what);
  }
  assert.equal(await app.eval('window.__ran'), undefined);
  // Nothing reached the service but the host's own searches.
  assert.deepEqual(suite.music.requests.filter((r) => r.path !== '/api/music/search').map((r) => r.path), []);
});
