// The search view: taking a query, racing searches, the pages of the results grid, failures and Clear.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { pageSuite } = require('./support/harness');
const { songs, shown } = require('./support/songs');
const { gate } = require('./support/fakes');
const { EN } = require('./support/strings');

const suite = pageSuite();

async function search(app, text) {
  await app.page.fill('#search-input', text);
  await app.page.press('#search-input', 'Enter');
}

test('the query sent for what the box holds', async (t) => {
  const app = await suite.open(t, { catalog: songs(3) });
  const cases = [
    { box: '', sent: 'top songs', how: 'Enter' },
    { box: '    ', sent: 'top songs', how: 'Enter' },
    { box: '  love  ', sent: 'love', how: 'Enter' },
    { box: 'two words ', sent: 'two words', how: 'button' },
    { box: '', sent: 'top songs', how: 'button' },
  ];
  for (const c of cases) {
    const before = app.calls('mSearch').length;
    await app.page.fill('#search-input', c.box);
    if (c.how === 'Enter') await app.page.press('#search-input', 'Enter');
    else await app.page.click('#search-btn');
    await app.waitUntil(() => app.calls('mSearch').length === before + 1, { what: `a search for ${c.box}` });
    assert.equal(app.calls('mSearch').at(-1).args[1], c.sent, JSON.stringify(c));
    await app.waitUntil(() => app.music.searches().some((r) => r.q === c.sent), { what: 'the service request' });
    await app.waitSearchSettled();
  }
  const typed = app.calls('mSearch').length;
  await app.page.fill('#search-input', 'typing sends nothing');
  await app.page.type('#search-input', ' more');
  await app.flush();
  assert.equal(app.calls('mSearch').length, typed, 'typing alone sends no search');
});

test('Clear shows only while the box holds text', async (t) => {
  const app = await suite.open(t, { catalog: songs(3) });
  const clearShown = () => app.eval(() => getComputedStyle(document.getElementById('clear-search')).display !== 'none');
  assert.equal(await clearShown(), false, 'hidden at start');
  await app.page.fill('#search-input', 'x');
  assert.equal(await clearShown(), true);
  await app.page.fill('#search-input', '   ');
  assert.equal(await clearShown(), false, 'blanks only count as empty');
  await app.page.fill('#search-input', ' y ');
  assert.equal(await clearShown(), true);
});

test('the indicator and page buttons for 0, 24, 25 and 50 tracks', async (t) => {
  const cases = [
    { n: 0, pages: [{ page: 1, cards: 0, indicator: '', buttons: [], message: EN.no_results }] },
    { n: 24, pages: [{ page: 1, cards: 24, indicator: '1–24 / 24', buttons: [] }] },
    {
      n: 25, pages: [
        { page: 1, cards: 24, indicator: '1–24 / 25', buttons: ['[1]', '2', 'Next', 'Last'] },
        { page: 2, via: 'Next', cards: 1, indicator: '25–25 / 25', buttons: ['First', 'Prev', '1', '[2]'] },
      ],
    },
    {
      n: 50, pages: [
        { page: 1, cards: 24, indicator: '1–24 / 50', buttons: ['[1]', '2', '3', 'Next', 'Last'] },
        { page: 3, via: 'Last', cards: 2, indicator: '49–50 / 50', buttons: ['First', 'Prev', '1', '2', '[3]'] },
        { page: 2, via: 'Prev', cards: 24, indicator: '25–48 / 50',
          buttons: ['First', 'Prev', '1', '[2]', '3', 'Next', 'Last'] },
        { page: 1, via: 'First', cards: 24, indicator: '1–24 / 50', buttons: ['[1]', '2', '3', 'Next', 'Last'] },
        { page: 3, via: '3', cards: 2, indicator: '49–50 / 50', buttons: ['First', 'Prev', '1', '2', '[3]'] },
      ],
    },
  ];
  for (const c of cases) {
    await t.test(`${c.n} tracks`, async (tt) => {
      const app = await suite.open(tt, { catalog: songs(c.n) });
      for (const p of c.pages) {
        if (p.via) {
          const label = p.via;
          const button = /^\d+$/.test(label)
            ? app.page.locator('#pagination button', { hasText: new RegExp(`^\\s*${label}\\s*$`) })
            : app.page.locator(`#pagination button[title="${label}"]`);
          await button.click();
          await app.waitFor((n) => currentPage === n, { arg: p.page, what: `page ${p.page}` });
        }
        const where = `${c.n} tracks, page ${p.page}`;
        assert.equal((await app.cardTexts()).length, p.cards, `${where}: cards`);
        assert.equal(await app.indicator(), p.indicator, `${where}: indicator`);
        assert.deepEqual(await app.pageButtonLabels(), p.buttons, `${where}: page buttons`);
        if (p.message) assert.equal(await app.gridMessage(), p.message, `${where}: message`);
        if (p.cards) {
          const first = (p.page - 1) * 24 + 1;
          assert.equal((await app.cardTexts())[0].title, `Track ${first}`, `${where}: first card`);
        }
      }
      assert.equal(app.calls('mSearch').length, 1, 'pages are cut from the list in memory');
    });
  }
});

