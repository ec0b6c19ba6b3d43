// Accessibility, checked with axe-core over the main view, each dialog and each menu, in all nine themes and
// both languages: nothing of serious or critical impact. Also, from Chromium's own accessibility tree: names
// that say what a control does (Play or Pause, "Theme: Tesmar"), cards and rows exposed as buttons with their
// text said once, covers hidden, named landmarks, toasts heard while a dialog is open; dialogs that keep the
// keyboard inside for 30 Tabs either way and give it back; the keyboard's place after a deletion; and a focus
// ring whose two tones stand out from every accent-coloured control and from what surrounds it, in every theme.
'use strict';

const fs = require('node:fs');
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { pageSuite } = require('./support/harness');
const { songs } = require('./support/songs');

const suite = pageSuite();
const AXE = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

// axe's violations on the page as it stands: [{ id, impact, nodes }]. The script goes in through the
// debugging protocol, which the page's policy does not govern.
async function axeViolations(app) {
  if (!(await app.eval('typeof axe !== "undefined"'))) await app.page.evaluate(AXE);
  return app.page.evaluate(async () => {
    const result = await axe.run(document, { resultTypes: ['violations'] });
    return result.violations.map((v) => ({ id: v.id, impact: v.impact,
      nodes: v.nodes.map((n) => n.target.join(' ')).slice(0, 5) }));
  });
}

// Chromium's accessibility node of the first element that matches `selector`: { role, name, ignored }.
async function axNode(app, selector) {
  const cdp = await app.context.newCDPSession(app.page);
  try {
    await cdp.send('DOM.enable');
    await cdp.send('Accessibility.enable');
    const { root } = await cdp.send('DOM.getDocument', { depth: -1 });
    const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector });
    assert.ok(nodeId, `no element for ${selector}`);
    const { nodes } = await cdp.send('Accessibility.getPartialAXTree', { nodeId, fetchRelatives: false });
    const n = nodes[0];
    return { role: n.role && n.role.value, name: n.name ? n.name.value : '', ignored: !!n.ignored };
  } finally {
    await cdp.detach();
  }
}

// Each view the check covers, opened in turn from the main view: [name, open, close].
const VIEWS = [
  ['main view', async () => {}, async () => {}],
  ['settings dialog', async (app) => { await app.page.click('#settings-btn'); }, async (app) => {
    await app.page.keyboard.press('Escape'); }],
  ['theme menu', async (app) => { await app.page.click('#settings-btn'); await app.page.click('#theme-btn'); },
    async (app) => { await app.page.click('#theme-btn'); await app.page.keyboard.press('Escape'); }],
  ['language menu', async (app) => { await app.page.click('#settings-btn'); await app.page.click('#lang-btn'); },
    async (app) => { await app.page.click('#lang-btn'); await app.page.keyboard.press('Escape'); }],
  ['playlist dialog', async (app) => {
    await app.page.click('.playlist-item');
    await app.waitFor(() => document.querySelectorAll('.pl-song-row').length === 2);
  }, async (app) => { await app.page.keyboard.press('Escape'); }],
  ['new-playlist dialog', async (app) => { await app.page.click('#new-playlist-btn'); },
    async (app) => { await app.page.keyboard.press('Escape'); }],
  ['add-to-playlist menu', async (app) => { await (await app.cardButton(0, 'add')).click(); },
    async (app) => { await app.page.click('#hero'); }],
  ['timer menu', async (app) => { await app.page.click('#timer-btn'); }, async (app) => { await app.page.click('#hero'); }],
];

async function openApp(t, language, theme = 'tesmar', playlists, before) {
  const catalog = songs(30);
  const app = await suite.open(t, { catalog, settings: { theme, language }, before,
    playlists: playlists || [{ id: 'pl-a', name: 'Alpha', songs: [suite.trackOf(catalog[0]), suite.trackOf(catalog[1])] }] });
  await app.waitSearchSettled();
  await app.clickCard(0);
  await app.waitPlaying('trk-1');
  return app;
}

// Switches the theme as its menu does, and lets the colours finish easing into it.
async function useTheme(app, id) {
  await app.eval((theme) => {
    document.body.setAttribute('data-theme', theme);
    document.getAnimations().forEach((a) => { if (a.effect && a.effect.getComputedTiming().iterations !== Infinity) a.finish(); });
  }, id);
}

