// Accessibility, checked with axe-core over the main view, the Settings dialog, the playlist dialog and each
// menu, in English and in Persian, in the default theme: nothing of serious or critical impact. The other
// themes are checked too and what axe says of them is reported (their colours are a matter of design).
// Also: names that follow a language switch on what is already drawn, and focus that returns on close.
'use strict';

const fs = require('node:fs');
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { pageSuite } = require('./support/harness');
const { songs } = require('./support/songs');

const suite = pageSuite();
const AXE = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');
const OTHER_THEMES = ['dark', 'light', 'purple', 'pink', 'black', 'claude', 'ocean', 'forest'];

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
  ['add-to-playlist menu', async (app) => { await (await app.cardButton(0, 'add')).click(); },
    async (app) => { await app.page.click('#hero'); }],
  ['timer menu', async (app) => { await app.page.click('#timer-btn'); }, async (app) => { await app.page.click('#hero'); }],
];

async function openApp(t, language, theme = 'tesmar') {
  const catalog = songs(30);
  const app = await suite.open(t, { catalog, settings: { theme, language },
    playlists: [{ id: 'pl-a', name: 'Alpha', songs: [suite.trackOf(catalog[0]), suite.trackOf(catalog[1])] }] });
  await app.waitSearchSettled();
  await app.clickCard(0);
  await app.waitPlaying('trk-1');
  return app;
}

for (const language of ['en', 'fa']) {
  test(`no serious or critical findings in the default theme (${language})`, async (t) => {
    const app = await openApp(t, language);
    for (const [name, open, close] of VIEWS) {
      await open(app);
      const found = (await axeViolations(app)).filter((v) => v.impact === 'serious' || v.impact === 'critical');
      assert.deepEqual(found, [], `${name}: ${JSON.stringify(found, null, 1)}`);
      await close(app);
    }
  });
}

test('what axe says of the other themes (reported, not asserted)', async (t) => {
  for (const theme of OTHER_THEMES) {
    await t.test(theme, async (tt) => {
      const app = await openApp(tt, 'en', theme);
      const lines = [];
      for (const [name, open, close] of VIEWS) {
        await open(app);
        for (const v of await axeViolations(app)) lines.push(`${name}: ${v.impact} ${v.id} (${v.nodes.length}+ nodes: ${v.nodes.join(', ')})`);
        await close(app);
      }
      tt.diagnostic(`${theme}: ${lines.length ? lines.join(' | ') : 'no findings'}`);
    });
  }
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
    del: 'Remove', play: 'Play/Pause', playTip: 'Play/Pause', close: 'Close', volume: 'Volume', dir: 'ltr' });
  await app.page.click('#settings-btn');
  await app.page.click('#lang-btn');
  await app.page.locator('#lang-menu [role=menuitem]').nth(1).click();
  assert.deepEqual(await names(), { add: 'افزودن به پلیلیست', addName: 'افزودن به پلیلیست', dl: 'دانلود',
    del: 'حذف', play: 'پخش/توقف', playTip: 'Play/Pause', close: 'بستن', volume: 'حجم صدا', dir: 'rtl' });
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
  // Cards and playlist rows are reached with Tab.
  assert.equal(await app.eval('document.querySelector(".music-card").tabIndex'), 0);
  assert.equal(await app.eval('document.querySelector(".playlist-item").tabIndex'), 0);
});
