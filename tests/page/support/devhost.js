// Starts the development host (tesmar-devhost) on a deployment file and an isolated home, reads its
// "devhost: URL" line, keeps every line it prints, and stops it.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const readline = require('node:readline');
const { spawn, execFileSync } = require('node:child_process');

const REPO = path.resolve(__dirname, '..', '..', '..');

function buildDir() {
  return process.env.TESMAR_BUILD_DIR || path.join(REPO, 'build');
}

function isExecutable(file) {
  try {
    fs.accessSync(file, fs.constants.X_OK);
    return fs.statSync(file).isFile();
  } catch {
    return false;
  }
}

// The devhost binary: $TESMAR_BUILD_DIR/src/shell/tesmar-devhost or src/tesmar-devhost, else the first file of
// that name in the build tree.
function devhostPath() {
  const dir = buildDir();
  for (const usual of [path.join(dir, 'src', 'shell', 'tesmar-devhost'), path.join(dir, 'src', 'tesmar-devhost')]) {
    if (isExecutable(usual)) return usual;
  }
  try {
    const found = execFileSync('find', [dir, '-name', 'tesmar-devhost', '-type', 'f', '-perm', '-u+x'],
      { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).split('\n').filter(Boolean);
    if (found.length) return found[0];
  } catch {
    // a missing build folder is reported below
  }
  return null;
}

// Environment of the devhost: the caller's, with the home and app data folders moved into `home`/`local`
// and every proxy variable removed, so that nothing leaves the loopback interface.
function devhostEnv(home, local, extra = {}) {
  const env = { ...process.env };
  for (const key of Object.keys(env)) {
    if (/^(https?|all|no)_proxy$/i.test(key)) delete env[key];
  }
  return { ...env, HOME: home, USERPROFILE: home, LOCALAPPDATA: local, NO_PROXY: '127.0.0.1,localhost', ...extra };
}

class Devhost {
  constructor(child) {
    this.child = child;
    this.lines = [];       // every stdout line
    this.stderr = '';
    this.exitCode = undefined;
    this.exited = new Promise((resolve) => {
      child.on('exit', (code, signal) => {
        this.exitCode = code === null ? signal : code;
        resolve(this.exitCode);
      });
    });
  }

  // Addresses printed by mOpenURL.
  openedUrls() {
    return this.lines.filter((l) => l.startsWith('open-url: ')).map((l) => l.slice('open-url: '.length));
  }

  async stop() {
    if (this.exitCode !== undefined) return this.exitCode;
    this.child.kill('SIGTERM');
    const timer = setTimeout(() => {
      if (this.exitCode === undefined) this.child.kill('SIGKILL');
    }, 3000);
    await this.exited;
    clearTimeout(timer);
    return this.exitCode;
  }
}

// Starts the devhost and resolves once it has printed its address: { devhost, url }.
async function startDevhost({ deploymentFile, home, local, env, timeoutMs = 20000 }) {
  const bin = devhostPath();
  if (!bin) {
    throw new Error(`tesmar-devhost not found under ${buildDir()} (set TESMAR_BUILD_DIR to the build folder)`);
  }
  const child = spawn(bin, ['--deployment', deploymentFile], {
    env: devhostEnv(home, local, env), cwd: home, stdio: ['ignore', 'pipe', 'pipe'],
  });
  const host = new Devhost(child);
  child.stderr.on('data', (chunk) => { host.stderr += chunk; });
  const lines = readline.createInterface({ input: child.stdout });
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`devhost printed no address within ${timeoutMs} ms\n${host.stderr}`)),
      timeoutMs);
    lines.on('line', (line) => {
      host.lines.push(line);
      const m = /^devhost: (http:\/\/127\.0\.0\.1:\d+\/\?token=\S+)$/.exec(line);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]);
      }
    });
    host.exited.then((code) => {
      clearTimeout(timer);
      reject(new Error(`devhost ended with ${code} before printing its address\n${host.stderr}`));
    });
  });
  host.url = url;
  host.origin = new URL(url).origin;
  host.token = new URL(url).searchParams.get('token');
  return host;
}

module.exports = { startDevhost, devhostPath, buildDir, REPO };
