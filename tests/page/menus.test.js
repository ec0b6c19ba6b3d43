// Dialogs, dropdown menus, theme and language choices, and toasts.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { pageSuite } = require('./support/harness');
const { songs } = require('./support/songs');
const { RGB } = require('./support/strings');

const suite = pageSuite();

const shown = (app, id) => app.eval((el) => {
  const node = document.getElementById(el);
  return !!node && getComputedStyle(node).display !== 'none' && getComputedStyle(node).visibility !== 'hidden';
}, id);
const modalOpen = (app, id) => app.eval((el) => document.getElementById(el).classList.contains('show'), id);

async function openSettings(app) {
  await app.page.click('#settings-btn');
  await app.waitFor(() => document.getElementById('settings-modal').classList.contains('show'));
}

test('theme and language menus: one closes the other, a second click and a click elsewhere close them', async (t) => {
  const app = await suite.open(t, { catalog: songs(3) });
  await openSettings(app);
  await app.page.click('#theme-btn');
  assert.ok(await shown(app, 'theme-menu'), 'the theme menu opens');
  // The open theme menu lies over the language button, so the click is dispatched on the button itself.
  await app.page.locator('#lang-btn').dispatchEvent('click');
  assert.ok(await shown(app, 'lang-menu'), 'the language menu opens');
  assert.equal(await shown(app, 'theme-menu'), false, 'and the theme menu closes');
  await app.page.click('#lang-btn');
  assert.equal(await shown(app, 'lang-menu'), false, 'a second click closes it');
  await app.page.click('#theme-btn');
  assert.ok(await shown(app, 'theme-menu'));
  await app.page.click('#settings-title');
  assert.equal(await shown(app, 'theme-menu'), false, 'a click elsewhere closes it');
  assert.ok(await modalOpen(app, 'settings-modal'), 'a click inside the dialog leaves it open');

  await app.page.click('#theme-btn');
  const place = await app.eval(() => {
    const b = document.getElementById('theme-btn').getBoundingClientRect();
    const m = document.getElementById('theme-menu').getBoundingClientRect();
    return { top: m.top - b.bottom, left: m.left - b.left, wider: m.width >= b.width - 0.5,
      position: getComputedStyle(document.getElementById('theme-menu')).position };
  });
  assert.equal(place.position, 'fixed');
  assert.ok(Math.abs(place.top - 6) <= 1, `menu 6 px below the button (${place.top})`);
  assert.ok(Math.abs(place.left) <= 1, `menu aligned to the button (${place.left})`);
  assert.ok(place.wider, 'menu at least as wide as the button');
  const items = await app.eval(() => Array.from(document.getElementById('theme-menu').children)
    .map((el) => el.textContent.trim()));
  assert.deepEqual(items, ['Tesmar', 'Dark', 'Light', 'Purple', 'Pink', 'Black', 'Claude', 'Ocean', 'Forest']);
});

test('Escape closes every dialog but leaves menus; the veil closes its dialog', async (t) => {
  const app = await suite.open(t, { catalog: songs(3) });
  await openSettings(app);
  await app.page.click('#theme-btn');
  await app.eval(() => openModal('newpl-modal'));
  await app.page.keyboard.press('Escape');
  assert.equal(await modalOpen(app, 'settings-modal'), false);
  assert.equal(await modalOpen(app, 'newpl-modal'), false);
  assert.ok(await shown(app, 'theme-menu'), 'Escape leaves the dropdown menu open');
  await app.page.click('#brand-sub');
  assert.equal(await shown(app, 'theme-menu'), false);

  await openSettings(app);
  await app.page.mouse.click(6, 460);  // on the veil, left of the dialog
  assert.equal(await modalOpen(app, 'settings-modal'), false, 'a click on the veil closes the dialog');
  await openSettings(app);
  await app.page.click('#update-hint');
  assert.ok(await modalOpen(app, 'settings-modal'), 'a click inside the dialog does not');
});

