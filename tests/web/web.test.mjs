// End-to-end runs of the web page in headless Chromium, as a visitor uses it.
// SPRITE_WEB_URL names the served page folder (run.sh starts the server and sets it).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { setTimeout as sleep } from 'node:timers/promises';
import { chromium } from 'playwright-core';
import { decodePng, greys } from './png.mjs';

const base = process.env.SPRITE_WEB_URL;
if (!base) throw new Error('SPRITE_WEB_URL is not set; use run.sh');
const executablePath = process.env.SPRITE_CHROMIUM || '/usr/bin/chromium';

// At 1280x720 the 4:3 picture is 960x720 with 160-pixel bars left and right; a few columns
// at each edge are left out, where scaling may blend picture and bar.
const viewport = { width: 1280, height: 720 };
const picture = { x0: 164, x1: 1116 };
const bars = [[0, 156], [1124, 1280]];

let browser;

before(async () => {
  browser = await chromium.launch({
    executablePath,
    headless: true,
    args: [
      '--headless=new', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--autoplay-policy=no-user-gesture-required',
    ],
    // Muted output would still pull sound, but keep it as a visitor has it.
    ignoreDefaultArgs: ['--mute-audio'],
  });
});

after(async () => {
  await browser?.close();
});

// A fresh context and page on the demo; `setup(page)` runs before the page loads.
async function openDemo(setup) {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push(`console error: ${m.text()} (${m.location().url})`);
  });
  if (setup) await setup(page);
  await page.goto(new URL('index.html', base).href);
  return { context, page, problems };
}

async function state(page) {
  return page.evaluate(() => window.spriteState);
}

async function waitState(page, wanted, seconds) {
  try {
    await page.waitForFunction((s) => window.spriteState === s, wanted, {
      timeout: seconds * 1000,
      polling: 100,
    });
  } catch {
    const seen = await page.evaluate(() => [window.spriteState, window.spriteMessage]);
    assert.fail(`state '${wanted}' not reached in ${seconds} s: state '${seen[0]}', message '${seen[1]}'`);
  }
}

async function counters(page) {
  const c = await page.evaluate(() => ({
    frames: Module._sprite_web_frames(),
    frameMs: Module._sprite_web_frame_ms(),
    audioFrames: Module._sprite_web_audio_frames(),
    level: Module._sprite_web_audio_level(),
    canvas: [Module.canvas.width, Module.canvas.height],
    now: performance.now(),
  }));
  return c;
}

async function shot(page) {
  return decodePng(await page.screenshot({ type: 'png' }));
}

// Mean and maximum grey over the columns [x0, x1).
function stats(img, x0, x1) {
  const g = greys(img);
  let sum = 0, max = 0, n = 0;
  for (let y = 0; y < img.height; y++) {
    for (let x = x0; x < x1; x++) {
      const v = g[y * img.width + x];
      sum += v;
      if (v > max) max = v;
      n++;
    }
  }
  return { mean: sum / n, max };
}

// Pixels of the picture that got darker by more than 12 grey levels from `a` to `b`. The fade
// only brightens, so darker pixels mean something moved.
function darkened(a, b) {
  const ga = greys(a), gb = greys(b);
  let n = 0;
  for (let y = 0; y < a.height; y++) {
    for (let x = picture.x0; x < picture.x1; x++) {
      const i = y * a.width + x;
      if (ga[i] - gb[i] > 12) n++;
    }
  }
  return n;
}

function assertBarsBlack(img, when) {
  for (const [x0, x1] of bars) {
    const s = stats(img, x0, x1);
    assert.ok(s.max <= 8, `${when}: the bar at columns ${x0}-${x1 - 1} is not black (mean ${s.mean.toFixed(2)}, max ${s.max.toFixed(1)})`);
  }
}

function rawGet(path) {
  const url = new URL(base);
  return new Promise((resolve, reject) => {
    const req = http.request({ host: url.hostname, port: url.port, path, method: 'GET' }, (res) => {
      res.resume();
      res.on('end', () => resolve(res));
    });
    req.on('error', reject);
    req.end();
  });
}

const plainServer = process.env.SPRITE_WEB_SERVER === 'plain';

test('the server sends wasm as wasm, isolated and uncached, and nothing outside its folder',
  { skip: plainServer && 'served by a plain static server' }, async () => {
  const res = await rawGet('/sprite.wasm');
  assert.equal(res.statusCode, 200, 'sprite.wasm');
  assert.equal(res.headers['content-type'], 'application/wasm');
  assert.equal(res.headers['cross-origin-opener-policy'], 'same-origin');
  assert.equal(res.headers['cross-origin-embedder-policy'], 'require-corp');
  assert.match(res.headers['cache-control'] ?? '', /no-store/);
  for (const path of ['/../index.html', '/%2e%2e/%2e%2e/etc/passwd', '/..%2f..%2fetc%2fpasswd']) {
    const r = await rawGet(path);
    assert.ok(r.statusCode === 403 || r.statusCode === 404, `${path} answered ${r.statusCode}`);
  }
});

