// The queue in the user's hands: shuffle (every entry once a lap, Previous walking the same order back, a new
// order at the end with repeat all, the queue's order again when it is turned off, the S key and the desktop's
// command), the Up Next panel (what it shows is what plays next; jump, remove, move by mouse and keyboard, clear),
// Play next and Add to queue from a card and from a playlist row, and shuffle and the edited queue after a reload.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { pageSuite } = require('./support/harness');
const { songs } = require('./support/songs');

const suite = pageSuite();

const currentId = (app) => app.eval('currentTrack ? String(currentTrack.id) : null');

// The ids the panel shows after the current entry, in order, and the current one.
const panelIds = (app) => app.eval(() => Array.from(document.querySelectorAll('#upnext-list .un-row'))
  .map((row) => row.querySelector('.un-title').textContent.replace('Track ', 'trk-')));
const panelNow = (app) => app.eval(() => {
  const row = document.querySelector('#upnext-now .un-row');
  return row ? row.querySelector('.un-title').textContent.replace('Track ', 'trk-') : null;
});
const panelMeta = (app) => app.eval(() => Array.from(document.querySelectorAll('#upnext-list .un-meta'))
  .map((el) => el.textContent));

async function nextIds(app, count) {
  const out = [];
  for (let i = 0; i < count; i++) {
    await app.page.click('#next-btn');
    out.push(await currentId(app));
  }
  return out;
}

async function runToEnd(app) {
  const ended = (await app.mediaLog('ended')).length;
  const a = await app.audio();
  await app.seek(a.duration - 0.5);
  await app.waitUntil(async () => (await app.mediaLog('ended')).length > ended, { what: 'the end of the track' });
}

const inQueueOrder = (n) => Array.from({ length: n }, (_, i) => `trk-${i + 1}`);

test('shuffle plays each of 20 entries once a lap, from the picked one; Previous walks the same order back', async (t) => {
  const app = await suite.open(t, { catalog: songs(20) });
  await app.page.click('#shuffle-btn');
  assert.deepEqual(await app.eval(() => {
    const b = document.getElementById('shuffle-btn');
    return [b.getAttribute('aria-pressed'), b.title, b.classList.contains('active')];
  }), ['true', 'Shuffle: on (S)', true]);
  const laps = [];
  for (let run = 0; run < 5; run++) {
    const start = (run * 7) % 20;
    await app.clickCard(start);
    const lap = [await currentId(app), ...(await nextIds(app, 19))];
    assert.equal(lap[0], `trk-${start + 1}`, 'the picked track comes first');
    assert.deepEqual([...lap].sort(), [...inQueueOrder(20)].sort(), `run ${run}: every entry exactly once`);
    for (let i = 18; i >= 15; i--) {
      await app.page.click('#prev-btn');
      assert.equal(await currentId(app), lap[i], `run ${run}: Previous to place ${i}`);
    }
    laps.push(lap.join());
  }
  assert.ok(laps.some((lap, run) => lap !== inQueueOrder(20).slice((run * 7) % 20).concat(inQueueOrder(20)
    .slice(0, (run * 7) % 20)).join()), 'the order is shuffled');
  assert.equal(new Set(laps).size, 5, 'each pick makes an order of its own');
  assert.deepEqual(app.pageErrors, []);
});

test('repeat all starts a new shuffled lap at the end, never with the track just played', async (t) => {
  const app = await suite.open(t, { catalog: songs(6) });
  await app.page.click('#shuffle-btn');
  while ((await app.eval('repeatMode')) !== 1) await app.page.click('#repeat-btn');
  await app.clickCard(0);
  let lap = [await currentId(app), ...(await nextIds(app, 5))];
  for (let round = 0; round < 5; round++) {
    const last = lap[5];
    await app.waitPlaying(last);
    await runToEnd(app);
    await app.waitUntil(async () => (await currentId(app)) !== last, { what: `round ${round}: the new lap` });
    const next = [await currentId(app), ...(await nextIds(app, 5))];
    assert.notEqual(next[0], last, `round ${round}: the new lap does not start with the track just played`);
    assert.deepEqual([...next].sort(), [...inQueueOrder(6)].sort(), `round ${round}: every entry once`);
    lap = next;
  }
});

test('turning shuffle off goes on in the queue\'s order from the current track', async (t) => {
  const app = await suite.open(t, { catalog: songs(10) });
  await app.page.click('#shuffle-btn');
  await app.clickCard(4);
  await nextIds(app, 2);
  const here = await currentId(app);
  const at = Number(here.slice(4));
  await app.page.click('#shuffle-btn');
  assert.equal(await app.eval(() => document.getElementById('shuffle-btn').getAttribute('aria-pressed')), 'false');
  assert.equal(await currentId(app), here, 'the current track stays');
  const want = at < 10 ? `trk-${at + 1}` : 'trk-1';
  assert.deepEqual(await nextIds(app, 1), [want]);
  await app.page.click('#prev-btn');
  assert.equal(await currentId(app), here);
});

