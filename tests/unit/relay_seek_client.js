// A real media client for the relay's tests: Chromium's audio element loads a relay URL, reads the duration,
// seeks to 80 % and waits until the seek has completed. Prints {"duration", "position"} as JSON.
// Usage: node relay_seek_client.js URL
'use strict';

const { chromium } = require('playwright-core');

const FLAGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

async function main() {
  const url = process.argv[2];
  // Playwright gives every launch a fresh user-data folder of its own.
  const browser = await chromium.launch({
    executablePath: process.env.TESMAR_CHROMIUM || '/usr/bin/chromium', headless: true, args: FLAGS,
  });
  try {
    const page = await browser.newPage();
    await page.setContent('<audio id="player" preload="metadata"></audio>');
    const result = await page.evaluate(async (src) => {
      const audio = document.getElementById('player');
      const next = (name) => new Promise((resolve, reject) => {
        const onError = () => reject(new Error(`media error ${audio.error && audio.error.code}`));
        audio.addEventListener(name, () => { audio.removeEventListener('error', onError); resolve(); }, { once: true });
        audio.addEventListener('error', onError, { once: true });
      });
      const loaded = next('loadedmetadata');
      audio.src = src;
      await loaded;
      const duration = audio.duration;
      const seeked = next('seeked');
      audio.currentTime = duration * 0.8;
      await seeked;
      return { duration, position: audio.currentTime };
    }, url);
    process.stdout.write(JSON.stringify(result) + '\n');
  } finally {
    await browser.close();
  }
}

main().catch((err) => {
  process.stderr.write(`${err.stack || err}\n`);
  process.exit(1);
});
