// What the page draws while music plays: the progress bar follows the position by a transform, twice a second
// rather than at every time update, the time labels are written only when their text changes, and the equaliser
// moves with the sound only while someone can see it and has not asked for less motion. Tracks are real MP3
// files of 40 s, played by Chromium's audio element.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { pageSuite } = require('./support/harness');
const { songs } = require('./support/songs');

const suite = pageSuite();

async function play(app, index, id) {
  await app.clickCard(index);
  await app.waitPlaying(id);
}

// Resolves in the page after `count` more time updates of the audio element (the page's own handler runs first,
// since it was added first).
function afterTimeUpdates(app, count) {
  return app.eval((n) => new Promise((resolve) => {
    const audio = document.getElementById('audio-player');
    let seen = 0;
    const tick = () => {
      if (++seen < n) return;
      audio.removeEventListener('timeupdate', tick);
      resolve();
    };
    audio.addEventListener('timeupdate', tick);
  }), count);
}

// The bars' heights as the script set them; empty texts when they rest at the style sheet's heights.
function bars(app) {
  return app.eval(() => Array.from(document.querySelectorAll('#hero .eq span'))
    .map((bar) => bar.style.getPropertyValue('--h')));
}

// Distinct frames of the equaliser over `count` time updates.
async function equaliserFrames(app, count) {
  const frames = new Set();
  for (let i = 0; i < count; i++) {
    await afterTimeUpdates(app, 1);
    frames.add((await bars(app)).join(' '));
  }
  return frames;
}

// Chromium cannot minimise a page here: the test stands in for the browser and says the page is hidden.
function setHidden(app, hidden) {
  return app.eval((h) => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (h ? 'hidden' : 'visible') });
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);
}

