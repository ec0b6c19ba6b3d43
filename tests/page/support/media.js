// Test media for the fake file store: short real MP3 files made with sox and lame, and cover drawings.
// The MP3 files are made once per machine into a cache folder, since every test file needs the same few.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

// Each entry becomes "<name>.mp3": a mono sine tone of the given length, 32 kbit/s.
const TONES = [
  { name: 'tone-a', seconds: 40, freq: 440 },
  { name: 'tone-b', seconds: 40, freq: 523 },
  { name: 'tone-c', seconds: 40, freq: 659 },
  { name: 'short', seconds: 4, freq: 392 },
];

function makeTone(file, seconds, freq) {
  const wav = file + '.wav';
  execFileSync('sox', ['-n', '-r', '22050', '-c', '1', wav, 'synth', String(seconds), 'sine', String(freq), 'vol', '0.3'],
    { stdio: ['ignore', 'ignore', 'pipe'] });
  execFileSync('lame', ['--quiet', '-b', '32', wav, file + '.tmp'], { stdio: ['ignore', 'ignore', 'pipe'] });
  fs.renameSync(file + '.tmp', file);
  fs.rmSync(wav, { force: true });
}

// Returns { dir, files: { 'tone-a': path, ... }, seconds: { 'tone-a': 40, ... } }.
function ensureMedia() {
  const dir = path.join(os.tmpdir(), 'tesmar-page-media-v1');
  fs.mkdirSync(dir, { recursive: true });
  const files = {};
  const seconds = {};
  for (const tone of TONES) {
    const file = path.join(dir, tone.name + '.mp3');
    if (!fs.existsSync(file)) makeTone(file, tone.seconds, tone.freq);
    files[tone.name] = file;
    seconds[tone.name] = tone.seconds;
  }
  return { dir, files, seconds };
}

// A 160 x 160 cover: a diagonal gradient whose hue follows the number, with a ring in the middle.
function coverSvg(n) {
  const hue = (Number(n) * 47) % 360;
  return '<svg xmlns="http://www.w3.org/2000/svg" width="160" height="160" viewBox="0 0 160 160">' +
    '<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1">' +
    `<stop offset="0" stop-color="hsl(${hue},70%,55%)"/><stop offset="1" stop-color="hsl(${(hue + 60) % 360},60%,25%)"/>` +
    '</linearGradient></defs><rect width="160" height="160" fill="url(#g)"/>' +
    '<circle cx="80" cy="80" r="42" fill="none" stroke="rgba(255,255,255,.55)" stroke-width="10"/>' +
    '<circle cx="80" cy="80" r="9" fill="rgba(255,255,255,.8)"/></svg>';
}

module.exports = { ensureMedia, coverSvg, TONES };
