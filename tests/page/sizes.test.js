// The page at window sizes from the shell's minimum (960 x 640) to 1920 x 1080, in English and Persian, with
// long Latin and Persian titles in the results and in an open playlist: no two visible controls overlap, none
// is cut by the window or its panel, and every label fits or ends in an ellipsis at its own logical end.
// Screenshots of each go to artifacts/page/sizes/. Also: the fonts Latin and Persian text are drawn in, the
// contrast of what stands on every theme's accent, and toasts clear of the player bar.
'use strict';

const { execFileSync } = require('node:child_process');
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { pageSuite } = require('./support/harness');
const { songs } = require('./support/songs');
const { EN, FA } = require('./support/strings');

const suite = pageSuite();

const LONG_LATIN = 'Midnight Recordings from the Harbour Street Late Night Session (Take 3)';
const LONG_PERSIAN = 'ترانه‌ای بسیار طولانی از جلسه‌ی ضبط شبانه با ارکستر کامل شهر (برداشت سوم)';
const LONG_LATIN_ARTIST = 'The Extraordinarily Long Named Chamber Orchestra and Friends';
const LONG_PERSIAN_ARTIST = 'گروه موسیقی بسیار بلندنام شبانه‌ی شهر';

// Songs 1 and 2 carry the long titles; the rest are the usual short ones.
function catalogue() {
  return songs(50, { each: (i) => {
    if (i === 1) return { metadata: { title: LONG_LATIN, artist: LONG_LATIN_ARTIST } };
    if (i === 2) return { metadata: { title: LONG_PERSIAN, artist: LONG_PERSIAN_ARTIST } };
    return {};
  } });
}

async function openAt(t, { width, height, lang }) {
  const catalog = catalogue();
  const list = catalog.slice(0, 4).map((s) => suite.trackOf(s));
  return suite.open(t, {
    catalog,
    viewport: { width, height },
    settings: { theme: 'tesmar', language: lang },
    playlists: [
      { id: 'pl-long', name: 'A playlist with a rather long name for the sidebar', songs: list },
      { id: 'pl-fa', name: 'فهرست پخش با نامی بسیار طولانی برای نوار کناری', songs: list },
      { id: 'pl-short', name: 'Gym', songs: [] },
    ],
    before: (s) => { s.update.version = '2.3'; },
  });
}

