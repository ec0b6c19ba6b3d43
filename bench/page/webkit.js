// The page benchmark in WebKitGTK, the engine users get: the real app under its own Xvfb, its page driven
// through the app's test hook (TESMAR_TEST_EVAL_FD). A case is timed as the CPU time of the web process (every
// thread: the page's script, style, layout and painting, which WebKit does there after the script has run,
// out of performance.now()'s sight) over the frame the case changes the page in and the frame after it, in
// which covers decoded meanwhile are painted. The same frames with no change give the cost of the test hook
// and of the frames themselves, which is taken off. CPU time rather than wall time, so that the load other
// programs put on the machine does not count.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { waitUntil } = require('../../tests/page/support/harness');

const REPO = path.resolve(__dirname, '..', '..');

function appPath() {
  const dir = process.env.TESMAR_BUILD_DIR || path.join(REPO, 'build');
  return path.join(dir, 'src', 'shell', 'tesmar-song-manager');
}

// The display number Xvfb chose, written on descriptor 3.
function startXvfb() {
  const child = spawn('/usr/bin/Xvfb', ['-displayfd', '3', '-screen', '0', '1920x1080x24', '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  return new Promise((resolve, reject) => {
    let text = '';
    child.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) resolve({ child, display: ':' + text.trim() });
    });
    child.on('exit', () => reject(new Error('Xvfb ended before it chose a display')));
  });
}

function parents() {
  const out = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      out.set(Number(name), Number(fields[1]));
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

function tree(root) {
  const map = parents();
  const out = [root];
  for (let i = 0; i < out.length; i++) {
    for (const [pid, ppid] of map) if (ppid === out[i]) out.push(pid);
  }
  return out;
}

// The web process the app started.
function webProcess(root) {
  return tree(root).find((pid) => {
    try {
      return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProces');
    } catch {
      return false;
    }
  });
}

// CPU time in milliseconds of every live thread of the process.
function threadMs(pid) {
  let nanos = 0;
  {
    let tasks = [];
    try {
      tasks = fs.readdirSync(`/proc/${pid}/task`);
    } catch {
      return 0;
    }
    for (const task of tasks) {
      try {
        nanos += Number(fs.readFileSync(`/proc/${pid}/task/${task}/schedstat`, 'utf8').split(' ')[0]);
      } catch {
        // ended meanwhile
      }
    }
  }
  return nanos / 1e6;
}

class App {
  constructor(child) {
    this.child = child;
    this.out = '';
    this.err = '';
    this.next = 0;
    child.stdout.on('data', (chunk) => { this.out += chunk; });
    child.stderr.on('data', (chunk) => { this.err += chunk; });
  }

  // Runs `body` as an async function in the page; resolves with its JSON outcome.
  async eval(body, timeout = 60000) {
    const id = 'p' + (++this.next);
    this.child.stdio[3].write(`${id} eval ${body.replace(/\n/g, ' ')}\n`);
    const ok = `test-eval ${id} ok `;
    let outcome;
    await waitUntil(() => {
      const at = this.out.indexOf(ok);
      if (at >= 0) {
        const start = at + ok.length;
        outcome = JSON.parse(this.out.slice(start, this.out.indexOf('\n', start)));
        return true;
      }
      if (this.out.includes(`test-eval ${id} error`)) throw new Error(`page script failed: ${body}\n${this.out}`);
      return false;
    }, { timeout, interval: 5, what: `the outcome of ${id}` });
    return outcome;
  }
}

// Each case changes the grid at the start of a frame; the timed part ends once that frame and the next have
// been drawn (a message posted from a frame's callback arrives after the frame is painted). "frames" changes
// nothing: the hook's and the frames' own cost. The reference draws 24 bare boxes.
const CASES = {
  renderGrid: 'currentPage = 1; renderGrid();',
  gridReference: "var html = ''; for (var i = 0; i < 24; i++) html += '<div>' + i + '</div>';" +
    " document.getElementById('music-grid').innerHTML = html;",
  frames: '',
};

const AFTER_PAINT = 'new Promise(function (r) { requestAnimationFrame(function () {' +
  ' var c = new MessageChannel(); c.port1.onmessage = r; c.port2.postMessage(0); }); })';

function caseBody(change) {
  return `await new Promise(function (r) { requestAnimationFrame(function () { ${change}` +
    ' var c = new MessageChannel(); c.port1.onmessage = r; c.port2.postMessage(0); }); });' +
    ` await ${AFTER_PAINT}; return true;`;
}

// Between rounds, untimed: every cover in view decoded and painted.
const SETTLE = 'var view = document.getElementById("music-grid").getBoundingClientRect();' +
  ' var shown = Array.from(document.querySelectorAll("#music-grid img")).filter(function (img) {' +
  '   var r = img.getBoundingClientRect(); return r.bottom > view.top && r.top < view.bottom; });' +
  ' await Promise.all(shown.map(function (img) { return img.decode().catch(function () {}); }));' +
  ` await ${AFTER_PAINT}; await ${AFTER_PAINT}; return shown.length;`;

// Runs the cases in turns (grid, reference, grid, ...) after a warm-up; returns the samples of each in ms.
async function measureWebKit({ deployment, warmup, rounds }) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'tesmar-page-bench-webkit-'));
  let xvfb;
  let child;
  try {
    xvfb = await startXvfb();
    fs.mkdirSync(path.join(root, 'app'));
    const exe = path.join(root, 'app', 'tesmar-song-manager');
    fs.copyFileSync(appPath(), exe);
    fs.chmodSync(exe, 0o755);
    fs.writeFileSync(path.join(root, 'app', 'deployment.json'), JSON.stringify(deployment));
    const home = path.join(root, 'home');
    fs.mkdirSync(path.join(home, 'local'), { recursive: true });
    child = spawn(exe, [], {
      env: {
        HOME: home, LOCALAPPDATA: path.join(home, 'local'), XDG_RUNTIME_DIR: home, PATH: '/usr/bin:/bin',
        DISPLAY: xvfb.display, NO_AT_BRIDGE: '1', TESMAR_TEST_EVAL_FD: '3',
        GST_PLUGIN_FEATURE_RANK: 'pulsesink:NONE,alsasink:NONE,pipewiresink:NONE,jackaudiosink:NONE',
      },
      stdio: ['ignore', 'pipe', 'pipe', 'pipe'],
    });
    const app = new App(child);
    await waitUntil(async () => (await app.eval('return typeof allTracks !== "undefined" && allTracks.length === 50 &&' +
      ' document.querySelectorAll("#music-grid .music-card").length === 24;')), { timeout: 120000, interval: 200,
      what: 'the boot search with 50 tracks in WebKitGTK' });
    const web = webProcess(child.pid);
    if (!web) throw new Error('the app has no web process');
    const samples = Object.fromEntries(Object.keys(CASES).map((name) => [name, []]));
    for (let i = 0; i < warmup + rounds; i++) {
      for (const [name, change] of Object.entries(CASES)) {
        // The grid is drawn afresh each time: the case before put something else in its place.
        if (name === 'renderGrid') await app.eval("document.getElementById('music-grid').innerHTML = ''; return 1;");
        await app.eval(SETTLE);
        const before = threadMs(web);
        await app.eval(caseBody(change));
        const spent = threadMs(web) - before;
        if (i >= warmup) samples[name].push(spent);
      }
    }
    const version = await app.eval('return navigator.userAgent;');
    return { samples, version };
  } finally {
    if (child) child.kill('SIGTERM');
    if (xvfb) xvfb.child.kill('SIGTERM');
    fs.rmSync(root, { recursive: true, force: true });
  }
}

module.exports = { measureWebKit };
