// The frame's cost in the page's test build, as the page measures it: the mean time of its last
// 100 frame callbacks (presentation to the canvas included) against the frame's floor in the
// same page. SPRITE_WEB_URL names the served test build; sizes are WIDTHxHEIGHT arguments.
import { chromium } from 'playwright-core';
import { setTimeout as sleep } from 'node:timers/promises';

const base = process.env.SPRITE_WEB_URL;
const sizes = process.argv.slice(2).length > 0 ? process.argv.slice(2) : ['800x600', '1920x1080'];
const browser = await chromium.launch({
  executablePath: process.env.SPRITE_CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args: ['--headless=new', '--no-sandbox', '--disable-gpu', '--autoplay-policy=no-user-gesture-required'],
  ignoreDefaultArgs: ['--mute-audio'],
});
try {
  for (const size of sizes) {
    const [width, height] = size.split('x').map(Number);
    const context = await browser.newContext({ viewport: { width, height } });
    const page = await context.newPage();
    await page.goto(new URL('index.html', base).href);
    await page.waitForFunction(() => window.spriteState === 'ready', null, { timeout: 60000 });
    await page.click('#play-shipped');
    const figures = [];
    for (let n = 0; n < 5; n++) {
      await sleep(3000);
      figures.push(await page.evaluate(() => [Module._sprite_web_frame_ms(), Module._sprite_web_floor_ms(100)]));
    }
    const frames = figures.map((f) => f[0]).sort((a, b) => a - b);
    const floors = figures.map((f) => f[1]).sort((a, b) => a - b);
    const median = (v) => v[v.length >> 1];
    console.log(`${size}: frame ${frames.map((v) => v.toFixed(2)).join(' ')} ms (median ${median(frames).toFixed(2)}), ` +
      `floor ${median(floors).toFixed(2)} ms, frame / floor ${(median(frames) / median(floors)).toFixed(1)}`);
    await context.close();
  }
} finally {
  await browser.close();
}