test('S, the desktop\'s command and the report all follow the one shuffle', async (t) => {
  const app = await suite.open(t, { catalog: songs(4) });
  const reports = () => app.devhost.lines.filter((l) => l.startsWith('media-state: ')).map((l) => JSON.parse(l.slice(13)));
  await app.clickCard(0);
  await app.waitPlaying('trk-1');
  await app.page.locator('#hero').click();
  await app.page.keyboard.press('s');
  assert.equal(await app.eval('playOrder.shuffle'), true);
  await app.waitUntil(() => reports().length && reports().at(-1).shuffle === true, { what: 'the report of shuffle on' });
  // While typing the key is a letter.
  await app.page.click('#search-input');
  await app.page.keyboard.press('s');
  assert.equal(await app.eval('playOrder.shuffle'), true);
  assert.equal(await app.eval(() => document.getElementById('search-input').value), 's');

  const send = (command) => fetch(`${app.devhost.origin}/media`, { method: 'POST', body: JSON.stringify(command),
    headers: { Authorization: `Bearer ${app.devhost.token}`, 'Content-Type': 'application/json' } });
  assert.equal((await send({ cmd: 'shuffle', value: 0 })).status, 200);
  await app.waitFor('playOrder.shuffle === false', { what: 'shuffle off from the desktop' });
  await app.waitUntil(() => reports().at(-1).shuffle === false, { what: 'the report of shuffle off' });
  assert.equal(await app.eval(() => document.getElementById('shuffle-btn').getAttribute('aria-keyshortcuts')), 'S');
});

test('Up Next shows what plays next, and jump, remove, moves by keyboard and mouse and clear change it', async (t) => {
  const app = await suite.open(t, { catalog: songs(8) });
  await app.clickCard(0);
  await app.page.click('#queue-btn');
  assert.equal(await panelNow(app), 'trk-1');
  assert.deepEqual(await panelIds(app), ['trk-2', 'trk-3', 'trk-4', 'trk-5', 'trk-6', 'trk-7', 'trk-8']);
  assert.equal((await panelMeta(app))[0], 'Artist 2 · Search');

  // Alt+Down moves the focused entry one down and keeps the focus on it.
  await app.page.locator('#upnext-list .un-row').first().focus();
  await app.page.keyboard.press('Alt+ArrowDown');
  assert.deepEqual((await panelIds(app)).slice(0, 3), ['trk-3', 'trk-2', 'trk-4']);
  assert.equal(await app.eval(() => document.activeElement.querySelector('.un-title').textContent), 'Track 2');
  await app.page.keyboard.press('Alt+ArrowDown');
  await app.page.keyboard.press('Alt+ArrowUp');
  assert.deepEqual((await panelIds(app)).slice(0, 3), ['trk-3', 'trk-2', 'trk-4']);

  // The mouse drags the last entry over the top half of the first.
  const rows = app.page.locator('#upnext-list .un-row');
  const from = await rows.nth(6).boundingBox();
  const to = await rows.nth(0).boundingBox();
  await app.page.mouse.move(from.x + 60, from.y + from.height / 2);
  await app.page.mouse.down();
  await app.page.mouse.move(to.x + 60, to.y + to.height / 2, { steps: 8 });
  await app.page.mouse.move(to.x + 60, to.y + 6, { steps: 2 });
  await app.page.mouse.up();
  assert.deepEqual(await panelIds(app), ['trk-8', 'trk-3', 'trk-2', 'trk-4', 'trk-5', 'trk-6', 'trk-7']);
  assert.equal(await currentId(app), 'trk-1', 'a drag plays nothing');

  await rows.nth(3).hover();
  await rows.nth(3).locator('.un-remove').click();
  assert.deepEqual(await panelIds(app), ['trk-8', 'trk-3', 'trk-2', 'trk-5', 'trk-6', 'trk-7']);
  // The list a card was picked from is left as it was.
  assert.equal(await app.eval('allTracks.length'), 8);

  // The player walks exactly what the panel shows.
  const shown = await panelIds(app);
  assert.deepEqual(await nextIds(app, 3), shown.slice(0, 3));
  assert.deepEqual(await panelIds(app), shown.slice(3));
  await app.page.click('#prev-btn');
  assert.equal(await currentId(app), shown[1]);

  // Jump to an entry further down: it plays, and the panel goes on from it.
  const ahead = await panelIds(app);
  assert.equal(ahead.length, 4);
  await rows.nth(1).click();
  assert.equal(await currentId(app), ahead[1]);
  await app.waitFor((id) => {
    const row = document.querySelector('#upnext-now .un-title');
    return row && row.textContent === id.replace('trk-', 'Track ');
  }, { arg: ahead[1] });
  assert.deepEqual(await panelIds(app), ahead.slice(2));

  // Enter plays the focused entry; Clear leaves nothing after the current one.
  await app.page.locator('#upnext-list .un-row').first().focus();
  await app.page.keyboard.press('Enter');
  assert.equal(await currentId(app), ahead[2]);
  await app.page.click('#upnext-clear');
  assert.deepEqual(await panelIds(app), []);
  assert.equal(await app.eval(() => getComputedStyle(document.getElementById('upnext-empty')).display !== 'none'), true);
  assert.deepEqual(app.pageErrors, []);
});