test('the progress bar follows the position and a time label is written only when its text changes', async (t) => {
  const app = await suite.open(t, { catalog: songs(3) });
  await app.eval(() => {
    window.__labelWrites = [];
    for (const id of ['current-time', 'duration-time']) {
      const label = document.getElementById(id);
      let shown = label.textContent;
      new MutationObserver(() => {
        window.__labelWrites.push({ id, before: shown, after: label.textContent });
        shown = label.textContent;
      }).observe(label, { childList: true, characterData: true, subtree: true });
    }
    window.__timeUpdates = 0;
    document.getElementById('audio-player').addEventListener('timeupdate', () => { window.__timeUpdates += 1; });
    window.__barDraws = 0;
    new MutationObserver(() => { window.__barDraws += 1; })
      .observe(document.getElementById('progress-bg'), { attributes: true, attributeFilter: ['style'] });
  });
  await play(app, 0, 'trk-1');
  await app.seek(20.4);
  await afterTimeUpdates(app, 10);

  // What the bar and the labels show beside the position, read in the same turn as the page's time update
  // handler (or at once when paused, when nothing moves).
  const drawn = (paused) => app.eval((atOnce) => new Promise((resolve) => {
    const audio = document.getElementById('audio-player');
    const read = () => {
      const fill = getComputedStyle(document.getElementById('progress-fill'), '::before').transform;
      resolve({
        fraction: audio.currentTime / audio.duration,
        progress: Number(getComputedStyle(document.getElementById('progress-bg')).getPropertyValue('--progress')),
        fillScale: Number((fill.match(/^matrix\(([^,]+),/) || [])[1]),
        // The fill's box spans the bar; its scale says how much of it is drawn.
        fillSpansBar: document.getElementById('progress-fill').getBoundingClientRect().width ===
          document.getElementById('progress-bg').getBoundingClientRect().width,
        current: document.getElementById('current-time').textContent,
        duration: document.getElementById('duration-time').textContent,
        position: formatTime(audio.currentTime),
      });
    };
    if (atOnce) {
      read();
      return;
    }
    audio.addEventListener('timeupdate', function once() {
      audio.removeEventListener('timeupdate', once);
      read();
    });
  }), paused);
  // Drawn at most half a second ago, so at most that much (and a time update) behind the sound.
  const lag = (0.5 + 0.3) / 40;
  let shown = await drawn(false);
  assert.ok(shown.progress <= shown.fraction + 0.001 && shown.fraction - shown.progress <= lag,
    `bar at ${shown.progress}, position ${shown.fraction}`);
  assert.ok(Math.abs(shown.fillScale - shown.progress) < 1e-6, `the fill is scaled to the bar's position (${shown.fillScale})`);
  assert.ok(shown.fillSpansBar, 'the fill spans the bar before its scale');
  const seconds = (text) => Number(text.split(':')[0]) * 60 + Number(text.split(':')[1]);
  assert.ok([0, 1].includes(seconds(shown.position) - seconds(shown.current)), `${shown.current} shown at ${shown.position}`);
  assert.equal(shown.duration, '0:40');

  const writes = await app.eval(() => window.__labelWrites);
  const updates = await app.eval(() => window.__timeUpdates);
  const barDraws = await app.eval(() => window.__barDraws);
  assert.ok(writes.length > 0, 'the elapsed time was shown');
  assert.deepEqual(writes.filter((w) => w.before === w.after), [], 'no label was written with the text it had');
  assert.ok(updates > writes.length + 4, `${updates} time updates, ${writes.length} label writes`);
  assert.ok(barDraws >= 3 && barDraws < updates * 0.75, `${barDraws} moves of the bar over ${updates} time updates`);

  // Paused, a jump still moves the bar and the label.
  await app.page.click('#play-pause-btn');
  await app.waitFor(() => document.getElementById('audio-player').paused);
  await app.seek(30);
  await app.waitFor(() => document.getElementById('current-time').textContent === '0:30');
  shown = await drawn(true);
  assert.ok(Math.abs(shown.progress - shown.fraction) <= 0.001, `bar at ${shown.progress}, position ${shown.fraction}`);
  assert.ok(Math.abs(shown.fillScale - shown.progress) < 1e-6);
});

test('the equaliser moves with the sound and rests when paused, hidden or asked for less motion', async (t) => {
  const app = await suite.open(t, { catalog: songs(3) });
  const resting = ['', '', '', '', ''].join(' ');
  await play(app, 0, 'trk-1');
  let frames = await equaliserFrames(app, 10);
  assert.ok(frames.size >= 3, `the bars move while the track plays (${[...frames].join(' | ')})`);
  for (const frame of frames) {
    for (const height of frame.split(' ')) assert.ok(height >= 0.2 && height <= 1, `bar height ${height}`);
  }

  await app.page.click('#play-pause-btn');
  await app.waitFor(() => !document.getElementById('hero').classList.contains('playing'));
  assert.equal((await bars(app)).join(' '), resting, 'paused, the bars rest');

  await app.page.click('#play-pause-btn');
  await app.waitPlaying('trk-1');
  await setHidden(app, true);
  assert.equal((await bars(app)).join(' '), resting, 'hidden, the bars rest at once');
  frames = await equaliserFrames(app, 4);
  assert.deepEqual([...frames], [resting], 'and stay at rest while the sound plays on');
  const spinner = () => app.eval(() => getComputedStyle(document.querySelector('.spinner')).animationPlayState);
  assert.equal(await spinner(), 'paused', 'hidden, the style sheet\'s animations are paused');
  await setHidden(app, false);
  assert.equal(await spinner(), 'running');
  frames = await equaliserFrames(app, 10);
  assert.ok(frames.size >= 3, 'shown again, the bars move again');

  await app.page.emulateMedia({ reducedMotion: 'reduce' });
  await app.waitFor((r) => Array.from(document.querySelectorAll('#hero .eq span'))
    .every((bar) => bar.style.getPropertyValue('--h') === ''), { arg: resting, what: 'the bars to rest' });
  frames = await equaliserFrames(app, 4);
  assert.deepEqual([...frames], [resting], 'with less motion asked for, the bars rest while the sound plays on');
  const motion = await app.eval(() => ({
    dot: getComputedStyle(document.querySelector('.vpn-dot')).animationName,
    pill: getComputedStyle(document.getElementById('update-pill')).animationName,
    spinner: getComputedStyle(document.querySelector('.spinner')).animationName,
  }));
  assert.deepEqual(motion, { dot: 'none', pill: 'none', spinner: 'spin' }, 'the pulses stop; spinners keep turning');
  await app.page.emulateMedia({ reducedMotion: 'no-preference' });
  frames = await equaliserFrames(app, 10);
  assert.ok(frames.size >= 3, 'without the request, the bars move again');
});
