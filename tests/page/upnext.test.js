// The Up Next panel as a view: nothing of serious or critical impact to axe with it open, in both languages; used
// with the keyboard alone; and beside the results, overlapping nothing, at the smallest and a large window in
// both reading directions.
'use strict';

const fs = require('node:fs');
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { pageSuite } = require('./support/harness');
const { songs } = require('./support/songs');

const suite = pageSuite();
const AXE = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

async function openWithPanel(t, { lang = 'en', viewport } = {}) {
  const catalog = songs(30, { each: (i) => (i === 2 ? { metadata: { title: 'A rather long title that the narrow panel has to cut short' } } : {}) });
  const app = await suite.open(t, { catalog, viewport, settings: { theme: 'tesmar', language: lang },
    playlists: [{ id: 'pl-a', name: 'Alpha', songs: [suite.trackOf(catalog[3])] }] });
  await app.clickCard(0);
  await app.waitPlaying('trk-1');
  await app.page.click('#queue-btn');
  await app.waitFor(() => document.querySelectorAll('#upnext-list .un-row').length === 29);
  return app;
}

for (const lang of ['en', 'fa']) {
  test(`axe finds nothing serious or critical with the panel open (${lang})`, async (t) => {
    const app = await openWithPanel(t, { lang });
    await app.page.evaluate(AXE);
    const found = await app.page.evaluate(async () => {
      const result = await axe.run(document, { resultTypes: ['violations'] });
      return result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
        .map((v) => ({ id: v.id, nodes: v.nodes.map((n) => n.target.join(' ')).slice(0, 5) }));
    });
    assert.deepEqual(found, []);
    const names = await app.eval(() => ['shuffle-btn', 'queue-btn', 'upnext-close'].map((id) =>
      document.getElementById(id).getAttribute('aria-label')));
    assert.deepEqual(names, lang === 'fa' ? ['پخش تصادفی', 'پخش بعدی', 'بستن'] : ['Shuffle', 'Up Next', 'Close']);
  });
}

test('the panel works from the keyboard alone', async (t) => {
  const app = await suite.open(t, { catalog: songs(6) });
  await app.clickCard(0);
  await app.page.focus('#queue-btn');
  await app.page.keyboard.press('Enter');
  await app.waitFor(() => document.activeElement && document.activeElement.classList.contains('un-row'),
    { what: 'the focus in the list' });
  const focused = () => app.eval(() => document.activeElement.querySelector('.un-title').textContent);
  assert.equal(await focused(), 'Track 2');
  await app.page.keyboard.press('ArrowDown');
  assert.equal(await focused(), 'Track 3');
  await app.page.keyboard.press('Alt+ArrowUp');
  assert.equal(await focused(), 'Track 3');
  assert.deepEqual(await app.eval(() => Array.from(document.querySelectorAll('#upnext-list .un-title'))
    .map((el) => el.textContent)), ['Track 3', 'Track 2', 'Track 4', 'Track 5', 'Track 6']);
  await app.page.keyboard.press('Delete');
  assert.equal(await focused(), 'Track 2', 'the focus moves to the entry that took its place');
  await app.page.keyboard.press('Enter');
  assert.equal(await app.eval('currentTrack.id'), 'trk-2');
  await app.waitFor(() => document.activeElement && document.activeElement.classList.contains('un-row'));
  await app.page.keyboard.press('Escape');
  assert.equal(await app.eval(() => document.getElementById('upnext-panel').hidden), true);
  assert.equal(await app.eval(() => document.activeElement.id), 'queue-btn');
  assert.equal(await app.eval(() => document.getElementById('queue-btn').getAttribute('aria-expanded')), 'false');
});

// Runs in the page: every pair of the listed visible boxes that overlap, and boxes that leave the window.
function overlaps(selectors) {
  const els = selectors.flatMap((s) => Array.from(document.querySelectorAll(s)))
    .filter((el) => el.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true }));
  // What shows of a box inside a scrolling list is its part within the list.
  const seen = (el) => {
    let { left, top, right, bottom } = el.getBoundingClientRect();
    for (let a = el.parentElement; a && a !== document.body; a = a.parentElement) {
      if (getComputedStyle(a).overflowY === 'visible') continue;
      const p = a.getBoundingClientRect();
      left = Math.max(left, p.left); right = Math.min(right, p.right);
      top = Math.max(top, p.top); bottom = Math.min(bottom, p.bottom);
    }
    return { left, top, right, bottom };
  };
  const boxes = els.map(seen);
  const name = (el) => el.id ? `#${el.id}` : `${el.tagName.toLowerCase()}.${String(el.className).split(' ')[0]}`;
  const problems = [];
  for (let i = 0; i < els.length; i++) {
    const a = boxes[i];
    if (a.right - a.left < 1 || a.bottom - a.top < 1) continue;
    if (a.left < -0.5 || a.top < -0.5 || a.right > innerWidth + 0.5 || a.bottom > innerHeight + 0.5) {
      problems.push(`outside the window: ${name(els[i])}`);
    }
    for (let j = i + 1; j < els.length; j++) {
      if (els[i].contains(els[j]) || els[j].contains(els[i])) continue;
      const b = boxes[j];
      const w = Math.min(a.right, b.right) - Math.max(a.left, b.left);
      const h = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
      if (w > 0.5 && h > 0.5) problems.push(`overlap: ${name(els[i])} and ${name(els[j])}`);
    }
  }
  const grid = document.getElementById('music-grid').getBoundingClientRect();
  const panel = document.getElementById('upnext-panel').getBoundingClientRect();
  return { problems, panelSide: panel.left >= grid.right ? 'right' : panel.right <= grid.left ? 'left' : 'over',
    panelWidth: panel.width, cards: document.querySelectorAll('#music-grid .music-card').length };
}

