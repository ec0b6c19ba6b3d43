// Boot, themes and languages: the saved settings as the page comes up, the start without an answer from the
// host, the text lookup, and screenshots of the app after the boot search.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { pageSuite } = require('./support/harness');
const { songs } = require('./support/songs');
const { EN, FA, KEYS, RGB } = require('./support/strings');

const suite = pageSuite();

// What the user sees of the shell: direction, theme, the labels and the two settings buttons.
function shellState(app) {
  return app.eval(() => {
    const text = (id) => { const el = document.getElementById(id); return el ? el.textContent.trim() : null; };
    const swatchOf = (id) => {
      const btn = document.getElementById(id);
      for (const el of btn.querySelectorAll('*')) {
        const bg = getComputedStyle(el).backgroundColor;
        if (el.tagName !== 'svg' && bg && bg !== 'rgba(0, 0, 0, 0)' && bg !== 'transparent') return bg;
      }
      return null;
    };
    const primaryProbe = document.createElement('span');
    primaryProbe.style.color = 'var(--primary)';
    document.body.appendChild(primaryProbe);
    const primary = getComputedStyle(primaryProbe).color;
    primaryProbe.remove();
    return {
      theme: document.body.getAttribute('data-theme'),
      dir: document.documentElement.getAttribute('dir'),
      primary,
      bodyColor: getComputedStyle(document.body).color,
      brandSub: text('brand-sub'),
      settingsBtn: text('settings-btn'),
      playlistsHeader: text('playlists-header'),
      heroTitle: text('hero-title'),
      heroArtist: text('hero-artist'),
      playerTitle: text('player-title'),
      themeBtn: text('theme-btn'),
      themeSwatch: swatchOf('theme-btn'),
      langBtn: text('lang-btn'),
      appShown: getComputedStyle(document.getElementById('app')).display !== 'none',
      loadingShown: getComputedStyle(document.getElementById('loading-overlay')).display !== 'none',
    };
  });
}

test('boots in the saved theme and language', async (t) => {
  const cases = [
    {
      name: 'ocean and Persian',
      settings: { theme: 'ocean', language: 'fa' },
      want: { theme: 'ocean', dir: 'rtl', primary: RGB.oceanPrimary, brandSub: FA.brand_sub,
        settingsBtn: FA.settings_btn, playlistsHeader: FA.playlists_header, heroTitle: FA.no_track,
        heroArtist: FA.hero_artist, playerTitle: FA.player_no, themeBtn: 'Ocean', themeSwatch: RGB.oceanPrimary,
        langBtn: 'Persian (فارسی)' },
    },
    {
      name: 'empty theme and language fall back to tesmar and English',
      settings: { theme: '', language: '' },
      want: { theme: 'tesmar', dir: 'ltr', primary: RGB.tesmarPrimary, brandSub: EN.brand_sub,
        settingsBtn: EN.settings_btn, heroTitle: EN.no_track, playerTitle: EN.player_no, themeBtn: 'Tesmar',
        themeSwatch: RGB.tesmarPrimary, langBtn: 'English' },
    },
    {
      name: 'no settings file',
      settings: undefined,
      want: { theme: 'tesmar', dir: 'ltr', brandSub: EN.brand_sub, themeBtn: 'Tesmar', langBtn: 'English' },
    },
    {
      name: 'light theme resolves dark text on the body',
      settings: { theme: 'light', language: 'en' },
      want: { theme: 'light', dir: 'ltr', bodyColor: RGB.lightText, themeBtn: 'Light' },
    },
    {
      name: 'unknown ids: raw theme id with a grey swatch, English, empty language label',
      settings: { theme: 'neon', language: 'xx' },
      want: { theme: 'neon', dir: 'ltr', primary: RGB.tesmarPrimary, brandSub: EN.brand_sub, themeBtn: 'neon',
        themeSwatch: RGB.grey, langBtn: '' },
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async (tt) => {
      const app = await suite.open(tt, { settings: c.settings, catalog: songs(30) });
      const got = await shellState(app);
      for (const [key, value] of Object.entries(c.want)) {
        assert.equal(got[key], value, `${c.name}: ${key}`);
      }
      assert.ok(got.appShown && !got.loadingShown, 'the app is revealed and the loading screen gone');
      assert.equal((await app.cardTexts()).length, 24, 'the boot search fills the first page');
      assert.equal(app.calls('mSearch')[0].args[1], 'top songs', 'the boot search ignores any saved query');
    });
  }
});

