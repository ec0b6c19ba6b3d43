// The Windows installer, its uninstaller and the portable archive under Wine, on a virtual display of their own:
// packaging/windows/make-packages makes them from the app's executable and loader (and an older version's
// installer of the same files), and each case runs in a Wine prefix of its own, a copy of one made fresh by this
// run, two cases at a time. Prints one line per case: "installer: <case>: passed" or "installer: <case>: failed: <why>"; exits 1 when
// any failed. Usage:
// node installer_test.js WINE APP_EXE LOADER_DLL MSGBOX_READER_EXE VERSION
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn, spawnSync, execFileSync } = require('node:child_process');

const [wine, appExe, loaderDll, readerExe, version] = process.argv.slice(2).map((a, i) => (i < 4 ? path.resolve(a) : a));
const root = path.resolve(__dirname, '..', '..');
const wineserver = path.join(path.dirname(wine), 'wineserver');
const PRODUCT = 'TesmarSongManager';
const EXE = 'tesmar-song-manager.exe';
const UNINST_KEY = `HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\${PRODUCT}`;
// The address both the installer and the app's message box give for the web view's runtime.
const RUNTIME_PAGE = /!define RUNTIME_PAGE "([^"]+)"/.exec(
  fs.readFileSync(path.join(root, 'packaging/windows/installer.nsi'), 'utf8'))[1];

// Runs a program to its end: {code, stdout, stderr}. The promise's `child` is the process.
function run(cmd, args, { env, cwd, timeoutMs = 120000 } = {}) {
  let child;
  const done = new Promise((resolve, reject) => {
    child = spawn(cmd, args, { env, cwd, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (c) => { stdout += c; });
    child.stderr.on('data', (c) => { stderr += c; });
    const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
    child.on('error', reject);
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      resolve({ code: signal ? `killed (${signal})` : code, stdout, stderr });
    });
  });
  done.child = child;
  return done;
}