test('Play next and Add to queue from a card and from a playlist row, with and without shuffle', async (t) => {
  for (const shuffle of [false, true]) {
    await t.test(shuffle ? 'shuffled' : 'in order', async (tt) => {
      const catalog = songs(10);
      const app = await suite.open(tt, { catalog, playlists: [
        { id: 'pl-road', name: 'Road', songs: [suite.trackOf(catalog[8]), suite.trackOf(catalog[9])] }] });
      if (shuffle) await app.page.click('#shuffle-btn');
      await app.clickCard(0);
      await app.page.click('#queue-btn');
      const before = await panelIds(app);

      await (await app.cardButton(5, 'add')).click();
      await app.page.locator('#add-pl-menu .apm-queue', { hasText: 'Play next' }).click();
      await app.waitForToast('Will play next');
      assert.equal((await panelIds(app))[0], 'trk-6');

      await app.page.locator('#playlist-list .playlist-item', { hasText: 'Road' }).click();
      await app.waitFor(() => document.querySelectorAll('#playlist-modal-body .pl-song-row').length === 2);
      await app.page.locator('#playlist-modal-body .pl-song-row').nth(1).locator('.ps-more').click();
      await app.page.locator('#queue-menu .apm-queue', { hasText: 'Add to queue' }).click();
      await app.waitForToast('Added to queue');
      assert.equal(await app.eval(() => document.getElementById('playlist-modal').classList.contains('show')), true,
        'the menu plays nothing and leaves the dialog open');
      await app.page.keyboard.press('Escape');
      const ids = await panelIds(app);
      assert.equal(ids.at(-1), 'trk-10');
      assert.equal((await panelMeta(app)).at(-1), 'Artist 3 · Road');
      assert.equal(ids.length, before.length + 2);
      // Both copies of a track queued twice play: the queue holds entries, not a set of tracks.
      assert.equal(ids.filter((id) => id === 'trk-6').length, 2);
      assert.equal(ids.filter((id) => id === 'trk-10').length, 2);

      assert.deepEqual(await nextIds(app, ids.length), ids);
      assert.equal(await app.eval('allTracks.length'), 10);
    });
  }
});

test('Play next with nothing playing starts the track', async (t) => {
  const app = await suite.open(t, { catalog: songs(3) });
  await (await app.cardButton(2, 'add')).click();
  await app.page.locator('#add-pl-menu .apm-queue', { hasText: 'Play next' }).click();
  await app.waitPlaying('trk-3');
  assert.deepEqual([await app.eval('playQueue.length'), await app.eval('queueIndex')], [1, 0]);
});

test('after a reload shuffle and the edited queue come back in the same order', async (t) => {
  const app = await suite.open(t, { catalog: songs(12) });
  await app.page.click('#shuffle-btn');
  await app.clickCard(3);
  await app.waitPlaying('trk-4');
  await (await app.cardButton(11, 'add')).click();
  await app.page.locator('#add-pl-menu .apm-queue', { hasText: 'Play next' }).click();
  await app.page.click('#queue-btn');
  const ids = await panelIds(app);
  assert.equal(ids[0], 'trk-12');
  await app.page.click('#play-pause-btn');
  await app.waitUntil(() => app.eval('document.getElementById("audio-player").paused'), { what: 'pause' });

  await app.page.reload();
  await app.waitBooted();
  await app.waitFor(() => currentTrack && currentTrack.id === 'trk-4');
  assert.equal(await app.eval(() => document.getElementById('shuffle-btn').getAttribute('aria-pressed')), 'true');
  await app.page.click('#queue-btn');
  assert.deepEqual(await panelIds(app), ids);
  await app.page.click('#play-pause-btn');
  await app.waitPlaying('trk-4');
  assert.deepEqual(await nextIds(app, 3), ids.slice(0, 3));
});