for (const language of ['en', 'fa']) {
  test(`no serious or critical findings in any of the nine themes (${language})`, async (t) => {
    const app = await openApp(t, language);
    const themes = await app.eval('THEME_VALUES.slice()');
    assert.equal(themes.length, 9);
    const found = [];
    for (const theme of themes) {
      await useTheme(app, theme);
      for (const [name, open, close] of VIEWS) {
        await open(app);
        for (const v of await axeViolations(app)) {
          if (v.impact === 'serious' || v.impact === 'critical') found.push(`${theme}, ${name}: ${v.impact} ${v.id} ${v.nodes.join(', ')}`);
        }
        await close(app);
      }
    }
    assert.deepEqual(found, []);
  });
}

test('names say what a control does, each once; cards and rows act; covers are hidden; landmarks are named', async (t) => {
  const app = await openApp(t, 'en');
  // Play/Pause is named by what a press does; its fixed tooltip stays.
  assert.deepEqual(await axNode(app, '#play-pause-btn'), { role: 'button', name: 'Pause', ignored: false });
  await app.page.click('#play-pause-btn');
  await app.waitUntil(async () => (await axNode(app, '#play-pause-btn')).name === 'Play', { what: 'the name Play' });
  assert.equal(await app.eval('document.getElementById("play-pause-btn").title'), 'Play/Pause');

  // Cards and playlist rows are buttons, named by their text, said once; their covers are not read.
  const card = await axNode(app, '#music-grid .music-card:nth-child(2) [role=button]');
  assert.equal(card.role, 'button');
  assert.equal(card.name.replace(/\s+/g, ' ').trim(), 'Track 2 Artist 2');
  assert.equal((await axNode(app, '#music-grid .music-card:nth-child(2)')).role === 'button', false, 'not the card, which holds buttons');
  assert.equal((await axNode(app, '#music-grid .music-card:nth-child(2) .card-cover img')).ignored, true, 'the cover is hidden');
  assert.deepEqual(await axNode(app, '#playlist-list .playlist-item [role=button]'), { role: 'button', name: 'Alpha', ignored: false });
  assert.equal((await axNode(app, '#hero-cover')).ignored, true);
  assert.equal((await axNode(app, '#player-cover')).ignored, true);

  // Landmarks, each with a name.
  const landmarks = {};
  for (const sel of ['#sidebar', '#main', '.search-box', '#hero', '#results', '#player-bar']) {
    const n = await axNode(app, sel);
    landmarks[sel] = `${n.role}: ${n.name}`;
  }
  assert.deepEqual(landmarks, { '#sidebar': 'complementary: Playlists', '#main': 'main: Music', '.search-box': 'search: Search',
    '#hero': 'region: Now playing', '#results': 'region: Search results', '#player-bar': 'region: Player' });

  // The settings' buttons carry their labels.
  await app.page.click('#settings-btn');
  assert.equal((await axNode(app, '#theme-btn')).name, 'Theme: Tesmar');
  assert.equal((await axNode(app, '#lang-btn')).name, 'Language: English');
  await app.page.keyboard.press('Escape');

  // Download All is said once, though it holds a progress bar.
  await app.page.click('.playlist-item [role=button]');
  await app.waitFor(() => getComputedStyle(document.getElementById('dl-all-btn')).display !== 'none');
  assert.equal((await axNode(app, '#dl-all-btn')).name, 'Download All');
  assert.equal((await axNode(app, '.pl-song-row [role=button]')).name.replace(/\s+/g, ' ').trim(), 'Track 1 Artist 1');
  // A toast shown while a dialog is open is heard: it stays in the tree, in a live region, once.
  await app.eval(() => showToast('Heard over the dialog'));
  const toast = await axNode(app, '#toast-container .toast:last-child');
  assert.equal(toast.ignored, false, 'the toast is not hidden by the open dialog');
  assert.deepEqual(await axNode(app, '#toast-container'), { role: 'status', name: '', ignored: false });
  assert.equal(await app.eval('document.getElementById("toast-container").getAttribute("aria-live")'), 'polite');
  assert.equal(await app.eval('document.querySelectorAll("[aria-live], [role=status], [role=alert]").length'), 1,
    'one live region, so each toast is said once');
  assert.equal((await axNode(app, '#play-pause-btn')).ignored, true, 'the page behind the dialog is out of reach');
  await app.page.keyboard.press('Escape');
  assert.equal((await axNode(app, '#play-pause-btn')).ignored, false);

  // The same in Persian.
  await app.page.click('#settings-btn');
  await app.page.click('#lang-btn');
  await app.page.locator('#lang-menu [role=menuitem]').nth(1).click();
  assert.equal((await axNode(app, '#theme-btn')).name, 'پوسته: Tesmar');
  assert.equal((await axNode(app, '#lang-btn')).name, 'زبان: Persian (فارسی)');
  await app.page.keyboard.press('Escape');
  assert.equal((await axNode(app, '#play-pause-btn')).name, 'پخش');
  assert.equal((await axNode(app, '#sidebar')).name, 'پلی‌لیست‌ها');
});

