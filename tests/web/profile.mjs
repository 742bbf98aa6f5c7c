// Where the page's main thread spends its time while the demo runs: Chromium's sampling profiler
// over 5 s, self time per function, the top 25. SPRITE_WEB_URL names the served test build (whose
// wasm keeps its function names); the argument is WIDTHxHEIGHT; SPRITE_WEB_SCALE as in bench.mjs.
import { setTimeout as sleep } from 'node:timers/promises';
import { launchBrowser, startDemo } from './bench_page.mjs';

const size = process.argv[2] || '800x600';
const browser = await launchBrowser();
try {
  const { context, page } = await startDemo(browser, size);
  await sleep(4000);
  const cdp = await context.newCDPSession(page);
  await cdp.send('Profiler.enable');
  await cdp.send('Profiler.setSamplingInterval', { interval: 100 });
  await cdp.send('Profiler.start');
  await sleep(5000);
  const { profile } = await cdp.send('Profiler.stop');
  const frame = await page.evaluate(() => [Module._sprite_web_frame_ms(), Module._sprite_web_frames()]);
  const self = new Map();
  const counts = new Map();
  for (const s of profile.samples) counts.set(s, (counts.get(s) || 0) + 1);
  let total = 0;
  for (const n of profile.nodes) {
    const c = counts.get(n.id) || 0;
    total += c;
    const k = n.callFrame.functionName || '(anon ' + n.callFrame.url.split('/').pop() + ')';
    self.set(k, (self.get(k) || 0) + c);
  }
  console.log(`${size} frame ${frame[0].toFixed(2)} ms frames ${frame[1]} samples ${total}`);
  for (const [k, v] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 25)) {
    console.log((100 * v / total).toFixed(1).padStart(5), k);
  }
} finally {
  await browser.close();
}
