// The status pill, the re-run of a failed search, the update notice and the sleep timer.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { pageSuite } = require('./support/harness');
const { songs } = require('./support/songs');
const { gate } = require('./support/fakes');
const { EN, FA } = require('./support/strings');

const suite = pageSuite();

function pill(app) {
  return app.eval(() => {
    const el = document.getElementById('vpn-pill');
    return {
      state: ['connected', 'connecting', 'unreachable'].filter((c) => el.classList.contains(c)),
      text: document.getElementById('vpn-text').textContent.trim(),
      title: el.getAttribute('title'),
    };
  });
}

test('the status pill shows the host status', async (t) => {
  await t.test('connecting: no probe or search has finished', async (tt) => {
    const app = await suite.open(tt, { catalog: songs(3), waitBoot: false,
      before: (s) => { s.music.probe = { hang: true }; s.music.handler = () => ({ hang: true }); } });
    await app.waitFor(() => typeof __booted !== 'undefined' && __booted === true);
    await app.waitUntil(async () => (await pill(app)).state.length === 1, { what: 'the first poll' });
    assert.deepEqual(await pill(app), { state: ['connecting'], text: EN.vpn_connecting, title: EN.vpn_connecting });
  });

  await t.test('unreachable after a failed search, with the reason as tooltip', async (tt) => {
    const app = await suite.open(tt, { catalog: songs(3), before: (s) => { s.music.handler = () => ({ status: 503 }); } });
    await app.waitFor('searchErrored === true');
    await app.pauseClock();
    await app.runFor(5000);
    await app.waitUntil(async () => (await pill(app)).state[0] === 'unreachable', { what: 'the poll' });
    assert.deepEqual(await pill(app), { state: ['unreachable'], text: EN.vpn_unreachable,
      title: "couldn't reach the music source" });
  });

  await t.test('connected after a good search, relabelled in Persian by the poll of the switch', async (tt) => {
    const app = await suite.open(tt, { catalog: songs(3) });
    await app.pauseClock();
    await app.runFor(5000);
    await app.waitUntil(async () => (await pill(app)).state[0] === 'connected', { what: 'the poll' });
    assert.deepEqual(await pill(app), { state: ['connected'], text: EN.vpn_connected, title: EN.vpn_connected });
    const polls = app.calls('mVpnStatus').length;
    await app.eval(() => applyLanguage('fa'));
    await app.waitUntil(() => app.calls('mVpnStatus').length === polls + 1, { what: 'the poll of the switch' });
    await app.waitUntil(async () => (await pill(app)).text === FA.vpn_connected, { what: 'the Persian label' });
    assert.deepEqual((await pill(app)).state, ['connected']);
  });

  // The host never answers an unknown status, so this answer is put in place of the host's on its way to the
  // page: it tests the page's reading of the answer only.
  await t.test('an unknown status with an empty error counts as connecting', async (tt) => {
    const app = await suite.open(tt, { catalog: songs(3), interceptors: [async (call, route) => {
      if (call.name !== 'mVpnStatus') return false;
      await route.fulfill({ status: 200, contentType: 'application/json',
        body: JSON.stringify({ result: '{"error":"","status":"other"}' }) });
      return true;
    }] });
    await app.waitUntil(async () => (await pill(app)).state.length === 1, { what: 'the first poll' });
    assert.deepEqual(await pill(app), { state: ['connecting'], text: EN.vpn_connecting, title: EN.vpn_connecting });
  });
});