test('names follow a language switch on what is drawn; sliders carry their values; focus comes back', async (t) => {
  const app = await openApp(t, 'en');
  const names = () => app.eval(`({
    add: document.querySelector('.music-card .add-btn').title,
    addName: document.querySelector('.music-card .add-btn').getAttribute('aria-label'),
    dl: document.querySelector('.music-card .dl-btn').title,
    del: document.querySelector('.pl-del').getAttribute('aria-label'),
    play: document.getElementById('play-pause-btn').getAttribute('aria-label'),
    playTip: document.getElementById('play-pause-btn').title,
    close: document.getElementById('win-close').getAttribute('aria-label'),
    volume: document.getElementById('volume-slider').getAttribute('aria-label'),
    dir: document.documentElement.dir })`);
  assert.deepEqual(await names(), { add: 'Add to playlist', addName: 'Add to playlist', dl: 'Download',
    del: 'Remove', play: 'Pause', playTip: 'Play/Pause', close: 'Close', volume: 'Volume', dir: 'ltr' });
  await app.page.click('#settings-btn');
  await app.page.click('#lang-btn');
  await app.page.locator('#lang-menu [role=menuitem]').nth(1).click();
  assert.deepEqual(await names(), { add: 'افزودن به پلیلیست', addName: 'افزودن به پلیلیست', dl: 'دانلود',
    del: 'حذف', play: 'مکث', playTip: 'Play/Pause', close: 'بستن', volume: 'حجم صدا', dir: 'rtl' });
  await app.page.keyboard.press('Escape');

  await app.seek(12);
  await app.waitFor(() => document.getElementById('progress-bg').getAttribute('aria-valuenow') === '12');
  const slider = await app.eval(`(() => { const b = document.getElementById('progress-bg');
    return [b.getAttribute('role'), b.getAttribute('aria-valuemin'), b.getAttribute('aria-valuemax'),
      document.getElementById('toast-container').getAttribute('aria-live')]; })()`);
  assert.deepEqual(slider, ['slider', '0', '40', 'polite']);

  // A dialog opened from the keyboard takes the focus and gives it back where it came from.
  await app.page.focus('#settings-btn');
  await app.page.keyboard.press('Enter');
  await app.waitFor(() => document.getElementById('settings-modal').contains(document.activeElement));
  await app.page.keyboard.press('Escape');
  await app.waitFor(() => document.activeElement && document.activeElement.id === 'settings-btn');
  // What acts in cards and playlist rows is reached with Tab, and Enter or Space acts.
  assert.equal(await app.eval('document.querySelector(".music-card [role=button]").tabIndex'), 0);
  assert.equal(await app.eval('document.querySelector(".playlist-item [role=button]").tabIndex'), 0);
  await app.page.focus('#music-grid .music-card:nth-child(3) [role=button]');
  await app.page.keyboard.press('Space');
  await app.waitPlaying('trk-3');
});

// Every dialog, opened from the keyboard: 30 Tabs forward and 30 back never take the focus out of it, and go
// round all of its controls; Escape gives the focus back to what opened it.
const DIALOGS = [
  ['settings-modal', '#settings-btn'],
  ['playlist-modal', '#playlist-list .playlist-item [role=button]'],
  ['newpl-modal', '#new-playlist-btn'],
];
for (const language of ['en', 'fa']) {
  test(`focus stays inside every open dialog for 30 Tabs either way (${language})`, async (t) => {
    const app = await openApp(t, language);
    for (const [dialog, opener] of DIALOGS) {
      await app.page.focus(opener);
      await app.page.keyboard.press('Enter');
      await app.waitFor((id) => document.getElementById(id).contains(document.activeElement), { arg: dialog, what: `${dialog} to take the focus` });
      if (dialog === 'playlist-modal') await app.waitFor(() => document.querySelectorAll('.pl-song-row').length === 2);
      for (const key of ['Tab', 'Shift+Tab']) {
        const seen = new Set();
        for (let i = 0; i < 30; i++) {
          await app.page.keyboard.press(key);
          const at = await app.eval((id) => {
            const el = document.activeElement;
            if (!el || !document.getElementById(id).contains(el)) return null;
            return el.id || `${el.className}#${Array.prototype.indexOf.call(document.querySelectorAll('*'), el)}`;
          }, dialog);
          assert.ok(at, `${dialog}: ${key} number ${i + 1} left the dialog`);
          seen.add(at);
        }
        // Round every control: the Close button (or Cancel) and at least one other.
        assert.ok(seen.size >= 2, `${dialog}: ${key} went round ${[...seen].join(', ')}`);
      }
      assert.equal(await app.eval('document.getElementById("app").inert'), true, 'the page behind is inert');
      await app.page.keyboard.press('Escape');
      await app.waitFor((sel) => document.activeElement === document.querySelector(sel), { arg: opener, what: `the focus back on ${opener}` });
      assert.equal(await app.eval('document.getElementById("app").inert'), false);
    }
    // The search shortcut from inside a dialog closes it and lands in the search field behind it.
    await app.page.focus('#settings-btn');
    await app.page.keyboard.press('Enter');
    await app.waitFor(() => document.getElementById('settings-modal').contains(document.activeElement));
    await app.page.keyboard.press('Control+f');
    await app.waitFor(() => document.activeElement.id === 'search-input', { what: 'the focus in the search field' });
    assert.equal(await app.eval('document.getElementById("app").inert'), false);
  });
}

