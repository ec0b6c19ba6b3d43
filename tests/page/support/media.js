// Test media for the fake file store: short real MP3 files made with sox and lame, and cover drawings.
// The MP3 files are made once per machine into a cache folder, since every test file needs the same few.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const zlib = require('node:zlib');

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

// The same cover as a PNG image (64 x 64, one colour whose hue follows the number), for what only takes
// bitmaps: a downloaded song's kept cover.
const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function pngChunk(type, data) {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(data.length, 0);
  head.write(type, 4, 'latin1');
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(Buffer.concat([head.subarray(4), data])), 0);
  return Buffer.concat([head, data, crc]);
}
function coverPng(n) {
  const size = 64;
  const hue = (Number(n) * 47) % 360;
  // HSL with saturation 70 % and lightness 50 %, as the drawing's first stop.
  const f = (k) => {
    const x = (k + hue / 30) % 12;
    return Math.round(255 * (0.5 - 0.35 * Math.max(-1, Math.min(x - 3, 9 - x, 1))));
  };
  const rgb = [f(0), f(8), f(4)];
  const row = Buffer.alloc(1 + size * 3);
  for (let x = 0; x < size; x++) row.set(rgb, 1 + x * 3);
  const raw = Buffer.concat(Array.from({ length: size }, () => row));
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(size, 0);
  ihdr.writeUInt32BE(size, 4);
  ihdr[8] = 8;  // bits per channel
  ihdr[9] = 2;  // RGB
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), pngChunk('IHDR', ihdr),
    pngChunk('IDAT', zlib.deflateSync(raw)), pngChunk('IEND', Buffer.alloc(0))]);
}

module.exports = { ensureMedia, coverSvg, coverPng, TONES };