// The host's answer to mInit is held back by routing the page's binding call through the test (the devhost
// has no switch for a slow mInit): the page sees exactly an mInit whose promise has not settled yet.
test('an unanswered mInit reveals the app after 5 s; the late answer applies theme and language only', async (t) => {
  const app = await suite.open(t, { settings: { theme: 'ocean', language: 'fa' }, catalog: songs(30),
    clock: 'paused', holdInit: true });
  await app.waitUntil(() => app.held.some((h) => h.call.name === 'mInit'), { what: 'the page to call mInit' });

  let s = await shellState(app);
  assert.ok(s.loadingShown && !s.appShown, 'the loading screen stands while mInit is unanswered');
  await app.runFor(4900);
  s = await shellState(app);
  assert.ok(s.loadingShown && !s.appShown, 'still loading 4.9 s in');
  assert.equal(app.calls('mSearch').length, 0, 'no view starts before the reveal');

  await app.runFor(200);
  await app.waitFor(() => getComputedStyle(document.getElementById('app')).display !== 'none',
    { what: 'the reveal at 5 s' });
  s = await shellState(app);
  assert.equal(s.theme, 'tesmar', 'revealed in the default theme');
  assert.equal(s.dir !== 'rtl', true, 'revealed left to right');
  assert.equal(s.brandSub, EN.brand_sub, 'revealed with the English texts');
  assert.equal(s.loadingShown, false);
  await app.waitSearchSettled();
  const started = {
    search: app.calls('mSearch').length,
    playlists: app.calls('mPlaylists').length,
    downloaded: app.calls('mListDownloaded').length,
  };
  assert.deepEqual(started, { search: 1, playlists: 1, downloaded: 1 }, 'the boot views start once');

  await app.runFor(1000);  // the host answers 6 s after the start
  assert.equal(await app.release('mInit'), 1);
  await app.waitFor(() => document.body.getAttribute('data-theme') === 'ocean', { what: 'the late theme' });
  s = await shellState(app);
  assert.equal(s.dir, 'rtl');
  assert.equal(s.brandSub, FA.brand_sub);
  assert.equal(s.themeBtn, 'Ocean');
  assert.equal(s.langBtn, 'Persian (فارسی)');
  assert.equal(s.loadingShown, false, 'the loading screen never returns');

  const polls = app.calls('mVpnStatus').length;
  await app.runFor(5000);
  await app.waitUntil(() => app.calls('mVpnStatus').length > polls, { what: 'the next status poll' });
  await app.flush();
  assert.equal(app.calls('mVpnStatus').length, polls + 1, 'one poll per 5 s: the poll timer was not started twice');
  assert.deepEqual({
    search: app.calls('mSearch').length,
    playlists: app.calls('mPlaylists').length,
    downloaded: app.calls('mListDownloaded').length,
  }, started, 'the late answer starts no view again');
  assert.equal(app.calls('mInit').length, 1);
});

// The host's mInit answer is replaced on its way to the page by text that is not JSON (the devhost answers a
// binding call with {"result": text}), so that bridgeInit fails.
test('a failed mInit reveals at once with the default theme and English', async (t) => {
  const app = await suite.open(t, {
    settings: { theme: 'ocean', language: 'fa' }, catalog: songs(5), clock: 'paused', waitBoot: false,
    interceptors: [async (call, route) => {
      if (call.name !== 'mInit') return false;
      await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ result: '{broken' }) });
      return true;
    }],
  });
  await app.waitFor(() => typeof __booted !== 'undefined' && __booted === true,
    { what: 'the reveal without waiting for the 5 s timer' });
  const s = await shellState(app);
  assert.equal(s.theme, 'tesmar');
  assert.equal(s.brandSub, EN.brand_sub);
  assert.ok(s.appShown && !s.loadingShown);
  await app.waitSearchSettled();
  assert.equal(app.calls('mSearch').length, 1);
});