test('after a deletion the keyboard goes to the neighbour, and after the last one to what makes a new one', async (t) => {
  const catalog = songs(4);
  const list = catalog.slice(0, 3).map((s) => suite.trackOf(s));
  const app = await openApp(t, 'en', 'tesmar', [
    { id: 'pl-a', name: 'Alpha', songs: list }, { id: 'pl-b', name: 'Beta', songs: [] }, { id: 'pl-c', name: 'Gamma', songs: [] }]);
  const focused = () => app.eval(() => {
    const el = document.activeElement;
    return el === document.body ? 'body' : el.id ? `#${el.id}` : `${el.className}: ${el.textContent.trim()}`;
  });
  // Deletes a playlist from the keyboard alone: its trash, then Delete in the row.
  const deleteByKeys = async (name) => {
    await app.page.locator('#playlist-list .playlist-item', { hasText: name }).locator('[role=button]').focus();
    await app.page.keyboard.press('Tab');
    assert.match(await focused(), /^pl-del/);
    await app.page.keyboard.press('Enter');
    assert.match(await focused(), /^pl-del-no/, 'the question starts on Cancel');
    await app.page.keyboard.press('Shift+Tab');
    await app.page.keyboard.press('Enter');
    await app.waitFor((n) => !playlists.some((p) => p.name === n), { arg: name, what: `${name} to go` });
  };
  // Cancel gives the keyboard back to the trash.
  await app.page.locator('#playlist-list .playlist-item', { hasText: 'Beta' }).locator('[role=button]').focus();
  await app.page.keyboard.press('Tab');
  await app.page.keyboard.press('Enter');
  await app.page.keyboard.press('Enter');
  assert.match(await focused(), /^pl-del/);

  await deleteByKeys('Beta');
  await app.waitFor(() => document.activeElement.textContent.trim() === 'Gamma', { what: 'the focus on Gamma' });
  assert.match(await focused(), /row-action: Gamma$/);
  await deleteByKeys('Gamma');
  await app.waitFor(() => document.activeElement.textContent.trim() === 'Alpha', { what: 'the focus on Alpha, before it' });

  // A song removed in the playlist dialog: the row now in its place, then the one before the end.
  await app.page.keyboard.press('Enter');
  await app.waitFor(() => document.querySelectorAll('.pl-song-row').length === 3);
  const removeRow = async (index) => {
    await app.page.locator('.pl-song-row [role=button]').nth(index).focus();
    // The row's own controls in order: its queue menu, then its trash.
    await app.page.keyboard.press('Tab');
    assert.match(await focused(), /^ps-more/);
    await app.page.keyboard.press('Tab');
    assert.match(await focused(), /^pl-song-del/);
    const rows = await app.eval('document.querySelectorAll(".pl-song-row").length');
    await app.page.keyboard.press('Enter');
    await app.waitFor((n) => document.querySelectorAll('.pl-song-row').length === n - 1 || (n === 1 && document.querySelector('.pl-empty-songs')),
      { arg: rows, what: 'the row to go' });
  };
  await removeRow(1);
  await app.waitFor(() => /Track 3/.test(document.activeElement.textContent), { what: 'the focus on the row now second' });
  await removeRow(1);
  await app.waitFor(() => /Track 1/.test(document.activeElement.textContent), { what: 'the focus on the last row left' });
  await removeRow(0);
  await app.waitFor(() => document.activeElement.id === 'playlist-close-x', { what: 'the focus on Close' });
  await app.page.keyboard.press('Escape');

  await deleteByKeys('Alpha');
  await app.waitFor(() => document.activeElement.id === 'new-playlist-btn', { what: 'the focus on New Playlist' });
});

