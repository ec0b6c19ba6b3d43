// Renaming a playlist where it is shown, in its dialog's title: Enter saves (the sidebar and the stored file
// follow, and the name is there after a restart), Escape backs out without closing the dialog, and an empty name
// is refused in the user's words.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { pageSuite } = require('./support/harness');
const { songs } = require('./support/songs');

const suite = pageSuite();

const sidebarNames = (app) => app.eval(() => Array.from(document.querySelectorAll('#playlist-list .pl-name'))
  .map((el) => el.textContent));
const dialogOpen = (app) => app.eval(() => document.getElementById('playlist-modal').classList.contains('show'));
const title = (app) => app.eval(() => document.getElementById('playlist-modal-title').textContent);
const editing = (app) => app.eval(() => !document.getElementById('playlist-rename').hidden);

test('a playlist is renamed in its dialog\'s title', async (t) => {
  const catalog = songs(3);
  const app = await suite.open(t, { catalog, playlists: [
    { id: 'pl-a', name: 'Road', songs: [suite.trackOf(catalog[0])] }, { id: 'pl-b', name: 'Chill', songs: [] }] });
  const stored = () => JSON.parse(fs.readFileSync(path.join(app.home, '.tesmarsongmanager_playlists.json'), 'utf8'));
  await app.page.locator('#playlist-list .playlist-item', { hasText: 'Road' }).click();
  await app.waitFor(() => document.querySelectorAll('#playlist-modal-body .pl-song-row').length === 1);

  await t.test('Escape backs out and keeps the dialog open', async () => {
    await app.page.click('#playlist-rename-btn');
    assert.equal(await editing(app), true);
    assert.equal(await app.eval(() => document.activeElement.id), 'playlist-rename');
    await app.page.keyboard.type(' Trip');
    await app.page.keyboard.press('Escape');
    assert.equal(await editing(app), false);
    assert.equal(await title(app), 'Road');
    assert.equal(await dialogOpen(app), true);
    assert.equal(app.calls('mPlaylistAction').filter((c) => c.args[0] === 'rename').length, 0);
  });

  await t.test('an empty name is refused with the reason, and the field stays', async () => {
    await app.page.click('#playlist-rename-btn');
    await app.page.fill('#playlist-rename', '   ');
    await app.page.keyboard.press('Enter');
    await app.waitFor(() => document.getElementById('playlist-rename-error').textContent !== '');
    assert.equal(await app.eval(() => document.getElementById('playlist-rename-error').textContent),
      'A playlist needs a name.');
    assert.equal(await editing(app), true);
    assert.deepEqual(await sidebarNames(app), ['Road', 'Chill']);
    assert.equal(stored()[0].name, 'Road');
  });

  await t.test('Enter saves: the title, the sidebar and the stored file follow', async () => {
    await app.page.fill('#playlist-rename', '  Long Drive  ');
    await app.page.keyboard.press('Enter');
    await app.waitFor(() => Array.from(document.querySelectorAll('#playlist-list .pl-name'))
      .some((el) => el.textContent === 'Long Drive'));
    assert.deepEqual(await sidebarNames(app), ['Long Drive', 'Chill']);
    assert.equal(await title(app), 'Long Drive');
    assert.equal(await editing(app), false);
    assert.equal(await dialogOpen(app), true);
    await app.waitForToast('Playlist renamed');
    assert.deepEqual(stored().map((p) => p.name), ['Long Drive', 'Chill']);
  });

  await t.test('the name is there after a restart', async () => {
    await app.page.reload();
    await app.waitBooted();
    await app.waitFor(() => document.querySelectorAll('#playlist-list .pl-name').length === 2);
    assert.deepEqual(await sidebarNames(app), ['Long Drive', 'Chill']);
    await app.page.locator('#playlist-list .playlist-item', { hasText: 'Long Drive' }).click();
    assert.equal(await title(app), 'Long Drive');
  });
  assert.deepEqual(app.pageErrors, []);
});