test('at most nine numbered buttons around the current page, without ellipses', async (t) => {
  const app = await suite.open(t, { catalog: songs(3) });
  const cases = [
    { page: 7, total: 12, want: ['First', 'Prev', '3', '4', '5', '6', '[7]', '8', '9', '10', '11', 'Next', 'Last'] },
    { page: 1, total: 12, want: ['[1]', '2', '3', '4', '5', 'Next', 'Last'] },
    { page: 12, total: 12, want: ['First', 'Prev', '8', '9', '10', '11', '[12]'] },
    { page: 1, total: 1, want: [] },
  ];
  for (const c of cases) {
    await app.eval(({ page, total }) => renderPagination(page, total), c);
    assert.deepEqual(await app.pageButtonLabels(), c.want, `page ${c.page} of ${c.total}`);
  }
});

test('two searches racing: only the latest one is shown', async (t) => {
  const cases = [
    { name: 'the first answers last with tracks', late: { songs: songs(5, { first: 100 }) } },
    { name: 'the first fails last', late: { status: 503, body: { message: 'down' } } },
  ];
  for (const c of cases) {
    await t.test(c.name, async (tt) => {
      const app = await suite.open(tt, { catalog: songs(3) });
      const hold = gate();
      app.music.handler = (req) => {
        if (req.q === 'alpha') return { gate: hold, ...c.late };
        if (req.q === 'beta') return { songs: songs(4, { first: 200 }) };
        return undefined;
      };
      await search(app, 'alpha');
      await app.waitUntil(() => app.music.searches().some((r) => r.q === 'alpha'), { what: 'alpha at the service' });
      await search(app, 'beta');
      await app.waitFor(() => allTracks.length === 4, { what: 'the beta results' });
      hold.open();
      const alphaId = app.calls('mSearch').find((cl) => cl.args[1] === 'alpha').args[0];
      await app.waitUntil(() => app.logLines().some((l) => l.includes(`reqID=${alphaId}`) &&
        (l.includes('search: OK') || l.includes('search: FAILED'))), { what: 'the late alpha answer' });
      await app.flush();
      const titles = (await app.cardTexts()).map((x) => x.title);
      assert.deepEqual(titles, ['Track 200', 'Track 201', 'Track 202', 'Track 203']);
      assert.equal(await app.eval('searchErrored'), false);
      assert.equal(await app.indicator(), '1–4 / 4');
    });
  }
});

test('an error answer shows the message with the page words for its code in parentheses', async (t) => {
  const app = await suite.open(t, { catalog: songs(3) });
  app.music.handler = (req) => (req.q === 'broken' ? { status: 503 } : undefined);
  await search(app, 'broken');
  await app.waitFor(() => searchErrored === true, { what: 'the failure' });
  assert.equal(await app.gridMessage(), `${EN.search_error} (${EN.err_unreachable})`);
  assert.equal(await app.eval('allTracks.length'), 0);
  assert.equal(await app.indicator(), '');
  assert.deepEqual(await app.pageButtonLabels(), []);
});

test('a search without an answer for 90 s shows the message with the time limit\'s text', async (t) => {
  // The source stays unreachable, so that no status poll runs the failed search again.
  const app = await suite.open(t, { catalog: songs(3), before: (s) => {
    s.music.probe = { status: 503 };
    s.music.handler = (req) => (req.q === 'silent' ? { hang: true } : { status: 503 });
  } });
  await app.pauseClock();
  await search(app, 'silent');
  await app.waitUntil(() => app.music.searches().some((r) => r.q === 'silent'), { what: 'the request' });
  assert.equal(await app.gridMessage(), EN.searching);
  await app.runFor(89000);
  assert.equal(await app.gridMessage(), EN.searching, 'still waiting before the 90 s limit');
  await app.runFor(1500);
  await app.waitFor(() => searchErrored === true, { what: 'the time limit' });
  assert.equal(await app.gridMessage(), `${EN.search_error} (${EN.err_timeout})`);
  assert.equal(await app.eval('allTracks.length'), 0);
});