// Runs in the page: measures the visible controls of `scope` and reports every overlap, every control cut by
// the window or by its panel, and every label that neither fits nor ends in an ellipsis at its logical end.
function inspectLayout({ controls, labels, panels }) {
  const W = innerWidth;
  const H = innerHeight;
  // The part of an element the user can see: its box cut by every ancestor that clips (a scrolling grid shows
  // only part of its cards).
  const seen = (el) => {
    const r = el.getBoundingClientRect();
    let { left, top, right, bottom } = r;
    for (let a = el.parentElement; a && a !== document.body; a = a.parentElement) {
      const cs = getComputedStyle(a);
      const p = a.getBoundingClientRect();
      if (cs.overflowX !== 'visible') { left = Math.max(left, p.left); right = Math.min(right, p.right); }
      if (cs.overflowY !== 'visible') { top = Math.max(top, p.top); bottom = Math.min(bottom, p.bottom); }
    }
    return { left, top, right, bottom };
  };
  const shown = (el) => {
    const v = seen(el);
    return v.right - v.left >= 1 && v.bottom - v.top >= 1 &&
      el.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true, opacityProperty: true, visibilityProperty: true });
  };
  const name = (el) => {
    const cls = typeof el.className === 'string' && el.className ? '.' + el.className.trim().split(/\s+/).join('.') : '';
    return el.id ? `#${el.id}` : `${el.tagName.toLowerCase()}${cls}`;
  };
  const all = (sels) => sels.flatMap((s) => Array.from(document.querySelectorAll(s))).filter(shown);
  const problems = [];
  const els = all(controls);
  const rects = els.map(seen);
  // Overlap: two controls whose visible parts share more than half a pixel, neither holding the other.
  for (let i = 0; i < els.length; i++) {
    for (let j = i + 1; j < els.length; j++) {
      if (els[i].contains(els[j]) || els[j].contains(els[i])) continue;
      const a = rects[i];
      const b = rects[j];
      const w = Math.min(a.right, b.right) - Math.max(a.left, b.left);
      const h = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
      if (w > 0.5 && h > 0.5) problems.push(`overlap: ${name(els[i])} and ${name(els[j])} (${w.toFixed(1)} x ${h.toFixed(1)})`);
    }
  }
  // Cut: outside the window, outside the panel it belongs to, or outside an ancestor that clips it (across a
  // scrolling box only sideways: scrolling up and down is how that box shows the rest).
  els.forEach((el) => {
    const r = el.getBoundingClientRect();
    let scrolled = false;
    for (let a = el.parentElement; a; a = a.parentElement) scrolled ||= /auto|scroll/.test(getComputedStyle(a).overflowY);
    if (r.left < -0.5 || r.right > W + 0.5 || (!scrolled && (r.top < -0.5 || r.bottom > H + 0.5))) {
      problems.push(`cut by the window: ${name(el)} at ${Math.round(r.left)},${Math.round(r.top)} ${Math.round(r.width)}x${Math.round(r.height)}`);
    }
    const panel = el.parentElement && el.parentElement.closest(panels);
    if (panel) {
      const p = panel.getBoundingClientRect();
      if (r.left < p.left - 0.5 || r.right > p.right + 0.5 || r.top < p.top - 0.5 || r.bottom > p.bottom + 0.5) {
        problems.push(`cut by its panel ${name(panel)}: ${name(el)}`);
      }
    }
    for (let a = el.parentElement; a && a !== document.body; a = a.parentElement) {
      const cs = getComputedStyle(a);
      const p = a.getBoundingClientRect();
      const scrollsY = cs.overflowY === 'auto' || cs.overflowY === 'scroll';
      if (cs.overflowX !== 'visible' && (r.left < p.left - 0.5 || r.right > p.right + 0.5)) {
        problems.push(`cut sideways by ${name(a)}: ${name(el)}`);
      }
      if (cs.overflowY !== 'visible' && !scrollsY && (r.top < p.top - 0.5 || r.bottom > p.bottom + 0.5)) {
        problems.push(`cut by ${name(a)}: ${name(el)}`);
      }
    }
  });
  // Labels: the text fits its box, or it is cut with an ellipsis at the end of its own reading direction, so
  // its first letter is still inside the box.
  const firstStrong = (text) => {
    const m = /[A-Za-z\u00C0-\u024F]|[\u0590-\u08FF\uFB1D-\uFDFF\uFE70-\uFEFF]/.exec(text);
    return !m ? null : /[A-Za-z\u00C0-\u024F]/.test(m[0]) ? 'ltr' : 'rtl';
  };
  let ellipsized = 0;
  for (const el of all(labels)) {
    if (el.scrollWidth <= el.clientWidth + 1) continue;
    const cs = getComputedStyle(el);
    if (cs.textOverflow !== 'ellipsis' || cs.overflowX === 'visible' || cs.whiteSpace !== 'nowrap') {
      problems.push(`label does not fit: ${name(el)} "${el.textContent.trim().slice(0, 40)}" (${el.scrollWidth} > ${el.clientWidth})`);
      continue;
    }
    ellipsized += 1;
    const text = el.textContent;
    const want = firstStrong(text);
    if (want && cs.direction !== want) problems.push(`ellipsis at the wrong end: ${name(el)} "${text.slice(0, 30)}" runs ${cs.direction}`);
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    const node = walker.nextNode();
    if (node && node.length) {
      const range = document.createRange();
      range.setStart(node, 0);
      range.setEnd(node, 1);
      const c = range.getBoundingClientRect();
      const box = el.getBoundingClientRect();
      if (c.left < box.left - 1 || c.right > box.right + 1) {
        problems.push(`label cut at its start: ${name(el)} "${text.slice(0, 30)}"`);
      }
    }
  }
  return { problems, controls: els.length, ellipsized };
}