test('the footer names the version and links the notices of every library in the page', async () => {
  const { context, page, problems } = await openDemo();
  try {
    await waitState(page, 'ready', 60);
    const footer = page.locator('#about');
    assert.ok(await footer.isVisible(), 'no footer');
    assert.match(await footer.innerText(), /^Sprite \d+\.\d+\.\d+ /, 'the footer has no version');
    const notices = await page.request.get(await footer.locator('a').evaluate((a) => a.href));
    assert.equal(notices.status(), 200, 'the notices are not served');
    const text = await notices.text();
    for (const library of ['Sprite', 'zlib', 'libpng', 'libjpeg-turbo', 'libopenmpt', 'SDL2',
      'Highway', 'Emscripten']) {
      assert.match(text, new RegExp(`^${library}\\b`, 'm'), `the notices have no part for ${library}`);
    }
    assert.deepEqual(problems, [], `errors seen: ${problems.join('; ')}`);
  } finally {
    await context.close();
  }
});

test('before the click the start screen shows and the program does not run', async () => {
  const { context, page, problems } = await openDemo();
  try {
    await waitState(page, 'ready', 60);
    const start = page.locator('#start');
    assert.ok(await start.isVisible(), 'no start screen');
    const text = await start.innerText();
    assert.match(text, /Click to start/i, `start screen says: ${text}`);
    assert.match(text, /Escape/i, `start screen says: ${text}`);
    assert.match(text, /sound/i, `start screen says: ${text}`);
    await sleep(1500);
    const c = await counters(page);
    assert.equal(c.frames, 0, `${c.frames} frames presented before the click`);
    assert.equal(c.audioFrames, 0, `${c.audioFrames} audio frames before the click`);
    assert.equal(await state(page), 'ready');
    const layout = await page.evaluate(() => {
      const r = Module.canvas.getBoundingClientRect();
      const d = document.documentElement;
      return {
        w: r.width, h: r.height,
        scroll: d.scrollWidth > innerWidth || d.scrollHeight > innerHeight,
        bg: getComputedStyle(document.body).backgroundColor,
      };
    });
    assert.deepEqual([layout.w, layout.h], [1280, 720], 'the canvas does not fill the window');
    assert.equal(layout.scroll, false, 'the page scrolls');
    assert.equal(layout.bg, 'rgb(0, 0, 0)', 'the page is not black');
    assert.deepEqual(problems, [], `errors seen: ${problems.join('; ')}`);
  } finally {
    await context.close();
  }
});