test('t looks up the current language and fills placeholders', async (t) => {
  const app = await suite.open(t, { catalog: songs(3) });
  const cases = [
    { lang: 'en', key: 'timer_min', vars: { n: 15 }, want: '15 minutes' },
    { lang: 'fa', key: 'timer_min', vars: { n: 15 }, want: '15 دقیقه' },
    { lang: 'en', key: 'up_to_date', vars: { v: '2.2' }, want: "You're on the latest version (2.2)." },
    { lang: 'fa', key: 'up_to_date', vars: { v: '2.2' }, want: 'شما آخرین نسخه (2.2) را دارید.' },
    { lang: 'en', key: 'no_such_key', vars: undefined, want: 'no_such_key' },
    { lang: 'fa', key: 'no_such_key', vars: undefined, want: 'no_such_key' },
    { lang: 'xx', key: 'brand_sub', vars: undefined, want: EN.brand_sub },
  ];
  for (const c of cases) {
    const got = await app.eval(({ lang, key, vars }) => { applyLanguage(lang); return t(key, vars); }, c);
    assert.equal(got, c.want, `${c.lang} ${c.key}`);
  }
  const tables = await app.eval(() => ({ en: Object.keys(UI_STRINGS.en), fa: Object.keys(UI_STRINGS.fa),
    langs: LANG_VALUES, names: LANG_NAMES }));
  assert.deepEqual([...tables.en].sort(), [...KEYS].sort(), 'the English table holds exactly the known keys');
  assert.deepEqual([...tables.fa].sort(), [...KEYS].sort(), 'the Persian table holds exactly the known keys');
  assert.deepEqual(tables.langs, ['en', 'fa']);
  assert.deepEqual(tables.names, { en: 'English', fa: 'Persian (فارسی)' });
  const placeholders = await app.eval(() => Object.keys(UI_STRINGS.en).filter((k) => {
    const marks = (s) => (String(s).match(/\{[a-z]+\}/g) || []).sort().join();
    return marks(UI_STRINGS.en[k]) !== marks(UI_STRINGS.fa[k]) || !String(UI_STRINGS.fa[k]).trim();
  }));
  assert.deepEqual(placeholders, [], 'every Persian text is present and keeps the English placeholders');
});

test('escapeHtml makes text safe in markup and attributes', async (t) => {
  const app = await suite.open(t, { catalog: songs(1) });
  const cases = [
    [`<a href="x">'&`, '&lt;a href=&quot;x&quot;&gt;&#39;&amp;'],
    [null, ''],
    [undefined, ''],
    [42, '42'],
    ['plain', 'plain'],
    ['&amp;', '&amp;amp;'],
  ];
  for (const [input, want] of cases) {
    assert.equal(await app.eval((v) => escapeHtml(v), input), want, `escapeHtml(${JSON.stringify(input)})`);
  }
});

test('the footer shows the version and the document its title', async (t) => {
  const app = await suite.open(t, { catalog: songs(2) });
  const got = await app.eval(() => ({ title: document.title, text: document.getElementById('app').innerText }));
  assert.equal(got.title, 'TesmarSongManager');
  assert.match(got.text, /v2\.2/);
});

test('screenshots after the boot search', async (t) => {
  const cases = [
    { name: 'boot-tesmar-en', settings: { theme: 'tesmar', language: 'en' }, dir: 'ltr' },
    { name: 'boot-light-en', settings: { theme: 'light', language: 'en' }, dir: 'ltr' },
    { name: 'boot-ocean-en', settings: { theme: 'ocean', language: 'en' }, dir: 'ltr' },
    { name: 'boot-tesmar-fa', settings: { theme: 'tesmar', language: 'fa' }, dir: 'rtl' },
  ];
  for (const c of cases) {
    await t.test(c.name, async (tt) => {
      const app = await suite.open(tt, { settings: c.settings, catalog: songs(50) });
      await app.waitFor(() => Array.from(document.querySelectorAll('#music-grid img'))
        .every((img) => img.complete), { what: 'the covers to load' });
      await app.waitFor(() => document.getElementById('vpn-pill').classList.contains('connected'),
        { what: 'the status pill' });
      assert.equal(await app.eval(() => document.documentElement.getAttribute('dir') || 'ltr'), c.dir);
      await app.screenshot(c.name);
      await app.page.click('#settings-btn');
      await app.waitFor(() => document.getElementById('settings-modal').classList.contains('show'));
      await app.screenshot(`${c.name}-settings`);
    });
  }
});