const MAIN = {
  controls: [
    '#win-min', '#win-max', '#win-close', '.brand-mark', '.brand-text h1', '#brand-sub', '#vpn-pill', '#search-input',
    '#search-btn', '#clear-search', '#update-pill', '#settings-btn',
    '#playlists-header', '#playlist-list .pl-name', '#playlist-list .pl-del', '#playlist-list .pl-confirm button',
    '#new-playlist-btn',
    '#hero-cover', '#hero-title', '#hero-artist',
    '#music-grid .music-card', '#page-indicator', '#pagination .page-btn',
    '#player-cover', '#player-title', '#player-artist', '#prev-btn', '#play-pause-btn', '#next-btn', '#repeat-btn',
    '#current-time', '#progress-bg', '#duration-time', '#timer-btn', '#volume-glyph', '#volume-slider',
    '#footer > span:not(.sep)',
  ],
  labels: [
    '.brand-text h1', '#brand-sub', '#vpn-text', '#search-btn', '#clear-search', '#update-pill-text', '#settings-btn',
    '#playlists-header', '#playlist-list .pl-name', '#playlist-list .pl-confirm button', '#new-playlist-label',
    '#hero-title', '#hero-artist', '#music-grid .card-title', '#music-grid .card-artist', '#page-indicator',
    '#player-title', '#player-artist', '#current-time', '#duration-time', '#footer > span:not(.sep)',
  ],
  panels: '.panel',
};

const PLAYLIST = {
  controls: [
    '#playlist-modal-title', '#playlist-close-x', '#playlist-modal-body .pl-song-row img',
    '#playlist-modal-body .ps-noimg', '#playlist-modal-body .ps-title', '#playlist-modal-body .ps-artist',
    '#playlist-modal-body .ps-dl-badge', '#playlist-modal-body .pl-song-del', '#play-all-btn', '#dl-all-btn',
    '#close-pl-btn',
  ],
  labels: ['#playlist-modal-title', '#playlist-modal-body .ps-title', '#playlist-modal-body .ps-artist',
    '#play-all-label', '#dl-all-label', '#close-pl-label'],
  panels: '.modal',
};

const SIZES = [[960, 640], [1024, 768], [1380, 920], [1920, 1080]];

for (const [width, height] of SIZES) {
  for (const lang of ['en', 'fa']) {
    test(`${width} x ${height} (${lang}): no overlap, nothing cut, every label fits or ends in an ellipsis`, async (t) => {
      const app = await openAt(t, { width, height, lang });
      const shot = (what) => app.screenshot(`sizes/${width}x${height}-${lang}-${what}`);
      await app.waitFor(() => Array.from(document.querySelectorAll('#music-grid img')).every((img) => img.complete));
      await app.waitFor(() => getComputedStyle(document.getElementById('update-pill')).display !== 'none',
        { what: 'the update pill' });

      // The long Latin title plays (hero and player bar), the search box holds text (Clear shows), a toast is
      // up (it may lie over the results, but not over the player bar: see below), and the long-named playlist
      // asks whether to delete it.
      await app.clickCard(0);
      await app.waitPlaying('trk-1');
      await app.page.fill('#search-input', lang === 'fa' ? 'جستجوی طولانی' : 'a long query');
      await app.eval((m) => showToast(m), lang === 'fa' ? FA.dl_some_failed : EN.dl_some_failed);
      await app.page.locator('#playlist-list .playlist-item').first().locator('.pl-del').click();
      await app.page.mouse.move(width / 2, 5);
      const main = await app.eval(inspectLayout, MAIN);
      await shot('main');
      assert.ok(main.controls >= 30, `the controls were found (${main.controls})`);
      assert.ok(main.ellipsized >= 2, 'the long titles are cut with an ellipsis');
      assert.deepEqual(main.problems, []);
      await app.page.keyboard.press('Escape');

      await app.page.locator('#playlist-list .playlist-item').nth(1).click();
      await app.waitFor(() => document.querySelectorAll('#playlist-modal-body .pl-song-row').length === 4);
      await app.waitFor(() => getComputedStyle(document.getElementById('dl-all-btn')).display !== 'none');
      await app.page.locator('#playlist-modal-body .pl-song-row').nth(1).hover();
      const dialog = await app.eval(inspectLayout, PLAYLIST);
      await shot('playlist');
      assert.ok(dialog.controls >= 12, `the dialog's controls were found (${dialog.controls})`);
      assert.deepEqual(dialog.problems, []);
    });
  }
}