test('Clear while a search is pending shows the default results only', async (t) => {
  const app = await suite.open(t, { catalog: songs(6) });
  const hold = gate();
  app.music.handler = (req) => (req.q === 'slow' ? { gate: hold, songs: songs(2, { first: 300 }) } : undefined);
  await search(app, 'slow');
  await app.waitUntil(() => app.music.searches().some((r) => r.q === 'slow'), { what: 'the slow search' });
  assert.equal(await app.gridMessage(), EN.searching);
  await app.page.click('#clear-search');
  assert.equal(await app.page.inputValue('#search-input'), '');
  assert.equal(await app.eval(() => getComputedStyle(document.getElementById('clear-search')).display), 'none',
    'Clear hides itself');
  assert.equal(app.calls('mSearch').at(-1).args[1], 'top songs');
  await app.waitFor(() => allTracks.length === 6, { what: 'the default results' });
  hold.open();
  const slowId = app.calls('mSearch').find((c) => c.args[1] === 'slow').args[0];
  await app.waitUntil(() => app.logLines().some((l) => l.includes(`search: OK reqID=${slowId}`)),
    { what: 'the slow answer' });
  await app.flush();
  assert.equal((await app.cardTexts()).length, 6);
  assert.equal((await app.cardTexts())[0].title, 'Track 1');
});

test('cards: cover or note placeholder, download button only with an audio file', async (t) => {
  const catalog = songs(3, { each: (i) => (i === 2 ? { noCover: true } : i === 3 ? { noFile: true } : {}) });
  const app = await suite.open(t, { catalog });
  const cards = await app.eval(() => Array.from(document.querySelectorAll('#music-grid > :not(p)')).map((c) => {
    const img = c.querySelector('img');
    return {
      img: img ? { src: img.getAttribute('src'), loading: img.getAttribute('loading'), alt: img.getAttribute('alt'),
        decoding: img.getAttribute('decoding') } : null,
      svg: !!c.querySelector('svg'),
      dl: c.querySelectorAll('.dl-btn').length,
      dlId: c.querySelector('.dl-btn') ? c.querySelector('.dl-btn').getAttribute('data-id') : null,
    };
  }));
  assert.deepEqual(cards[0].img, { src: `${suite.store.base}/covers/c1.svg`, loading: 'lazy', alt: '', decoding: 'async' });
  assert.equal(cards[0].dl, 1);
  assert.equal(cards[0].dlId, 'trk-1');
  assert.equal(cards[1].img, null, 'no image without a cover');
  assert.ok(cards[1].svg, 'the note placeholder is drawn');
  assert.equal(cards[2].dl, 0, 'no download button without an audio file');
  const texts = await app.cardTexts();
  assert.deepEqual(texts[0], { title: shown(catalog[0]).title, artist: shown(catalog[0]).artist });
});

test('the first card of page 2 plays position 24 of the whole list, and Next position 25', async (t) => {
  const app = await suite.open(t, { catalog: songs(50) });
  await app.page.locator('#pagination button[title="Next"]').click();
  await app.waitFor('currentPage === 2');
  await app.clickCard(0);
  await app.waitPlaying('trk-25');
  let p = await app.player();
  assert.deepEqual([p.queueIndex, p.queueLength, p.queueSource], [24, 50, 'search']);
  await app.page.click('#next-btn');
  await app.waitPlaying('trk-26');
  p = await app.player();
  assert.equal(p.queueIndex, 25);
  assert.equal(await app.eval('currentPage'), 2, 'playing does not move the grid');
});

test('a new search leaves the playing queue alone', async (t) => {
  const app = await suite.open(t, { catalog: songs(5) });
  await app.clickCard(1);
  await app.waitPlaying('trk-2');
  app.music.handler = (req) => (req.q === 'other' ? { songs: songs(3, { first: 500 }) } : undefined);
  await search(app, 'other');
  await app.waitFor(() => allTracks.length === 3);
  const p = await app.player();
  assert.deepEqual([p.id, p.queueLength, p.queueIndex], ['trk-2', 5, 1]);
  assert.equal((await app.audio()).paused, false, 'the search does not stop the music');
  await app.page.click('#next-btn');
  await app.waitPlaying('trk-3');
});
