// The frame's cost in the page's test build, as the page measures it: the mean time of its last
// 100 frame callbacks (presentation to the canvas included) against the frame's floor in the
// same page at the page's size; and what the whole browser spends, all its processes' CPU time per shown frame,
// since the compositor's work happens outside the page's callback. SPRITE_WEB_URL names the
// served test build; sizes are WIDTHxHEIGHT arguments; SPRITE_WEB_SCALE=browser or program
// overrides the page's choice of who scales the picture; SPRITE_WEB_RECORD=1 measures the demo
// while the page records it as a video.
import { readdirSync, readFileSync } from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';
import { launchBrowser, startDemo } from './bench_page.mjs';

// SPRITE_WEB_NATIVE_MS: the native frame's time measured beside this run, to set the page's against.
const native = Number(process.env.SPRITE_WEB_NATIVE_MS || 0);
const sizes = process.argv.slice(2).length > 0 ? process.argv.slice(2) : ['800x600', '1920x1080'];

// CPU seconds of every process below this one: the browser and all its helpers.
function browserCpuSeconds() {
  const parents = new Map();
  const ticks = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let stat;
    try {
      stat = readFileSync(`/proc/${name}/stat`, 'utf8');
    } catch {
      continue;
    }
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    parents.set(Number(name), Number(fields[1]));
    ticks.set(Number(name), Number(fields[11]) + Number(fields[12]));
  }
  let sum = 0;
  for (const [pid, cpu] of ticks) {
    for (let p = parents.get(pid); p !== undefined && p > 1; p = parents.get(p)) {
      if (p === process.pid) {
        sum += cpu;
        break;
      }
    }
  }
  return sum / 100;
}

// A browser for each size: Firefox's headless screen, which its full screen fills, is set at its
// start.
for (const size of sizes) {
  process.env.SPRITE_WEB_SCREEN = size;
  const browser = await launchBrowser();
  try {
    const { context, page } = await startDemo(browser, size);
    // SPRITE_WEB_AFTER=seconds starts the readings later, in the steady scene after the fade.
    await sleep(1000 * Number(process.env.SPRITE_WEB_AFTER || 0));
    const figures = [];
    const busy = [];
    const rates = [];
    for (let n = 0; n < 5; n++) {
      const cpu0 = browserCpuSeconds();
      const frames0 = await page.evaluate(() => Module._sprite_web_frames());
      await sleep(3000);
      const frames1 = await page.evaluate(() => Module._sprite_web_frames());
      busy.push((1000 * (browserCpuSeconds() - cpu0)) / Math.max(1, frames1 - frames0));
      rates.push((frames1 - frames0) / 3);
      // The floor at the size of the canvas the page presents to: the window's where the page
      // scales, the picture's where the browser does.
      figures.push(await page.evaluate(() => [Module._sprite_web_frame_ms(),
        Module._sprite_web_floor_ms(100, Module.canvas.width, Module.canvas.height)]));
    }
    const canvasSize = await page.evaluate(() => `${Module.canvas.width}x${Module.canvas.height}`);
    const sorted = (v) => [...v].sort((a, b) => a - b);
    const frames = sorted(figures.map((f) => f[0]));
    const floors = sorted(figures.map((f) => f[1]));
    const median = (v) => sorted(v)[v.length >> 1];
    const after = process.env.SPRITE_WEB_AFTER ? `, from ${process.env.SPRITE_WEB_AFTER} s` : '';
    console.log(`${size}${process.env.SPRITE_WEB_RECORD === '1' ? ', recording' : ''}${after}: frame ${frames.map((v) => v.toFixed(2)).join(' ')} ms (median ${median(frames).toFixed(2)}), ` +
      `floor at ${canvasSize} ${median(floors).toFixed(2)} ms, frame / floor ${(median(frames) / median(floors)).toFixed(1)}; ` +
      (native > 0 ? `native frame ${native.toFixed(2)} ms, frame / native ${(median(frames) / native).toFixed(1)}; ` : '') +
      `browser CPU per frame ${median(busy).toFixed(2)} ms (all processes), ${median(rates).toFixed(0)} frames/s`);
    await context.close();
  } finally {
    await browser.close();
  }
}