test('a failed boot search runs again once the source is reachable, never over a pending one', async (t) => {
  let down = true;
  const hold = gate();
  let held = false;
  const app = await suite.open(t, { catalog: songs(30), before: (s) => {
    s.music.probe = () => (down ? { status: 503 } : undefined);
    s.music.handler = () => {
      if (down) return { status: 503 };
      if (!held) { held = true; return { gate: hold }; }
      return undefined;
    };
  } });
  await app.waitFor('searchErrored === true && allTracks.length === 0', { what: 'the failed boot search' });
  assert.match(await app.gridMessage(), /^Couldn't load songs/);
  await app.pauseClock();
  await app.runFor(5000);
  await app.waitUntil(async () => (await pill(app)).state[0] === 'unreachable');
  assert.equal(app.calls('mSearch').length, 1, 'no re-run while unreachable');

  // The monitor probes every 20 s: wait for a good probe to turn the host's status to connected.
  down = false;
  const probesBefore = app.music.probes().length;
  await app.waitUntil(() => app.music.probes().length > probesBefore, { timeout: 30000, what: 'the next probe' });
  await app.runFor(5000);
  await app.waitUntil(() => app.calls('mSearch').length === 2, { what: 'the re-run' });
  assert.equal(app.calls('mSearch')[1].args[1], 'top songs');
  await app.waitUntil(() => app.music.searches().length >= 2, { what: 'the re-run at the service' });

  // The re-run waits for its answer: later polls start no other search.
  for (let i = 0; i < 3; i++) await app.runFor(5000);
  await app.waitUntil(() => app.calls('mVpnStatus').length >= 5);
  await app.flush();
  assert.equal(app.calls('mSearch').length, 2, 'no re-run over a pending search');

  hold.open();
  await app.waitFor('allTracks.length === 30', { what: 'the results of the re-run' });
  assert.equal(await app.eval('searchErrored'), false);
  assert.equal((await app.cardTexts()).length, 24);
  for (let i = 0; i < 2; i++) await app.runFor(5000);
  await app.flush();
  assert.equal(app.calls('mSearch').length, 2, 'polls stop re-running once the search succeeded');
});

test('the silent update check at start shows only the pill', async (t) => {
  const app = await suite.open(t, { catalog: songs(3), clock: 'paused', waitBoot: false,
    before: (s) => { s.update.version = '2.3'; } });
  await app.waitFor(() => typeof __booted !== 'undefined' && __booted === true);
  await app.runFor(2400);
  await app.flush();
  assert.equal(app.calls('mCheckUpdate').length, 0, 'no check before 2.5 s');
  await app.runFor(150);
  await app.waitUntil(() => app.calls('mCheckUpdate').length === 1, { what: 'the check at 2.5 s' });
  await app.waitFor(() => getComputedStyle(document.getElementById('update-pill')).display !== 'none',
    { what: 'the update pill' });
  assert.equal(await app.eval(() => document.getElementById('update-status').textContent.trim()), '');
  await app.flush();
  assert.equal(app.calls('mOpenURL').length, 0, 'the silent check opens no browser');
  assert.deepEqual(app.devhost.openedUrls(), []);

  await app.page.click('#update-pill');
  await app.waitUntil(() => app.calls('mOpenURL').length === 1);
  assert.deepEqual(app.calls('mOpenURL')[0].args, [`${suite.update.base}/app?id=tesmar-song-manager`]);
  await app.waitUntil(() => app.devhost.openedUrls().length === 1, { what: 'the devhost to open the address' });
});

test('the update check from Settings', async (t) => {
  const appPage = () => `${suite.update.base}/app?id=tesmar-song-manager`;
  const cases = [
    { name: 'a newer version opens the app page', version: '2.3', status: 'Version 2.3 is available — opening the download page…',
      pill: true, opens: true },
    { name: 'the same version hides the pill', version: '2.2', startPill: '2.3', status: "You're on the latest version (2.2).",
      pill: false, opens: false },
    { name: 'a failed check leaves the pill', version: '2.2', startPill: '2.3', fail: true, status: EN.update_failed,
      pill: true, opens: false },
  ];
  for (const c of cases) {
    await t.test(c.name, async (tt) => {
      const app = await suite.open(tt, { catalog: songs(3), before: (s) => { s.update.version = c.startPill || c.version; } });
      await app.waitUntil(() => app.calls('mCheckUpdate').length === 1, { what: 'the silent check' });
      if (c.startPill) {
        await app.waitFor(() => getComputedStyle(document.getElementById('update-pill')).display !== 'none');
      }
      await app.flush();
      const hold = gate();
      app.update.version = c.version;
      app.update.appReply = c.fail ? { gate: hold, status: 404 } : { gate: hold };
      app.update.apiReply = c.fail ? { status: 500 } : null;
      await app.page.click('#settings-btn');
      await app.page.click('#check-update-btn');
      await app.waitFor(() => document.getElementById('update-status').textContent.trim() === 'Checking…');
      assert.equal(await app.eval(() => document.getElementById('check-update-btn').disabled), true);
      hold.open();
      await app.waitFor((want) => document.getElementById('update-status').textContent.trim() === want,
        { arg: c.status, what: c.status });
      assert.equal(await app.eval(() => document.getElementById('check-update-btn').disabled), false);
      const pillShown = await app.eval(() => getComputedStyle(document.getElementById('update-pill')).display !== 'none');
      assert.equal(pillShown, c.pill, 'update pill');
      await app.flush();
      if (c.opens) {
        await app.waitUntil(() => app.devhost.openedUrls().length === 1, { what: 'the app page to open' });
        assert.deepEqual(app.devhost.openedUrls(), [appPage()]);
      } else {
        assert.equal(app.calls('mOpenURL').length, 0);
      }
    });
  }
});

async function playFirst(app) {
  await app.clickCard(0);
  await app.waitPlaying('trk-1');
}

async function chooseTimer(app, label) {
  await app.page.click('#timer-btn');
  await app.page.locator('#timer-menu .tm-item', { hasText: new RegExp(`^\\s*${label}\\s*$`) }).click();
}

const timerState = (app) => app.eval(() => ({
  active: document.getElementById('timer-btn').classList.contains('active'),
  value: sleepTimerValue,
  atEnd: stopAtTrackEnd,
  selected: Array.from(document.querySelectorAll('#timer-menu .tm-item.selected')).map((el) => el.textContent.trim()),
}));

// Runs the page's clock on by `ms` while the music plays: the clock leaps, but the audio only plays on in real
// time, so each leap of 10 s is followed by a step of the position. Without it the player's watchdog would
// take minutes without a moving position for a stream that stalled, as it should.
async function runWhilePlaying(app, ms) {
  for (let done = 0; done < ms; done += 10000) {
    await app.runFor(Math.min(10000, ms - done));
    if (await app.eval(() => document.getElementById('audio-player').paused)) continue;
    const to = await app.eval(() => {
      const a = document.getElementById('audio-player');
      a.currentTime = a.currentTime > 20 ? 5 : a.currentTime + 0.25;
      return a.currentTime;
    });
    await app.waitFor((at) => player.stillChecks === 0 && Math.abs(player.lastProgressPos - at) < 1,
      { arg: to, what: 'the step to be seen' });
  }
}

test('the sleep timer counts down, and a new choice replaces the old one', async (t) => {
  const app = await suite.open(t, { catalog: songs(3) });
  await playFirst(app);
  await app.page.click('#timer-btn');
  const items = await app.eval(() => Array.from(document.querySelectorAll('#timer-menu .tm-item'))
    .map((el) => el.textContent.trim()));
  assert.deepEqual(items, ['Off', '5 minutes', '10 minutes', '15 minutes', '30 minutes', '45 minutes', '60 minutes',
    'End of current track'], 'menu items in order');
  await app.page.click('#timer-btn');
  await app.pauseClock();

  await chooseTimer(app, '30 minutes');
  await app.waitForToast('Music will stop in 30 min');
  await chooseTimer(app, '5 minutes');
  await app.waitForToast('Music will stop in 5 min');
  let s = await timerState(app);
  assert.equal(s.active, true);
  assert.equal(s.value, '5');
  await runWhilePlaying(app, 5 * 60000 - 1000);
  assert.equal((await app.audio()).paused, false, 'still playing before the 5 minutes are up');
  await app.runFor(2000);
  await app.waitFor(() => document.getElementById('audio-player').paused, { what: 'the pause at 5 min' });
  await app.waitForToast(EN.music_stopped);
  s = await timerState(app);
  assert.equal(s.active, false);
  assert.equal(s.value, 'off');

  await app.page.click('#play-pause-btn');
  await app.waitFor(() => !document.getElementById('audio-player').paused, { what: 'resume' });
  const where = (await app.audio()).currentTime;
  assert.ok(where > 0, 'the pause kept the position');
  await runWhilePlaying(app, 30 * 60000);
  assert.equal((await app.audio()).paused, false, 'the replaced 30-minute countdown never fires');
  await app.page.click('#timer-btn');
  s = await timerState(app);
  assert.deepEqual(s.selected, ['Off'], 'the menu marks Off');
});

test('the timer menu: placement, toggling, and "Off" when none runs', async (t) => {
  const app = await suite.open(t, { catalog: songs(3) });
  await app.page.click('#timer-btn');
  const place = await app.eval(() => {
    const b = document.getElementById('timer-btn').getBoundingClientRect();
    const m = document.getElementById('timer-menu').getBoundingClientRect();
    return { left: m.left, top: m.top, wantLeft: Math.max(8, Math.min(b.left, innerWidth - 160)),
      wantTop: b.top - m.height - 8 };
  });
  assert.ok(Math.abs(place.left - place.wantLeft) <= 1, JSON.stringify(place));
  assert.ok(Math.abs(place.top - place.wantTop) <= 1, JSON.stringify(place));
  await app.page.click('#timer-btn');
  assert.equal(await app.eval(() => getComputedStyle(document.getElementById('timer-menu')).display), 'none');
  await app.page.click('#timer-btn');
  await app.page.click('#brand-sub');
  assert.equal(await app.eval(() => getComputedStyle(document.getElementById('timer-menu')).display), 'none',
    'a click elsewhere closes it');
  await chooseTimer(app, 'Off');
  await app.waitForToast(EN.timer_cleared);
  assert.equal((await timerState(app)).active, false);
});

test('"End of current track" with repeat one stops at the end once', async (t) => {
  const app = await suite.open(t, { catalog: songs(3) });
  await playFirst(app);
  await app.page.click('#repeat-btn');
  await app.page.click('#repeat-btn');
  assert.equal(await app.eval('repeatMode'), 2);
  await chooseTimer(app, 'End of current track');
  await app.waitForToast(EN.timer_end_set);
  let s = await timerState(app);
  assert.deepEqual([s.active, s.atEnd, s.value], [true, true, 'end']);
  const resolves = app.calls('mResolve').length;
  const duration = (await app.audio()).duration;
  await app.seek(duration - 0.6);
  await app.waitFor(() => document.getElementById('audio-player').ended, { what: 'the natural end' });
  await app.waitForToast(EN.music_stopped);
  await app.flush();
  const a = await app.audio();
  assert.equal(a.paused, true, 'nothing plays after the track');
  assert.equal(app.calls('mResolve').length, resolves, 'no next track is resolved');
  assert.equal((await app.player()).id, 'trk-1');
  s = await timerState(app);
  assert.deepEqual([s.active, s.atEnd, s.value], [false, false, 'off']);
  assert.equal(await app.eval('repeatMode'), 2, 'the repeat mode stays');
});