// WCAG's contrast ratio of two opaque colours given as [r, g, b].
function contrast(a, b) {
  const lum = (rgb) => {
    const [r, g, bl] = rgb.map((v) => {
      const c = v / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

// Runs in the page: the focused control's ring (its two tones, from its box-shadow), its accent colours, and what
// surrounds it: every ancestor's background colour laid over the page's gradient, at its top and at its bottom.
function ringAndGround(selector) {
  const rgba = (css) => {
    const m = css.match(/rgba?\(([^)]+)\)/);
    if (!m) return null;
    const p = m[1].split(/[\s,/]+/).filter(Boolean).map(Number);
    return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1];
  };
  const over = (top, under) => [0, 1, 2].map((i) => top[i] * top[3] + under[i] * (1 - top[3]));
  const probe = (value) => {
    const d = document.createElement('div');
    d.style.color = value;
    document.body.appendChild(d);
    const c = rgba(getComputedStyle(d).color);
    d.remove();
    return c;
  };
  const el = document.querySelector(selector);
  const shadow = getComputedStyle(el).boxShadow;
  const tones = (shadow.match(/rgba?\([^)]+\)/g) || []).map(rgba);
  const layers = [];
  for (let a = el.parentElement; a; a = a.parentElement) {
    const bg = rgba(getComputedStyle(a).backgroundColor);
    if (bg && bg[3] > 0) layers.push(bg);
  }
  const grounds = [probe('var(--bg)'), probe('var(--bg-2)')].map((base) => {
    let c = base.slice(0, 3);
    for (let i = layers.length - 1; i >= 0; i--) c = over(layers[i], c);
    return c;
  });
  return { focused: document.activeElement === el && el.matches(':focus-visible'), tones: tones.map((t) => t.slice(0, 3)),
    accents: [probe('var(--primary)'), probe('var(--primary-2)')].map((c) => c.slice(0, 3)), grounds };
}

test('the focus ring stands out from every accent-coloured control and what surrounds it, in all nine themes', async (t) => {
  const app = await openApp(t, 'en', 'tesmar', undefined, (s) => { s.update.version = '2.3'; });
  await app.waitFor(() => getComputedStyle(document.getElementById('update-pill')).display !== 'none', { what: 'the update pill' });
  await app.eval(() => {
    repeatMode = 1;
    updateRepeatButton();
  });
  const controls = ['#play-pause-btn', '#music-grid .music-card:first-child .add-btn', '#new-playlist-btn',
    '#pagination .page-btn.active', '#update-pill', '#repeat-btn', '#newpl-create-btn'];
  const themes = await app.eval('THEME_VALUES.slice()');
  const problems = [];
  const lowest = { control: Infinity, ground: Infinity };
  for (const theme of themes) {
    await useTheme(app, theme);
    for (const sel of controls) {
      if (sel === '#newpl-create-btn') await app.eval(() => openModal('newpl-modal'));
      // A key pressed first makes the focus that follows a keyboard focus, which shows the ring.
      await app.page.keyboard.press('Shift');
      await app.eval((s) => {
        document.querySelector(s).focus();
        // The ring comes at once; a control's own easing of its shadow is let run to its end.
        document.getAnimations().forEach((a) => { if (a.effect && a.effect.getComputedTiming().iterations !== Infinity) a.finish(); });
      }, sel);
      const seen = await app.eval(ringAndGround, sel);
      if (sel === '#newpl-create-btn') await app.eval(() => closeModal('newpl-modal'));
      if (!seen.focused || seen.tones.length !== 2) {
        problems.push(`${theme} ${sel}: no two-tone ring (${seen.focused}, ${seen.tones.length} tones)`);
        continue;
      }
      const [inner, outer] = seen.tones;
      const pairs = [['inner tone and the control', inner, seen.accents], ['outer tone and the surroundings', outer, seen.grounds],
        ['the two tones', inner, [outer]]];
      for (const [what, tone, others] of pairs) {
        for (const other of others) {
          const ratio = contrast(tone, other);
          if (what.includes('control')) lowest.control = Math.min(lowest.control, ratio);
          if (what.includes('surroundings')) lowest.ground = Math.min(lowest.ground, ratio);
          if (ratio < 3) problems.push(`${theme} ${sel}: ${what} ${ratio.toFixed(2)}:1 (${tone} on ${other.map(Math.round)})`);
        }
      }
    }
  }
  assert.deepEqual(problems, []);
  t.diagnostic(`lowest: ${lowest.control.toFixed(2)}:1 against a control, ${lowest.ground.toFixed(2)}:1 against its surroundings`);
});