// One virtual display for the run: Wine shows message boxes only where there is a display.
function startDisplay() {
  return new Promise((resolve, reject) => {
    const xvfb = spawn('Xvfb', ['-displayfd', '3', '-nolisten', 'tcp', '-screen', '0', '1280x1024x24'],
      { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
    let out = '';
    xvfb.stdio[3].on('data', (c) => {
      out += c;
      if (out.includes('\n')) resolve({ display: `:${out.trim()}`, stop: () => xvfb.kill() });
    });
    xvfb.on('exit', (code) => reject(new Error(`Xvfb ended with ${code}`)));
  });
}

// A prefix's view of itself: where its user's folders are, and how to run programs in it.
class Prefix {
  constructor(dir, display, home) {
    this.dir = dir;
    this.env = { ...process.env, WINEPREFIX: dir, WINEDEBUG: '-all', DISPLAY: display, HOME: home, LC_ALL: 'C.UTF-8',
      // No runtime downloads at boot, and no menu entries of the real desktop for the shortcut made inside.
      WINEDLLOVERRIDES: 'mscoree,mshtml=;winemenubuilder.exe=d' };
    delete this.env.WAYLAND_DISPLAY;
  }

  get userDir() {
    const users = path.join(this.dir, 'drive_c', 'users');
    const name = fs.readdirSync(users).find((n) => n !== 'Public');
    return path.join(users, name);
  }

  get programDir() { return path.join(this.userDir, 'AppData', 'Local', 'Programs', PRODUCT); }
  get dataDir() { return path.join(this.userDir, 'AppData', 'Local', PRODUCT); }
  get shortcut() {
    return path.join(this.userDir, 'AppData', 'Roaming', 'Microsoft', 'Windows', 'Start Menu', 'Programs',
      `${PRODUCT}.lnk`);
  }

  // The Windows name of a file inside the prefix's drive C:.
  windowsPath(file) {
    const rel = path.relative(path.join(this.dir, 'drive_c'), file);
    if (rel.startsWith('..')) return 'Z:' + file.replace(/\//g, '\\');
    return 'C:\\' + rel.replace(/\//g, '\\');
  }

  wine(args, opts = {}) { return run(wine, args, { env: this.env, cwd: path.dirname(this.dir), ...opts }); }

  // Waits until every program of the prefix has ended (an uninstaller hands over to a copy of itself in the
  // temporary folder and returns at once).
  settle() { return run(wineserver, ['-w'], { env: this.env }); }

  async registryValues(key) {
    const out = await this.wine(['reg', 'query', key]);
    if (out.code !== 0) return null;
    const values = {};
    for (const line of out.stdout.split(/\r?\n/)) {
      const m = /^\s+(\S+)\s+(REG_\w+)\s+(.*)$/.exec(line);
      if (m) values[m[1]] = m[2] === 'REG_DWORD' ? Number(m[3]) : m[3];
    }
    return values;
  }

  async close() {
    await run(wineserver, ['-k'], { env: this.env });
  }
}

// Every file and folder under the prefix's user folders, with each file's size and content digest, as
// sorted lines.
function listing(prefix) {
  const lines = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      const rel = path.relative(path.join(prefix.dir, 'drive_c', 'users'), full);
      if (entry.isSymbolicLink()) lines.push(`${rel} -> ${fs.readlinkSync(full)}`);
      else if (entry.isDirectory()) { lines.push(`${rel}/`); walk(full); }
      else lines.push(`${rel} ${digest(fs.readFileSync(full))}`);
    }
  };
  walk(path.join(prefix.dir, 'drive_c', 'users'));
  return lines.sort();
}

function digest(bytes) { return require('node:crypto').createHash('sha256').update(bytes).digest('hex').slice(0, 16); }

// What a user made with the app: settings, playlists, a downloaded song with its manifest, the log, the web
// view's storage. Returns the files as {path: content}.
function writeUserData(prefix) {
  const song = Buffer.alloc(64 * 1024);
  for (let i = 0; i < song.length; i++) song[i] = (i * 31) & 0xff;
  const files = {
    [path.join(prefix.userDir, '.tesmarsongmanager_config.json')]:
      '{\n  "theme": "ocean",\n  "language": "fa",\n  "last_query": "باران",\n  "vasl_token": ""\n}',
    [path.join(prefix.userDir, '.tesmarsongmanager_playlists.json')]:
      '[\n  {\n    "id": "9c1e0f6a-8a43-4d4c-9a57-2f0e6a3b1c11",\n    "name": "شب",\n    "songs": []\n  }\n]',
    [path.join(prefix.dataDir, 'downloads', 'track-17.mp3')]: song,
    [path.join(prefix.dataDir, 'downloads', 'downloads.json')]:
      '[\n  {\n    "id": "track-17",\n    "title": "Rain",\n    "source": "vasl"\n  }\n]',
    [path.join(prefix.dataDir, 'tesmar-debug.log')]: '[10:00:00] search: begin reqID=r1 query="rain"\n',
    [path.join(prefix.dataDir, 'EBWebView', 'Default', 'Local Storage', 'leveldb', '000003.log')]: 'page state',
  };
  for (const [file, content] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, content);
  }
  return files;
}

// The log may have grown (the app appends to it whenever it runs); everything else is byte for byte the same.
function assertFilesUnchanged(files) {
  for (const [file, content] of Object.entries(files)) {
    assert.ok(fs.existsSync(file), `${file} is gone`);
    const now = fs.readFileSync(file);
    const before = Buffer.from(content);
    const kept = path.basename(file) === 'tesmar-debug.log' ? now.subarray(0, before.length) : now;
    assert.ok(kept.equals(before), `${file} changed`);
  }
}

async function install(prefix, setup) {
  const out = await prefix.wine([setup, '/S']);
  assert.equal(out.code, 0, `the installer ended with ${out.code}\n${out.stderr}`);
}

async function uninstall(prefix, ...args) {
  const uninstaller = path.join(prefix.programDir, 'uninstall.exe');
  const out = await prefix.wine([prefix.windowsPath(uninstaller), '/S', ...args]);
  assert.equal(out.code, 0, `the uninstaller ended with ${out.code}\n${out.stderr}`);
  await prefix.settle();
}

// Starts an executable with no web view runtime about: the app must show its message box, which the reader
// (tests/windows/msgbox_reader) finds by caption, reads and dismisses; the app then ends with status 1.
async function assertStartsToRuntimeMessage(prefix, exe) {
  const app = prefix.wine([prefix.windowsPath(exe)], { cwd: os.tmpdir(), timeoutMs: 90000 });
  const reader = await prefix.wine([readerExe, PRODUCT, '--timeout', '60', '--press', 'OK'], { timeoutMs: 90000 });
  const ended = await app;
  assert.equal(reader.code, 0, `the message box was not found: ${reader.code}\n${reader.stdout}${reader.stderr}`);
  const text = reader.stdout.replace(/\r\n/g, '\n').trim();
  const lines = text.split('\n');
  assert.equal(lines[0], 'Failed to create the app window.', text);
  assert.equal(lines[lines.length - 1], RUNTIME_PAGE, 'the app and its installer name different download pages');
  assert.equal(ended.code, 1, `the app ended with ${ended.code} after its message box`);
}

// What the Windows executable carries besides the project's code, each with the heading its notice has in
// copyright.txt and lines of that notice naming its licence (from the Debian copyright file of the package it
// comes from, or the loader's package): a notice left out, or another's in its place, fails.
const NOTICES = [
  { heading: 'libcurl: the notice of the Debian package libcurl4-openssl-dev ',
    lines: [/^Upstream-Name: curl$/m, /^License: curl$/m] },
  { heading: 'RE2: the notice of the Debian package libre2-dev ', lines: [/^Upstream-Name: RE2$/m, /^License: BSD-3-google$/m] },
  { heading: 'zlib: the notice of the Debian package zlib1g-dev ', lines: [/^Upstream-Name: zlib$/m, /^License: Zlib$/m] },
  { heading: 'the MinGW-w64 runtime and winpthreads: the notice of the Debian package mingw-w64-x86-64-dev ',
    lines: [/^Upstream-Name: mingw-w64$/m, /^Files: mingw-w64-libraries\/winpthreads\/\*$/m] },
  { heading: 'the GCC runtime libraries (libstdc++, libgcc): the notice of the Debian package g++-mingw-w64-x86-64-posix ',
    lines: [/^GCC RUNTIME LIBRARY EXCEPTION$/m] },
  { heading: 'WebView2Loader.dll: the licence of the Microsoft.Web.WebView2 package ',
    lines: [/^Copyright \(C\) Microsoft Corporation\. All rights reserved\.$/m,
      /^Redistribution and use in source and binary forms/m] },
];

// copyright.txt: the project's own copyright file, then each notice under its heading.
function assertNotices(text) {
  const own = fs.readFileSync(path.join(root, 'packaging/copyright'), 'utf8');
  assert.ok(text.startsWith(own), 'copyright.txt does not begin with the project\'s copyright file');
  const starts = NOTICES.map(({ heading }) => {
    const at = text.indexOf(`\n${heading}`, own.length);
    assert.ok(at >= 0, `copyright.txt has no notice headed "${heading.trim()}"`);
    return at;
  });
  NOTICES.forEach(({ heading, lines }, i) => {
    const next = starts.filter((s) => s > starts[i]);
    const section = text.slice(starts[i], next.length ? Math.min(...next) : text.length);
    for (const line of lines) assert.match(section, line, `the notice headed "${heading.trim()}" lacks ${line}`);
  });
}

async function assertInstalled(prefix, art, expectedVersion) {
  const dir = prefix.programDir;
  assert.ok(fs.readFileSync(path.join(dir, EXE)).equals(art.shippedExe), 'the installed executable differs');
  assert.ok(fs.readFileSync(path.join(dir, 'WebView2Loader.dll')).equals(fs.readFileSync(loaderDll)),
    'the installed loader differs');
  assert.ok(fs.readFileSync(path.join(dir, 'copyright.txt')).equals(art.copyright),
    'the installed copyright.txt differs from the portable archive\'s');
  assert.ok(fs.existsSync(path.join(dir, 'uninstall.exe')));
  // The shortcut leads to the installed executable (a shell link keeps its target's path as text).
  const link = fs.readFileSync(prefix.shortcut);
  const target = prefix.windowsPath(path.join(dir, EXE));
  assert.ok(link.includes(Buffer.from(target, 'utf16le')) || link.includes(Buffer.from(target, 'latin1')),
    `the shortcut does not lead to ${target}`);

  const values = await prefix.registryValues(UNINST_KEY);
  assert.ok(values, 'no uninstall entry');
  const winDir = prefix.windowsPath(dir);
  const sizeKB = ['tesmar-song-manager.exe', 'WebView2Loader.dll', 'copyright.txt', 'uninstall.exe']
    .reduce((sum, f) => sum + fs.statSync(path.join(dir, f)).size, 0) / 1024;
  assert.ok(values.EstimatedSize >= Math.floor(sizeKB) && values.EstimatedSize <= Math.ceil(sizeKB) + 8,
    `size ${values.EstimatedSize} KB for ${sizeKB} KB of files`);
  delete values.EstimatedSize;
  assert.deepEqual(values, {
    DisplayName: PRODUCT,
    DisplayVersion: expectedVersion,
    Publisher: 'Tesmar',
    DisplayIcon: `${winDir}\\${EXE},0`,
    InstallLocation: winDir,
    UninstallString: `"${winDir}\\uninstall.exe"`,
    QuietUninstallString: `"${winDir}\\uninstall.exe" /S`,
    NoModify: 1,
    NoRepair: 1,
  });
}

async function assertNothingInstalled(prefix) {
  assert.ok(!fs.existsSync(prefix.programDir), `${prefix.programDir} is left`);
  assert.ok(!fs.existsSync(prefix.shortcut), 'the shortcut is left');
  assert.equal(await prefix.registryValues(UNINST_KEY), null, 'the uninstall entry is left');
}

// The version just before this one ("2.2" → "2.1", "3.0" → "2.99"), for an older installer of the same files.
function previousVersion(v) {
  const parts = v.split('.').map(Number);
  while (parts.length < 2) parts.push(0);
  const last = parts.length - 1;
  if (parts[last] > 0) parts[last] -= 1;
  else { parts[last] = 99; parts[last - 1] -= 1; }
  return parts.join('.');
}

const cases = {
  async 'silent install: files, shortcut, uninstall entry, and the app starts to its runtime message'(prefix, art) {
    await install(prefix, art.setup);
    await assertInstalled(prefix, art, version);
    await assertStartsToRuntimeMessage(prefix, path.join(prefix.programDir, EXE));
  },

  async 'upgrade over an older version, with that version running, keeps what the user made'(prefix, art) {
    await install(prefix, art.olderSetup);
    assert.equal((await prefix.registryValues(UNINST_KEY)).DisplayVersion, art.olderVersion);
    const files = writeUserData(prefix);
    // A file an administrator put beside the program stays too.
    const deployment = path.join(prefix.programDir, 'deployment.json');
    fs.writeFileSync(deployment, '{"vasl_api_base": "http://127.0.0.1:9/"}');
    files[deployment] = fs.readFileSync(deployment);
    // The older copy is running (at its message box, since there is no runtime) and holds its executable.
    const running = prefix.wine([prefix.windowsPath(path.join(prefix.programDir, EXE))], { cwd: os.tmpdir() });
    const box = await prefix.wine([readerExe, PRODUCT, '--timeout', '60'], { timeoutMs: 90000 });
    assert.equal(box.code, 0, `the running copy showed no message box\n${box.stdout}${box.stderr}`);
    await install(prefix, art.setup);
    assert.equal((await running).code, 1, 'the running copy was not closed by the installer');
    await assertInstalled(prefix, art, version);
    assertFilesUnchanged(files);
  },

  async 'silent uninstall removes the program and keeps the user\'s data'(prefix, art) {
    await install(prefix, art.setup);
    const files = writeUserData(prefix);
    await uninstall(prefix);
    await assertNothingInstalled(prefix);
    assertFilesUnchanged(files);
  },

  async 'uninstall with the remove-data choice removes the app\'s places and touches nothing else'(prefix, art) {
    // Neighbours that only look alike: another program's folder, the user's own files of similar names.
    const others = {
      [path.join(prefix.userDir, 'AppData', 'Local', `${PRODUCT}Backup`, 'keep.txt')]: 'not ours',
      [path.join(prefix.userDir, 'tesmarsongmanager_config.json')]: 'no leading dot',
      [path.join(prefix.userDir, '.tesmarsongmanager_config.json.bak')]: 'the user\'s copy',
      [path.join(prefix.userDir, 'AppData', 'Roaming', 'OtherPlayer', 'downloads', 'track-17.mp3')]: 'another song',
    };
    for (const [file, content] of Object.entries(others)) {
      fs.mkdirSync(path.dirname(file), { recursive: true });
      fs.writeFileSync(file, content);
    }
    const before = listing(prefix);
    await install(prefix, art.setup);
    const files = writeUserData(prefix);
    // The copy of a damaged settings file and an unfinished write are the app's too.
    const leftovers = [path.join(prefix.userDir, '.tesmarsongmanager_config.json.damaged'),
      path.join(prefix.userDir, '..tesmarsongmanager_playlists.json.tmp-a1b2c3')];
    for (const file of leftovers) fs.writeFileSync(file, 'x');
    await uninstall(prefix, '/REMOVEDATA');
    await assertNothingInstalled(prefix);
    for (const file of [...Object.keys(files), ...leftovers]) assert.ok(!fs.existsSync(file), `${file} is left`);
    assert.ok(!fs.existsSync(prefix.dataDir), 'the app data folder is left');
    // The installer may leave the (then empty) local programs folder that it made, and the uninstaller the empty
    // temporary folder it ran from; nothing else may differ.
    const programs = `${path.relative(path.join(prefix.dir, 'drive_c', 'users'), path.dirname(prefix.programDir))}/`;
    const ours = (l) => l === programs || /\/Temp\/~nsu\w*\.tmp\/$/.test(l);
    assert.deepEqual(listing(prefix).filter((l) => !ours(l)), before.filter((l) => !ours(l)));
  },

  async 'the runtime check names the download page when no runtime is registered, and finds a registered one'(prefix, art) {
    // The first dialog the interactive installer shows, its text and buttons; the run is ended there.
    const firstDialog = async () => {
      const setup = prefix.wine([art.setup], { timeoutMs: 90000 });
      const box = await prefix.wine([readerExe, `${PRODUCT} ${version} Setup`, '--timeout', '60'], { timeoutMs: 90000 });
      setup.child.kill('SIGKILL');
      await setup;
      assert.equal(box.code, 0, `the installer showed no dialog\n${box.stderr}`);
      return { text: box.stdout.replace(/\r\n/g, '\n'), buttons: /buttons: (.*)/.exec(box.stderr)[1].trim() };
    };
    const client = 'Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}';
    const table = [
      { key: null, found: false },
      { key: `HKCU\\Software\\${client}`, pv: '120.0.2210.91', found: true },
      { key: `HKLM\\SOFTWARE\\WOW6432Node\\${client}`, pv: '120.0.2210.91', found: true },
      { key: `HKLM\\SOFTWARE\\${client}`, pv: '120.0.2210.91', found: true },
      // What an uninstalled runtime leaves behind.
      { key: `HKCU\\Software\\${client}`, pv: '0.0.0.0', found: false },
    ];
    for (const row of table) {
      if (row.key) assert.equal((await prefix.wine(['reg', 'add', row.key, '/v', 'pv', '/d', row.pv, '/f'])).code, 0);
      const dialog = await firstDialog();
      if (row.found) {
        assert.equal(dialog.buttons, 'Next >, Cancel', `${row.key}: ${dialog.text}`);
      } else {
        assert.equal(dialog.buttons, 'Yes, No', `${row.key}: ${dialog.text}`);
        assert.ok(dialog.text.includes('Microsoft WebView2 Runtime'), dialog.text);
        assert.ok(dialog.text.split('\n').includes(RUNTIME_PAGE), `no ${RUNTIME_PAGE} in: ${dialog.text}`);
      }
      if (row.key) assert.equal((await prefix.wine(['reg', 'delete', row.key, '/f'])).code, 0);
    }
    assert.ok(!fs.existsSync(prefix.programDir), 'a cancelled setup installed files');
  },

  async 'the portable archive unpacks and its executable starts the same way'(prefix, art) {
    const into = path.join(prefix.dir, 'drive_c', 'portable');
    execFileSync('python3', ['-m', 'zipfile', '-e', art.zip, into]);
    const dir = path.join(into, PRODUCT);
    assert.deepEqual(fs.readdirSync(dir).sort(), ['WebView2Loader.dll', 'copyright.txt', EXE].sort());
    // The build's executable without its debugging sections, and nothing else changed: the same code.
    const shipped = fs.readFileSync(path.join(dir, EXE));
    assert.ok(shipped.length < fs.statSync(appExe).size, 'the shipped executable is not stripped');
    const code = (file) => {
      const out = path.join(prefix.dir, `${path.basename(path.dirname(file))}.text`);
      execFileSync('x86_64-w64-mingw32-objcopy', ['-O', 'binary', '--only-section=.text', file, out]);
      return fs.readFileSync(out);
    };
    assert.ok(code(path.join(dir, EXE)).equals(code(appExe)), 'the shipped executable\'s code differs');
    assert.ok(fs.readFileSync(path.join(dir, 'WebView2Loader.dll')).equals(fs.readFileSync(loaderDll)));
    assertNotices(fs.readFileSync(path.join(dir, 'copyright.txt'), 'utf8'));
    await assertStartsToRuntimeMessage(prefix, path.join(dir, EXE));
    assert.equal(await prefix.registryValues(UNINST_KEY), null, 'the portable copy made an uninstall entry');
  },

  async 'without the loader\'s licence no artefact is made, and one line says why'(prefix) {
    // A dependency cache whose WebView2 folder lacks the licence (as one restored before it was kept does).
    const cache = path.join(prefix.dir, 'cache');
    fs.mkdirSync(cache);
    const out = path.join(prefix.dir, 'out');
    // Waits for the output as well as the exit (which can come first).
    const made = spawnSync(path.join(root, 'packaging/windows/make-packages'), [version, appExe, loaderDll, out],
      { env: { ...process.env, TESMAR_MINGW_CACHE: cache }, encoding: 'utf8', timeout: 120000 });
    assert.equal(made.status, 1, `make-packages ended with ${made.status}\n${made.stderr}`);
    assert.match(made.stderr, /^make-packages: no licence for WebView2Loader\.dll: \S+\/LICENSE\.txt is missing .*\n$/);
    assert.deepEqual(fs.existsSync(out) ? fs.readdirSync(out) : [], [], 'make-packages left files behind');
  },
};

async function main() {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'tesmar-installer-'));
  const started = Date.now();
  let display;
  let failed = 0;
  try {
    // The installers: this version's and an older one of the same files.
    const make = (v, out) => execFileSync(path.join(root, 'packaging/windows/make-packages'), [v, appExe, loaderDll, out],
      { encoding: 'utf8' }).trim().split('\n');
    const [setup, zip] = make(version, path.join(work, 'new'));
    const olderVersion = previousVersion(version);
    const [olderSetup] = make(olderVersion, path.join(work, 'old'));
    // The executable both artefacts ship (the build's, stripped), as the archive holds it.
    const unpacked = path.join(work, 'unpacked');
    execFileSync('python3', ['-m', 'zipfile', '-e', zip, unpacked]);
    const shippedExe = fs.readFileSync(path.join(unpacked, PRODUCT, EXE));
    const copyright = fs.readFileSync(path.join(unpacked, PRODUCT, 'copyright.txt'));
    const art = { setup, zip, olderSetup, olderVersion, shippedExe, copyright };

    display = await startDisplay();
    const home = path.join(work, 'home');
    fs.mkdirSync(home);
    // One prefix made fresh, then a copy of it for each case, so each starts from the same untouched profile.
    const base = new Prefix(path.join(work, 'base'), display.display, home);
    const boot = await base.wine(['wineboot', '-i'], { timeoutMs: 300000 });
    if (boot.code !== 0) throw new Error(`wineboot ended with ${boot.code}\n${boot.stderr}`);
    await base.settle();

    // Two cases at a time: each waits on Wine more than it computes.
    // TESMAR_INSTALLER_ONLY=TEXT runs the cases whose names hold that text.
    const only = process.env.TESMAR_INSTALLER_ONLY || '';
    const queue = Object.entries(cases).map(([name, body], i) => ({ name, body, dir: path.join(work, `case${i}`) }))
      .filter((c) => c.name.includes(only));
    const worker = async () => {
      for (let c = queue.shift(); c; c = queue.shift()) {
        const caseStarted = Date.now();
        execFileSync('cp', ['-a', base.dir, c.dir]);
        const prefix = new Prefix(c.dir, display.display, home);
        try {
          await c.body(prefix, art);
          console.log(`installer: ${c.name}: passed (${Math.round((Date.now() - caseStarted) / 1000)} s)`);
        } catch (err) {
          failed++;
          console.log(`installer: ${c.name}: failed: ${(err.stack || String(err)).replace(/\n/g, '\n    ')}`);
        } finally {
          await prefix.close();
          fs.rmSync(c.dir, { recursive: true, force: true });
        }
      }
    };
    await Promise.all([worker(), worker()]);
  } finally {
    if (display) display.stop();
    fs.rmSync(work, { recursive: true, force: true });
  }
  console.log(`installer: finished in ${Math.round((Date.now() - started) / 1000)} s`);
  if (failed) process.exit(1);
}

main().catch((err) => {
  console.log(`installer: setup: failed: ${err.stack || err}`);
  process.exit(1);
});