const CONTROLS = ['#music-grid .music-card', '#page-indicator', '#pagination .page-btn', '#upnext-panel',
  '#player-bar .now-playing', '#prev-btn', '#play-pause-btn', '#next-btn', '#repeat-btn', '#shuffle-btn',
  '.timeline', '#timer-btn', '#queue-btn', '#volume-glyph', '#hero', '#topbar', '#sidebar',
  '#upnext-title', '#upnext-clear', '#upnext-close', '#upnext-now .un-row', '#upnext-list .un-row',
  '#upnext-list .un-title', '#upnext-list .un-meta'];

for (const [width, height] of [[960, 640], [1920, 1080]]) {
  for (const lang of ['en', 'fa']) {
    test(`${width} x ${height} (${lang}): the panel sits beside the results and overlaps nothing`, async (t) => {
      const app = await openWithPanel(t, { lang, viewport: { width, height } });
      await app.page.mouse.move(width / 2, 5);
      const found = await app.eval(overlaps, CONTROLS);
      await app.screenshot(`upnext/${width}x${height}-${lang}`);
      assert.deepEqual(found.problems, []);
      assert.equal(found.panelSide, lang === 'fa' ? 'left' : 'right');
      assert.ok(found.cards > 0 && found.panelWidth >= 200, JSON.stringify(found));
      // The long title ends in an ellipsis inside its row.
      const cut = await app.eval(() => {
        const el = document.querySelectorAll('#upnext-list .un-title')[0];
        return { over: el.scrollWidth > el.clientWidth, ellipsis: getComputedStyle(el).textOverflow };
      });
      assert.deepEqual(cut, { over: true, ellipsis: 'ellipsis' });
    });
  }
}

test('a long queue is drawn a batch at a time, and moves and keys reach past the drawn rows', async (t) => {
  const app = await suite.open(t, { catalog: songs(5) });
  await app.eval(() => {
    const queue = [];
    for (let k = 0; k < 300; k++) queue.push({ ...allTracks[k % allTracks.length], id: `q${k}`, title: `Queued ${k}` });
    playTrack(queue[0], { queue, index: 0, source: 'search' });
  });
  await app.page.click('#queue-btn');
  const drawn = () => app.eval(() => document.querySelectorAll('#upnext-list .un-row').length);
  const titles = () => app.eval(() => Array.from(document.querySelectorAll('#upnext-list .un-title')).map((el) => el.textContent));
  const want = () => app.eval(() => upcomingIndices().map((q) => playQueue[q].title));
  const first = await drawn();
  assert.ok(first > 0 && first < 299, `drawn at first: ${first}`);

  // The keyboard walks past the last drawn row, and Alt+Down carries an entry across it.
  await app.page.locator('#upnext-list .un-row').nth(first - 1).focus();
  await app.page.keyboard.press('ArrowDown');
  assert.equal(await app.eval(() => document.activeElement.querySelector('.un-title').textContent), `Queued ${first + 1}`);
  await app.page.keyboard.press('Alt+ArrowDown');
  await app.page.keyboard.press('Alt+ArrowDown');
  assert.equal(await app.eval(() => document.activeElement.querySelector('.un-title').textContent), `Queued ${first + 1}`);
  const shown = await titles();
  assert.deepEqual(shown, (await want()).slice(0, shown.length), 'the drawn rows are the head of the play order');
  assert.equal(shown[first + 2], `Queued ${first + 1}`);

  // Scrolling to the end draws the rest.
  await app.waitUntil(async () => {
    await app.eval(() => { const l = document.getElementById('upnext-list'); l.scrollTop = l.scrollHeight; });
    return (await drawn()) === 299;
  }, { what: 'every row drawn after scrolling' });
  assert.deepEqual(await titles(), await want());
  assert.deepEqual(app.pageErrors, []);
});