test('choosing a theme applies it, repaints the volume fill and saves it', async (t) => {
  const app = await suite.open(t, { catalog: songs(3) });
  await openSettings(app);
  await app.page.click('#theme-btn');
  await app.page.locator('#theme-menu > *', { hasText: 'Forest' }).click();
  assert.equal(await app.eval(() => document.body.getAttribute('data-theme')), 'forest');
  assert.equal(await app.eval(() => document.getElementById('theme-btn').textContent.trim()), 'Forest');
  assert.equal(await shown(app, 'theme-menu'), false);
  const fill = await app.eval(() => document.getElementById('volume-slider').style.background ||
    document.getElementById('volume-slider').style.backgroundImage);
  assert.ok(fill.includes(RGB.forestPrimary) || fill.toLowerCase().includes('#4ade80'),
    `the volume fill takes the new accent: ${fill}`);
  await app.waitUntil(() => app.calls('mSettings').length === 1, { what: 'the save' });
  assert.deepEqual(JSON.parse(app.calls('mSettings')[0].args[0]), { theme: 'forest' });
  await app.waitUntil(() => {
    try {
      return JSON.parse(fs.readFileSync(path.join(app.home, '.tesmarsongmanager_config.json'), 'utf8')).theme === 'forest';
    } catch { return false; }
  }, { what: 'the settings file' });
});

test('choosing Persian turns the page right to left and saves the language', async (t) => {
  const app = await suite.open(t, { catalog: songs(3) });
  await openSettings(app);
  await app.page.click('#lang-btn');
  await app.page.locator('#lang-menu > *', { hasText: 'Persian' }).click();
  assert.equal(await app.eval(() => document.documentElement.getAttribute('dir')), 'rtl');
  assert.equal(await app.eval(() => document.getElementById('lang-btn').textContent.trim()), 'Persian (فارسی)');
  assert.equal(await app.eval(() => document.getElementById('settings-title').textContent.trim()), 'تنظیمات');
  await app.waitUntil(() => app.calls('mSettings').length === 1);
  assert.deepEqual(JSON.parse(app.calls('mSettings')[0].args[0]), { language: 'fa' });
  const controls = await app.eval(() => {
    const r = document.getElementById('win-controls').getBoundingClientRect();
    const ids = Array.from(document.getElementById('win-controls').children).map((b) => b.id);
    return { right: r.right, ids, order: ids.map((id) => document.getElementById(id).getBoundingClientRect().left) };
  });
  assert.equal(controls.right, 1380, 'the caption buttons stay at the top right');
  assert.deepEqual(controls.ids, ['win-min', 'win-max', 'win-close']);
  assert.ok(controls.order[0] < controls.order[1] && controls.order[1] < controls.order[2], 'left to right');
});

test('toasts stack and each leaves 4 s after it appeared', async (t) => {
  const app = await suite.open(t, { catalog: songs(2) });
  await app.waitUntil(async () => (await app.toasts()).length === 0);
  await app.pauseClock();
  await app.eval(() => showToast('first <b>bold</b> & "q"'));
  await app.runFor(300);
  await app.eval(() => showToast('second'));
  await app.runFor(300);
  await app.eval(() => showToast('third'));
  assert.deepEqual(await app.toasts(), ['first <b>bold</b> & "q"', 'second', 'third']);
  assert.equal(await app.eval(() => document.querySelector('#toast-container b')), null, 'toasts hold plain text');
  const ys = await app.eval(() => Array.from(document.querySelectorAll('#toast-container > *'))
    .map((el) => el.getBoundingClientRect().top));
  assert.ok(ys[0] < ys[1] && ys[1] < ys[2], 'the newest toast is at the bottom');
  await app.runFor(3450);
  assert.deepEqual(await app.toasts(), ['second', 'third'], 'the first leaves at 4 s');
  await app.runFor(300);
  assert.deepEqual(await app.toasts(), ['third']);
  await app.runFor(300);
  assert.deepEqual(await app.toasts(), []);
});