// The search field's hint beside the "Not reachable" pill and the update pill: whole at the opening size in
// both languages; narrower, cut only after a whole word (with "…"), and always inside the field.
test('the search field shows its whole hint at the opening size, and below it never a cut word', async (t) => {
  for (const lang of ['en', 'fa']) {
    for (const [width, height] of [[1380, 920], [1300, 860], [1240, 800], [1024, 768], [960, 640]]) {
      await t.test(`${width} x ${height} (${lang})`, async (tt) => {
        const app = await openAt(tt, { width, height, lang });
        await app.waitFor(() => getComputedStyle(document.getElementById('update-pill')).display !== 'none',
          { what: 'the update pill' });
        // The pill as the status poll draws it when the service cannot be reached (the fake one always can).
        await app.eval(() => {
          const pill = document.getElementById('vpn-pill');
          pill.classList.remove('connected', 'connecting');
          pill.classList.add('unreachable');
          document.getElementById('vpn-text').textContent = t('vpn_unreachable');
        });
        const full = lang === 'fa' ? 'جستجوی آهنگ یا خواننده…' : 'Search songs or artists…';
        // The hint follows the field's width once the layout has settled.
        const look = () => app.eval(() => document.fonts.ready.then(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => {
          const input = document.getElementById('search-input');
          const cs = getComputedStyle(input);
          const ctx = document.createElement('canvas').getContext('2d');
          ctx.font = cs.font;
          done({ hint: input.placeholder, name: input.getAttribute('aria-label'), width: ctx.measureText(input.placeholder).width,
            room: input.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight),
            pillShown: document.getElementById('update-pill').getBoundingClientRect().width > 0 });
        })))));
        let seen = await look();
        await app.waitUntil(async () => { seen = await look(); return seen.width <= seen.room; },
          { timeout: 3000, what: 'the hint to fit' }).catch(() => {});
        assert.ok(seen.pillShown, 'the update pill shows');
        assert.ok(seen.width <= seen.room, `"${seen.hint}" (${seen.width.toFixed(1)} px) fits its ${seen.room} px`);
        if (width === 1380) assert.equal(seen.hint, full, 'the whole hint at the opening size');
        const words = full.replace(/\u2026$/, '').split(' ');
        const whole = [full].concat(words.map((_, n) => words.slice(0, n).join(' ') + '\u2026').slice(1));
        assert.ok(whole.includes(seen.hint), `"${seen.hint}" ends after a whole word`);
        assert.ok(seen.hint.length > 1, 'something of the hint is left');
        assert.notEqual(seen.name, null, 'the field keeps its name');
        tt.diagnostic(`${lang} ${width}: "${seen.hint}"`);
      });
    }
  }
});

test('the narrowest player bar folds the volume behind its icon and opens it on pointing', async (t) => {
  const app = await openAt(t, { width: 960, height: 640, lang: 'en' });
  const slider = () => app.eval(() => {
    const s = document.getElementById('volume-slider');
    const r = s.getBoundingClientRect();
    return { shown: s.checkVisibility({ checkOpacity: true }), inWindow: r.left >= 0 && r.right <= innerWidth && r.top >= 0 };
  });
  assert.equal((await slider()).shown, false, 'folded');
  await app.page.hover('#volume-glyph');
  await app.waitUntil(async () => (await slider()).shown, { what: 'the slider to open' });
  assert.equal((await slider()).inWindow, true, 'the open slider stays inside the window');
  await app.screenshot('sizes/960x640-en-volume');
  const box = await app.page.locator('#volume-slider').boundingBox();
  await app.page.mouse.click(box.x + 2, box.y + box.height / 2);
  assert.ok(await app.eval(() => document.getElementById('audio-player').volume) < 0.1, 'the open slider sets the volume');
});

test('toasts stand clear of the player bar', async (t) => {
  for (const [width, height] of [[960, 640], [1380, 920]]) {
    await t.test(`${width} x ${height}`, async (tt) => {
      const app = await openAt(tt, { width, height, lang: 'en' });
      const gaps = await app.eval(() => {
        for (let i = 0; i < 3; i++) showToast('A toast that says something of some length ' + i);
        const bar = document.getElementById('player-bar').getBoundingClientRect();
        return Array.from(document.querySelectorAll('#toast-container .toast')).map((el) => bar.top - el.getBoundingClientRect().bottom);
      });
      assert.equal(gaps.length, 3);
      for (const gap of gaps) assert.ok(gap >= 4, `a toast ends ${gap} px above the player bar`);
    });
  }
});

// The fonts Chromium actually drew a node's text with, from its DevTools protocol. Asked while a face is still
// loading or before the next frame, it can answer with no font at all: wait for both first.
async function drawnFonts(app, selector) {
  await app.eval(() => document.fonts.ready.then(() => new Promise((done) =>
    requestAnimationFrame(() => requestAnimationFrame(done)))));
  const cdp = await app.context.newCDPSession(app.page);
  await cdp.send('DOM.enable');
  await cdp.send('CSS.enable');
  const { root } = await cdp.send('DOM.getDocument', { depth: -1 });
  const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector });
  const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
  await cdp.detach();
  return fonts.map((f) => f.familyName);
}