test('a run: the picture fades in and moves, the music rises, Escape ends it', async (t) => {
  const { context, page, problems } = await openDemo();
  try {
    await waitState(page, 'ready', 60);
    await page.click('#start');
    assert.equal(await state(page), 'running', 'the click did not start the demo');
    await page.waitForFunction(() => Module._sprite_web_frames() > 0, null, { timeout: 10000 })
      .catch(() => assert.fail('no frame presented within 10 s of the click'));
    const started = Date.now();
    const at = (s) => sleep(Math.max(0, started + s * 1000 - Date.now()));
    const early = await shot(page);
    await at(2);
    const c2 = await counters(page);
    await at(6);
    const middle = await shot(page);
    await at(11);
    const m1 = await shot(page);
    await at(12);
    const m2 = await shot(page);
    const c12 = await counters(page);

    const seconds = (c12.now - c2.now) / 1000;
    const fps = (c12.frames - c2.frames) / seconds;
    const audioRate = (c12.audioFrames - c2.audioFrames) / seconds;
    const b = [early, middle, m2].map((img) => stats(img, picture.x0, picture.x1).mean);
    const moved = darkened(m1, m2);
    // The floor: the frame's bytes moved and one canvas upload, in this page (not a check).
    const floorMs = await page.evaluate(() => Module._sprite_web_floor_ms(100));
    console.log(`# frames/s ${fps.toFixed(1)}, frame callback ${c12.frameMs.toFixed(3)} ms (mean of last 100), ` +
      `floor ${floorMs.toFixed(3)} ms, frame / floor ${(c12.frameMs / floorMs).toFixed(1)}`);
    console.log(`# audio frames/s ${audioRate.toFixed(0)}, level at 2 s ${c2.level.toFixed(1)}, at 12 s ${c12.level.toFixed(1)}`);
    console.log(`# picture brightness at start ${b[0].toFixed(2)}, 6 s ${b[1].toFixed(2)}, 12 s ${b[2].toFixed(2)}; ${moved} pixels darkened in a second`);

    await t.test('frames are presented', () => {
      assert.ok(fps > 5, `${fps.toFixed(1)} frames/s (${c2.frames} at 2 s, ${c12.frames} at 12 s)`);
    });
    await t.test('the picture fades in from black inside black bars', () => {
      assert.ok(b[0] < 8, `the first frame is not dark: mean grey ${b[0].toFixed(2)}`);
      assert.ok(b[1] > b[0] && b[2] > b[1] + 1, `no fade in: mean grey ${b.map((v) => v.toFixed(2)).join(', ')}`);
      assert.deepEqual(c12.canvas, [1280, 720], 'the canvas is drawn at another size than the window and scaled');
      assertBarsBlack(middle, '6 s');
      assertBarsBlack(m2, '12 s');
    });
    await t.test('the falling quads move', () => {
      assert.ok(moved > 500, `only ${moved} pixels of the picture got darker between 11 s and 12 s`);
    });
    await t.test('the music plays in real time and gets louder', () => {
      assert.ok(audioRate > 30000 && audioRate < 60000, `${audioRate.toFixed(0)} audio frames per second`);
      assert.ok(c12.level > 100, `level at 12 s is ${c12.level.toFixed(1)}`);
      assert.ok(c12.level > c2.level * 1.5, `level at 2 s ${c2.level.toFixed(1)}, at 12 s ${c12.level.toFixed(1)}`);
    });

    await page.setViewportSize({ width: 600, height: 800 });
    await sleep(1000);
    const resized = await shot(page);
    const cr = await counters(page);
    await t.test('a resized window gets the picture at its new size, letterboxed above and below', () => {
      assert.deepEqual(cr.canvas, [600, 800], 'the canvas kept its old size');
      // The 4:3 picture is 600x450 from row 175 on.
      const g = greys(resized);
      const rowsMean = (y0, y1) => {
        let sum = 0;
        for (let y = y0; y < y1; y++) for (let x = 0; x < resized.width; x++) sum += g[y * resized.width + x];
        return sum / ((y1 - y0) * resized.width);
      };
      const top = rowsMean(0, 170), middle = rowsMean(180, 620), bottom = rowsMean(630, 800);
      assert.ok(top < 2 && bottom < 2, `bars not black: mean grey ${top.toFixed(2)} above, ${bottom.toFixed(2)} below`);
      assert.ok(middle > 10, `no picture between the bars: mean grey ${middle.toFixed(2)}`);
    });

    await page.keyboard.press('Escape');
    await waitState(page, 'ended', 5);
    await t.test('Escape ends it: end screen and silence', async () => {
      const end = page.locator('#end');
      assert.ok(await end.isVisible(), 'no end screen');
      const text = await end.innerText();
      assert.match(text, /The demo has ended\./, `end screen says: ${text}`);
      assert.ok(await page.locator('#end a').isVisible(), 'no way to start again');
      await sleep(500);
      const a1 = (await counters(page)).audioFrames;
      await sleep(1000);
      const a2 = (await counters(page)).audioFrames;
      assert.ok(a2 - a1 < 4800, `audio frames still grow a second after the end: ${a1} then ${a2}`);
    });
    await t.test('no page or console errors from start to end', () => {
      assert.deepEqual(problems, [], `errors seen: ${problems.join('; ')}`);
    });
  } finally {
    await context.close();
  }
});

// Faults the page reports in its message panel, made without changing the program.
const faults = [
  {
    name: 'no sound device: the program says so and ends',
    setup: (page) => page.addInitScript(() => {
      delete window.AudioContext;
      delete window.webkitAudioContext;
    }),
    click: true,
    title: 'Error',
    text: /^Can't open DirectX or Sound Card is not present$/,
  },
  {
    name: 'the data file cannot be loaded: the page says so',
    setup: (page) => page.route('**/sprite.data', (route) => route.abort()),
    click: false,
    title: 'Error',
    text: /sprite\.data/,
  },
];

for (const f of faults) {
  test(`message panel: ${f.name}`, async () => {
    const { context, page } = await openDemo(f.setup);
    try {
      if (f.click) {
        await waitState(page, 'ready', 60);
        await page.click('#start');
      }
      await waitState(page, 'error', 10);
      const panel = page.locator('#message');
      assert.ok(await panel.isVisible(), 'no message panel');
      assert.equal(await page.locator('#message-title').innerText(), f.title);
      const text = await page.locator('#message-text').innerText();
      assert.match(text, f.text, `the panel says: ${text}`);
      assert.equal(await page.evaluate(() => window.spriteMessage), text);
      await sleep(500);
      assert.equal(await state(page), 'error', 'the message was replaced');
      assert.ok(!(await page.locator('#end').isVisible()), 'the end screen hides the message');
    } finally {
      await context.close();
    }
  });
}