const HAVE_HOMA = (() => {
  try {
    return /Homa/.test(execFileSync('fc-list', [':family=Homa', 'family'], { encoding: 'utf8' }));
  } catch {
    return false;
  }
})();

test('Latin text takes one font for letters and digits alike; Persian text keeps the Persian font', async (t) => {
  const catalog = songs(3, { each: (i) => (i === 1 ? { metadata: { title: 'Session (Take 3) 0:13 [live]' } }
    : i === 2 ? { metadata: { title: 'آهنگ شب (برداشت ۳)' } } : {}) });
  const app = await suite.open(t, { catalog, settings: { theme: 'tesmar', language: 'en' } });
  const latin = await drawnFonts(app, '#music-grid .music-card:nth-child(1) .card-title');
  assert.equal(latin.length, 1, `one font for "Session (Take 3) 0:13 [live]", not ${JSON.stringify(latin)}`);
  for (const sel of ['#current-time', '#settings-btn', '#page-indicator']) {
    assert.deepEqual(await drawnFonts(app, sel), latin, `${sel} in the same font`);
  }
  const persian = await drawnFonts(app, '#music-grid .music-card:nth-child(2) .card-title');
  if (HAVE_HOMA) assert.ok(persian.includes('Homa'), `Persian letters from Homa, not ${JSON.stringify(persian)}`);
  else t.diagnostic('Homa is not installed: the Persian half is not checked');
});

// WCAG's contrast ratio of two colours written as rgb()/rgba() (alpha ignored: the texts here are opaque).
function contrast(a, b) {
  const lum = (css) => {
    const [r, g, bl] = css.match(/[\d.]+/g).slice(0, 3).map(Number).map((v) => {
      const c = v / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [hi, lo] = [lum(a), lum(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

test('what stands on the accent reaches 4.5:1 against it in all nine themes', async (t) => {
  const app = await suite.open(t, { catalog: songs(30), settings: { theme: 'tesmar', language: 'en' } });
  // Everything drawn on the accent that shows text: the accent buttons, the update pill, the current page
  // button and the active round buttons; and the repeat badge's accent-coloured "1" on its own disc.
  await app.eval(() => {
    document.getElementById('update-pill').style.display = 'inline-flex';
    repeatMode = 2;
    updateRepeatButton();
  });
  const themes = await app.eval('THEME_VALUES.slice()');
  assert.equal(themes.length, 9);
  const figures = [];
  for (const theme of themes) {
    const seen = await app.eval((id) => {
      document.body.setAttribute('data-theme', id);
      // Colours ease from one theme to the next: read where they end.
      document.getAnimations().forEach((a) => { if (a.effect && a.effect.getComputedTiming().iterations !== Infinity) a.finish(); });
      const probe = document.createElement('div');
      probe.style.color = 'var(--primary)';
      document.body.appendChild(probe);
      const primary = getComputedStyle(probe).color;
      probe.remove();
      const color = (sel) => getComputedStyle(document.querySelector(sel)).color;
      const badge = document.querySelector('#repeat-btn .repeat-badge');
      return {
        primary,
        onAccent: { '#new-playlist-btn': color('#new-playlist-btn'), '#update-pill': color('#update-pill'),
          '.page-btn.active': color('#pagination .page-btn.active'), '#repeat-btn': color('#repeat-btn'),
          '#play-pause-btn': color('#play-pause-btn') },
        badge: { text: getComputedStyle(badge).color, back: getComputedStyle(badge).backgroundColor },
      };
    }, theme);
    for (const [sel, c] of Object.entries(seen.onAccent)) {
      const ratio = contrast(c, seen.primary);
      figures.push(`${theme} ${sel} ${ratio.toFixed(2)}`);
      assert.ok(ratio >= 4.5, `${theme}: ${sel} ${c} on ${seen.primary} is ${ratio.toFixed(2)}:1`);
    }
    assert.equal(seen.badge.text, seen.primary, `${theme}: the badge's "1" is in the accent`);
    const badge = contrast(seen.badge.text, seen.badge.back);
    assert.ok(badge >= 4.5, `${theme}: the repeat badge is ${badge.toFixed(2)}:1`);
  }
  t.diagnostic(figures.filter((f) => f.includes('#new-playlist-btn')).join('; '));
});
