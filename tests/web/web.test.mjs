// End-to-end runs of the web page in headless Chromium, as a visitor uses it.
// SPRITE_WEB_URL names the served folder of the page's test build, SPRITE_WEB_SHIPPED the folder
// of the page that visitors load (run.sh starts the server and sets both).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import zlib from 'node:zlib';
import { browserMemory, closeAndWait, countFullscreenChanges, engine, lacks, launchBrowser, named, pressEscape,
  waitFullscreen } from './engines.mjs';
import { decodePng, greys } from './png.mjs';
import { plainPng, steadyToneXm, tonePitch } from './fixtures.mjs';

const base = process.env.SPRITE_WEB_URL;
const shippedFolder = process.env.SPRITE_WEB_SHIPPED;
if (!base || !shippedFolder || !process.env.SPRITE_WEB_FOLDER) throw new Error('SPRITE_WEB_URL or SPRITE_WEB_SHIPPED is not set; use run.sh');

// At 1280x720 the 4:3 picture is 960x720 with 160-pixel bars left and right; a few columns
// at each edge are left out, where scaling may blend picture and bar.
const viewport = { width: 1280, height: 720 };
const picture = { x0: 164, x1: 1116 };
const bars = [[0, 156], [1124, 1280]];

let browser;

before(async () => {
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
});

// A fresh context and page on the demo; `setup(page)` runs before the page loads.
async function openDemo(setup, pageBase = base, query = '', options = {}) {
  const context = await browser.newContext({ viewport, ...options });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push(`console error: ${m.text()} (${m.location().url})`);
  });
  if (setup) await setup(page);
  await page.goto(new URL(`index.html${query}`, pageBase).href);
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

// Until the program has drawn `n` frames, `n / 60` s at 60 frames a second: the fade and the
// volume go a step a frame, and a loaded machine shows fewer frames a second.
async function playedFrames(page, n) {
  await page.waitForFunction((n) => Module._sprite_web_frames() >= n, n, { timeout: 10000 + n * 200 })
    .catch(() => assert.fail(`not ${n} frames within ${(10 + n / 5).toFixed(0)} s`));
}

async function counters(page) {
  const c = await page.evaluate(() => ({
    frames: Module._sprite_web_frames(),
    frameMs: Module._sprite_web_frame_ms(),
    audioFrames: Module._sprite_web_audio_frames(),
    level: Module._sprite_web_audio_level(),
    pitch: Module._sprite_web_audio_pitch(44100),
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

const servedPlain = process.env.SPRITE_WEB_SERVER === 'plain';

// Without a GPU the program scales the picture to the window; but WebKit names every WebGL
// renderer "Apple GPU", software ones too, so the page lets the browser scale there.
const programScales = engine !== 'webkit';

test('the server sends wasm as wasm, isolated and uncached, and nothing outside its folder',
  { skip: servedPlain && 'served by a plain static server' }, async () => {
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
    for (const said of [/Play the shipped demo/, /Escape/i, /sound/i, /Choose a folder/, /drop files/,
      /nothing is uploaded/]) {
      assert.match(text, said, `start screen says: ${text}`);
    }
    assert.ok(await page.locator('#play-shipped').evaluate((b) => b === document.activeElement),
      'the shipped demo is not one key press away');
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
    await page.click('#play-shipped');
    assert.equal(await state(page), 'running', 'the click did not start the demo');
    await page.waitForFunction(() => Module._sprite_web_frames() > 0, null, { timeout: 10000 })
      .catch(() => assert.fail('no frame presented within 10 s of the click'));
    const started = Date.now();
    const at = (s) => sleep(Math.max(0, started + s * 1000 - Date.now()));
    // The fade and the falls go a step a frame: the pictures are taken at frames, which a loaded
    // machine shows fewer of a second (at 60 frames/s, at 4, 7 and 8 s).
    const frames = () => page.evaluate(() => Module._sprite_web_frames());
    const atFrame = (n) => page.waitForFunction((n) => Module._sprite_web_frames() >= n, n, { timeout: 120000 });
    const early = await shot(page);
    await at(2);
    const c2 = await counters(page);
    await atFrame(240);
    const middle = await shot(page);
    await atFrame(420);
    const m1 = await shot(page);
    const m1Frame = await frames();
    await atFrame(m1Frame + 40);
    const m2 = await shot(page);
    await at(12);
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
    console.log(`# picture brightness at start ${b[0].toFixed(2)}, frame 240 ${b[1].toFixed(2)}, frame ${m1Frame + 40} ${b[2].toFixed(2)}; ${moved} pixels darkened in 40 frames`);

    await t.test('frames are presented', () => {
      assert.ok(fps > 5, `${fps.toFixed(1)} frames/s (${c2.frames} at 2 s, ${c12.frames} at 12 s)`);
    });
    await t.test('the picture fades in from black inside black bars', () => {
      assert.ok(b[0] < 8, `the first frame is not dark: mean grey ${b[0].toFixed(2)}`);
      assert.ok(b[1] > b[0] && b[2] > b[1] + 1, `no fade in: mean grey ${b.map((v) => v.toFixed(2)).join(', ')}`);
      assert.deepEqual(c12.canvas, programScales ? [1280, 720] : [800, 600],
        programScales ? 'the canvas is drawn at another size than the window and scaled' : 'the canvas is not the picture');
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

    // This engine's driver cannot resize a window in full screen: the window leaves it first, and
    // the bar it then brings at the top right is not counted as the bar above the picture.
    const windowed = lacks('resize-in-full-screen');
    if (windowed) await page.evaluate(() => document.exitFullscreen());
    await page.setViewportSize({ width: 600, height: 800 });
    await laidOutFor(page, 600, 800);
    const resized = await shot(page);
    const cr = await counters(page);
    await t.test(`a resized window gets the picture at its new size, letterboxed above and below${windowed ? ' (resized out of full screen)' : ''}`, () => {
      assert.deepEqual(cr.canvas, programScales ? [600, 800] : [800, 600], 'the canvas kept its old size');
      // The 4:3 picture is 600x450 from row 175 on.
      const g = greys(resized);
      const columns = windowed ? resized.width >> 1 : resized.width;
      const rowsMean = (y0, y1) => {
        let sum = 0;
        for (let y = y0; y < y1; y++) for (let x = 0; x < columns; x++) sum += g[y * resized.width + x];
        return sum / ((y1 - y0) * columns);
      };
      const top = rowsMean(0, 170), middle = rowsMean(180, 620), bottom = rowsMean(630, 800);
      assert.ok(top < 2 && bottom < 2, `bars not black: mean grey ${top.toFixed(2)} above, ${bottom.toFixed(2)} below`);
      assert.ok(middle > 10, `no picture between the bars: mean grey ${middle.toFixed(2)}`);
    });

    await endAfterResize(page);
    await waitState(page, 'ended', 5);
    await t.test(named('Escape ends it: end screen and silence', 'focus-after-resize'), async () => {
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

// Once the picture is laid out for a width x height window: a canvas of that size, or one of the
// picture's own size in its place there. Whatever it is then, the checks after this tell.
async function laidOutFor(page, width, height) {
  await page.waitForFunction(([width, height]) => {
    const c = Module.canvas, r = c.getBoundingClientRect();
    const fit = Math.min(width / c.width, height / c.height);
    return (c.width === width && c.height === height) ||
      (Math.abs(r.width - c.width * fit) < 1 && Math.abs(r.x - (width - r.width) / 2) < 1 &&
        Math.abs(r.y - (height - r.height) / 2) < 1);
  }, [width, height], { timeout: 10000 }).catch(() => {});
}

// Escape, or where the window has no keyboard focus after it was resized, the bar's stop.
async function endAfterResize(page) {
  if (!lacks('focus-after-resize')) return pressEscape(page);
  await page.waitForSelector('#controls', { state: 'visible', timeout: 5000 });
  await page.click('#control-stop');
}

// Where a GPU composites, the browser scales the picture: the canvas is the picture at its own
// size, placed in black bars. Headless Chromium draws in software and so gets the program's own
// scaling (the run above); the address asks for the other way here.
test('scaled by the browser: the canvas is the picture, letterboxed on the page', async (t) => {
  const { context, page, problems } = await openDemo(null, base, '?scale=browser');
  try {
    await waitState(page, 'ready', 60);
    await page.click('#play-shipped');
    await page.waitForFunction(() => Module._sprite_web_frames() > 0, null, { timeout: 10000 });
    await playedFrames(page, 360);
    const placed = () => page.evaluate(() => {
      const r = Module.canvas.getBoundingClientRect();
      return { canvas: [Module.canvas.width, Module.canvas.height], box: [r.x, r.y, r.width, r.height] };
    });
    const wide = await placed();
    const img = await shot(page);
    await t.test('at 1280x720: 800x600 drawn as 960x720 between bars', () => {
      assert.deepEqual(wide.canvas, [800, 600]);
      assert.deepEqual(wide.box, [160, 0, 960, 720]);
      assertBarsBlack(img, '6 s');
      assert.ok(stats(img, picture.x0, picture.x1).mean > 2, 'no picture between the bars');
    });
    if (lacks('resize-in-full-screen')) await page.evaluate(() => document.exitFullscreen());
    await page.setViewportSize({ width: 600, height: 800 });
    await laidOutFor(page, 600, 800);
    const tall = await placed();
    await t.test('resized to 600x800: the same canvas, 600x450 from row 175', () => {
      assert.deepEqual(tall.canvas, [800, 600]);
      assert.deepEqual(tall.box, [0, 175, 600, 450]);
    });
    await endAfterResize(page);
    await waitState(page, 'ended', 5);
    assert.deepEqual(problems, [], `errors seen: ${problems.join('; ')}`);
  } finally {
    await context.close();
  }
});

// While the window has no focus the program draws nothing, as the demo does when its visitor has
// switched away; a window may be resized then (a browser in the background, or WebKit's here,
// which loses its focus when resized on a display without a window manager). The page must lay
// out the picture it has at the new size all the same. A blur event takes the focus away.
for (const scale of ['browser', 'program']) {
  test(`a window resized while it has no focus: the picture drawn before, at its new size (scaled by the ${scale})`, async () => {
    const { context, page, problems } = await openDemo(null, base, `?scale=${scale}`);
    try {
      await waitState(page, 'ready', 60);
      await countFullscreenChanges(page);
      await page.click('#play-shipped');
      await waitFullscreen(page, true, 1);
      // Out of full screen first, as where a driver cannot resize a window in full screen.
      await page.evaluate(() => document.exitFullscreen());
      await waitFullscreen(page, false, 2);
      // A picture bright enough to be told from the bars: the fade counts frames.
      await page.waitForFunction(() => Module._sprite_web_frames() > 240, null, { timeout: 60000 });
      await page.evaluate(() => dispatchEvent(new FocusEvent('blur')));
      const still = await page.evaluate(async () => {
        const canvas = Module.canvas;
        const pixels = () => canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
        const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
        for (let n = 0; n < 3; n++) await frame();
        const before = pixels();
        const frames = Module._sprite_web_frames();
        while (Module._sprite_web_frames() < frames + 10) await frame();
        const after = pixels();
        return before.every((v, i) => v === after[i]);
      });
      assert.ok(still, 'the program still draws after the window lost its focus');
      await page.setViewportSize({ width: 600, height: 800 });
      await page.waitForFunction(() => innerWidth === 600 && innerHeight === 800, null, { timeout: 5000 });
      // The 4:3 picture is 600x450 from row 175 on; the bar at the top right is left out.
      const img = await shot(page);
      const g = greys(img);
      const rowsMean = (y0, y1) => {
        let sum = 0;
        for (let y = y0; y < y1; y++) for (let x = 0; x < 300; x++) sum += g[y * img.width + x];
        return sum / ((y1 - y0) * 300);
      };
      const top = rowsMean(0, 170), middle = rowsMean(180, 620), bottom = rowsMean(630, 800);
      assert.ok(top < 2 && bottom < 2, `bars not black: mean grey ${top.toFixed(2)} above, ${bottom.toFixed(2)} below`);
      assert.ok(middle > 5, `no picture between the bars: mean grey ${middle.toFixed(2)}`);
      await page.click('#control-stop');
      await waitState(page, 'ended', 5);
      assert.deepEqual(problems, [], `errors seen: ${problems.join('; ')}`);
    } finally {
      await context.close();
    }
  });
}

// Faults the page reports in its message panel, made without changing the program.
const faults = [
  {
    name: 'no sound device: the program says so and ends',
    needs: ['init-script'],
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
    needs: ['route'],
    setup: lacks('route') ? null : (page) => page.route('**/sprite.data', (route) => route.abort()),
    without: lacks('route') ? 'sprite.data' : null,
    click: false,
    title: 'Error',
    text: /sprite\.data/,
  },
];

for (const f of faults) {
  test(named(`message panel: ${f.name}`, ...f.needs), async () => {
    // Where the driver cannot fail the page's request, the page is served without the file.
    let site = null, server = null;
    if (f.without) {
      site = fs.mkdtempSync(path.join(os.tmpdir(), 'sprite-site-'));
      for (const name of fs.readdirSync(process.env.SPRITE_WEB_FOLDER).filter((n) => n !== f.without)) {
        fs.symlinkSync(path.resolve(process.env.SPRITE_WEB_FOLDER, name), path.join(site, name));
      }
      server = await plainServer(site);
    }
    const { context, page } = await openDemo(f.setup, server ? server.url : base);
    try {
      if (f.click) {
        await waitState(page, 'ready', 60);
        await page.click('#play-shipped');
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
      server?.stop();
      if (site) fs.rmSync(site, { recursive: true, force: true });
    }
  });
}

// ---- The page that visitors load, on any static host ------------------------------------------

const hooks = ['sprite_web_frames', 'sprite_web_frame_ms', 'sprite_web_audio', 'sprite_web_floor'];

test('the shipped page holds none of the test hooks, which the test build has', () => {
  const testFolder = process.env.SPRITE_WEB_FOLDER;
  // The program's exports are named in full only in sprite.js.
  for (const name of ['sprite.js']) {
    const shipped = fs.readFileSync(path.join(shippedFolder, name)).toString('latin1');
    const tested = fs.readFileSync(path.join(testFolder, name)).toString('latin1');
    for (const hook of hooks) {
      assert.ok(!shipped.includes(hook), `the shipped ${name} holds ${hook}`);
      assert.ok(tested.includes(hook), `the test build's ${name} lacks ${hook}`);
    }
  }
  const size = (folder) => fs.readdirSync(folder).reduce((sum, f) => sum + fs.statSync(path.join(folder, f)).size, 0);
  console.log(`# shipped page ${size(shippedFolder)} bytes, test build ${size(testFolder)} bytes`);
  assert.ok(size(shippedFolder) < size(testFolder), 'the shipped page is not the smaller');
});

// A page built from older sources than the tree's would pass every test of the old page.
test('both built pages hold the tree\'s own page, notices and data files, byte for byte', () => {
  const root = path.join(path.dirname(new URL(import.meta.url).pathname), '../..');
  const version = fs.readFileSync(path.join(root, 'CMakeLists.txt'), 'utf8')
    .match(/^project\(sprite VERSION (\S+)/m)[1];
  const page = fs.readFileSync(path.join(root, 'web/index.html'), 'utf8')
    .replaceAll('@PROJECT_VERSION@', version);
  const notices = fs.readFileSync(path.join(root, 'web/NOTICES.txt'));
  const assets = fs.readdirSync(path.join(root, 'assets')).sort();
  for (const folder of [shippedFolder, process.env.SPRITE_WEB_FOLDER]) {
    assert.ok(fs.readFileSync(path.join(folder, 'index.html'), 'utf8') === page,
      `${folder}/index.html is not web/index.html of this tree: rebuild the page`);
    assert.ok(fs.readFileSync(path.join(folder, 'NOTICES.txt')).equals(notices),
      `${folder}/NOTICES.txt is not web/NOTICES.txt of this tree`);
    // The data package is the files end to end; sprite.js names each one's place.
    const script = fs.readFileSync(path.join(folder, 'sprite.js'), 'latin1');
    const places = [...script.matchAll(/\{"filename":"\/([^"]+)","start":(\d+),"end":(\d+)\}/g)];
    const data = fs.readFileSync(path.join(folder, 'sprite.data'));
    assert.deepEqual(places.map((m) => m[1]).sort(), assets, `${folder}/sprite.data holds other files`);
    for (const [, name, start, end] of places) {
      assert.ok(data.subarray(Number(start), Number(end)).equals(fs.readFileSync(path.join(root, 'assets', name))),
        `${folder}/sprite.data holds another ${name} than assets/${name}`);
    }
  }
});

// A zip's entries from its central directory, each with its bytes.
function readZip(buffer) {
  const end = buffer.lastIndexOf(Buffer.from([0x50, 0x4b, 0x05, 0x06]));
  const count = buffer.readUInt16LE(end + 10);
  let at = buffer.readUInt32LE(end + 16);
  const entries = [];
  for (let n = 0; n < count; n++) {
    const method = buffer.readUInt16LE(at + 10);
    const time = buffer.readUInt16LE(at + 12), date = buffer.readUInt16LE(at + 14);
    const packedSize = buffer.readUInt32LE(at + 20);
    const nameLength = buffer.readUInt16LE(at + 28), extra = buffer.readUInt16LE(at + 30);
    const comment = buffer.readUInt16LE(at + 32), local = buffer.readUInt32LE(at + 42);
    const name = buffer.toString('utf8', at + 46, at + 46 + nameLength);
    const dataAt = local + 30 + buffer.readUInt16LE(local + 26) + buffer.readUInt16LE(local + 28);
    const packed = buffer.subarray(dataAt, dataAt + packedSize);
    entries.push({
      name,
      when: [1980 + (date >> 9), (date >> 5) & 15, date & 31, time >> 11, (time >> 5) & 63, (time & 31) * 2],
      data: method === 8 ? zlib.inflateRawSync(packed) : packed,
    });
    at += 46 + nameLength + extra + comment;
  }
  return entries;
}

test('the page\'s zip holds the page, sorted, with fixed times, the same bytes each time', () => {
  const zips = fs.readdirSync(path.dirname(shippedFolder)).filter((f) => /^sprite-web-.+\.zip$/.test(f));
  assert.ok(zips.length > 0, `no sprite-web-<version>.zip beside ${shippedFolder}`);
  const script = path.join(path.dirname(new URL(import.meta.url).pathname), '../../scripts/web-zip.py');
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'sprite-zip-'));
  try {
    const made = [1, 2].map((n) => {
      const archive = path.join(work, `${n}.zip`);
      const run = spawnSync('python3', [script, shippedFolder, archive, 'sprite-web-x'],
        { env: { ...process.env, SOURCE_DATE_EPOCH: '1700000000' } });
      assert.equal(run.status, 0, String(run.stderr));
      return fs.readFileSync(archive);
    });
    assert.ok(made[0].equals(made[1]), 'two zips of the same page differ');
    const entries = readZip(made[0]);
    const files = fs.readdirSync(shippedFolder).sort();
    assert.deepEqual(entries.map((e) => e.name), files.map((f) => `sprite-web-x/${f}`));
    for (const e of entries) {
      // 1700000000 is 2023-11-14 22:13:20 UTC.
      assert.deepEqual(e.when, [2023, 11, 14, 22, 13, 20], `${e.name} time`);
      assert.ok(e.data.equals(fs.readFileSync(path.join(shippedFolder, path.basename(e.name)))), `${e.name} bytes`);
    }
    const built = readZip(fs.readFileSync(path.join(path.dirname(shippedFolder), zips[0])));
    assert.deepEqual(built.map((e) => path.basename(e.name)), files, `${zips[0]} holds other files`);
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
});

// `python3 -m http.server` on a folder: no headers of ours, MIME types as Python knows them.
async function plainServer(folder) {
  const server = spawn('python3', ['-u', '-m', 'http.server', '0', '--bind', '127.0.0.1', '--directory', folder],
    { stdio: ['ignore', 'pipe', 'pipe'] });
  const port = await new Promise((resolve, reject) => {
    let said = '';
    server.stdout.on('data', (d) => {
      said += d;
      const m = said.match(/port (\d+)/);
      if (m) resolve(Number(m[1]));
    });
    server.on('exit', (code) => reject(new Error(`http.server ended with ${code}: ${said}`)));
  });
  return { url: `http://127.0.0.1:${port}/`, stop: () => server.kill() };
}

// A plain server of the folder's files that names sprite.wasm's type application/octet-stream.
async function untypedWasmServer(folder) {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.txt': 'text/plain' };
  const server = http.createServer((req, res) => {
    const file = path.join(folder, path.normalize(decodeURIComponent(new URL(req.url, 'http://x').pathname)));
    if (!file.startsWith(folder + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-type': types[path.extname(file)] ?? 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    stop: () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }),
  };
}

test('a plain static server, no extra headers, from a subfolder; wasm served with another type', async (t) => {
  const site = fs.mkdtempSync(path.join(os.tmpdir(), 'sprite-site-'));
  fs.mkdirSync(path.join(site, 'games'));
  fs.symlinkSync(path.resolve(shippedFolder), path.join(site, 'games', 'sprite'));
  const server = await plainServer(site);
  try {
    const pageBase = new URL('games/sprite/', server.url).href;
    const wasm = await fetch(new URL('sprite.wasm', pageBase));
    assert.equal(wasm.status, 200);
    assert.equal(wasm.headers.get('cross-origin-opener-policy'), null);
    assert.equal(wasm.headers.get('cross-origin-embedder-policy'), null);
    const variants = [
      { name: 'as Python serves it', setup: null },
      {
        name: named('with wasm as application/octet-stream', 'response-type'),
        setup: lacks('route') ? null : (page) => page.route('**/sprite.wasm', async (route) => {
          const response = await route.fetch();
          await route.fulfill({ response, headers: { ...response.headers(), 'content-type': 'application/octet-stream' } });
        }),
        site: lacks('route') ? untypedWasmServer : null,
      },
    ];
    for (const v of variants) {
      await t.test(v.name, async (t) => {
        let variantBase = pageBase;
        if (v.site) {
          const other = await v.site(site);
          t.after(other.stop);
          variantBase = new URL('games/sprite/', other.url).href;
        }
        const { context, page, problems } = await openDemo(v.setup, variantBase);
        try {
          await waitState(page, 'ready', 60);
          assert.equal(await page.evaluate(() => crossOriginIsolated), false);
          await page.click('#play-shipped');
          assert.equal(await state(page), 'running');
          // The shipped page counts no frames: its picture is looked at until it has faded in,
          // a step a frame, however few frames a second a loaded machine shows.
          const deadline = Date.now() + 60000;
          let s;
          do s = stats(await shot(page), picture.x0, picture.x1); while (s.mean <= 4 && Date.now() < deadline);
          assert.ok(s.mean > 4, `the picture does not fade in within 60 s: mean grey ${s.mean.toFixed(2)}`);
          assert.deepEqual(problems, [], `errors seen: ${problems.join('; ')}`);
        } finally {
          await context.close();
        }
      });
    }
  } finally {
    server.stop();
    fs.rmSync(site, { recursive: true, force: true });
  }
});

// ---- A visitor's own files -------------------------------------------------------------------

// A folder of the given files: name (a/b for one in a subfolder) -> bytes, or a number for a file of that size with no data.
function makeFolder(files) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'sprite-own-'));
  for (const [name, bytes] of Object.entries(files)) {
    const file = path.join(folder, name);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    if (typeof bytes === 'number') {
      fs.closeSync(fs.openSync(file, 'w'));
      fs.truncateSync(file, bytes);
    } else {
      fs.writeFileSync(file, bytes);
    }
  }
  return folder;
}

// Pure green: while the fade holds every channel below a ceiling, it still shows green alone.
const green = [0, 255, 0];

// Chooses `files` through the page's folder input (or `drop` them), starts the demo on them,
// and gives the page and what the page listed.
async function runOwn(t, { files, drop }) {
  const { context, page, problems } = await openDemo();
  await waitState(page, 'ready', 60);
  const chosenAt = Date.now();
  if (drop) {
    await page.evaluate(async (list) => {
      const transfer = new DataTransfer();
      for (const [name, bytes] of list) transfer.items.add(new File([new Uint8Array(bytes)], name));
      document.dispatchEvent(new DragEvent('dragover', { dataTransfer: transfer, cancelable: true }));
      document.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, cancelable: true }));
    }, Object.entries(drop).map(([name, bytes]) => [name, [...bytes]]));
  } else {
    const folder = makeFolder(files);
    t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
    await page.setInputFiles('#folder', folder);
  }
  await page.waitForSelector('#play-own:not([disabled])', { timeout: 20000 });
  const readMs = Date.now() - chosenAt;
  const chosen = `${await page.locator('#chosen-summary').innerText()}\n${await page.locator('#chosen-list').innerText()}`;
  await page.click('#play-own');
  assert.equal(await state(page), 'running',
    `the click did not start the demo: ${await page.evaluate(() => window.spriteMessage)}`);
  await page.waitForFunction(() => Module._sprite_web_frames() > 0, null, { timeout: 10000 })
    .catch(() => assert.fail('no frame presented within 10 s of the click'));
  const startMs = Date.now() - chosenAt - readMs;
  const report = async () => (await page.locator('#report').isVisible())
    ? (await page.locator('#report-list').innerText()).split('\n').filter(Boolean) : [];
  return { context, page, problems, chosen, readMs, startMs, report };
}

// The median colour of the picture area.
function medianColour(img) {
  const channels = [[], [], []];
  for (let y = 0; y < img.height; y += 4) {
    for (let x = picture.x0; x < picture.x1; x += 4) {
      const p = (y * img.width + x) * img.channels;
      for (let c = 0; c < 3; c++) channels[c].push(img.data[p + c]);
    }
  }
  return channels.map((v) => v.sort((a, b) => a - b)[v.length >> 1]);
}

async function assertTone(page, when) {
  const heard = [];
  for (let n = 0; n < 3; n++) {
    heard.push(await page.evaluate(() => [Module._sprite_web_audio_pitch(44100), Module._sprite_web_audio_level()]));
    await sleep(400);
  }
  console.log(`# ${when}: pitch and level ${heard.map(([p, l]) => `${p.toFixed(1)} Hz ${l.toFixed(0)}`).join(', ')}`);
  for (const [pitch, level] of heard) {
    assert.ok(level > 10, `${when}: silent (level ${level.toFixed(1)})`);
    assert.ok(Math.abs(pitch - tonePitch) < tonePitch * 0.02, `${when}: pitch ${pitch.toFixed(1)} Hz, not the module's ${tonePitch.toFixed(1)} Hz`);
  }
}

test(named('a folder of one\'s own: its background on the screen and its tone in the sound', 'folder-input'), async (t) => {
  const run = await runOwn(t, { files: { 'ti.cng': plainPng(800, 600, green), 'ms.xm': steadyToneXm() } });
  try {
    assert.match(run.chosen, /^ms\.xm$/m);
    assert.match(run.chosen, /^ti\.cng$/m);
    assert.match(run.chosen, /shipped pictures are shown in place of the 24 others/);
    await playedFrames(run.page, 480);
    const colour = medianColour(await shot(run.page));
    console.log(`# own background after 480 frames: median colour ${colour.join(', ')}`);
    assert.ok(colour[1] > colour[0] + 8 && colour[1] > colour[2] + 8, `the background is not the green one: ${colour.join(', ')}`);
    await assertTone(run.page, 'own module');
    assert.deepEqual(await run.report(), [], 'lines about files that loaded');
    assert.deepEqual(run.problems, [], `errors seen: ${run.problems.join('; ')}`);
  } finally {
    await run.context.close();
  }
});

// As on the desktop, only the folder's own files count; its subfolders hold other pictures and
// music of the same names.
test(named('a folder with subfolders: only its own files are used, the others are counted', 'folder-input'), async (t) => {
  const red = [255, 0, 0];
  const run = await runOwn(t, {
    files: {
      'ti.cng': plainPng(800, 600, green),
      'old/ti.cng': plainPng(800, 600, red),
      'old/ms.xm': steadyToneXm(),
      'old/older/tx.cng': plainPng(800, 600, red),
    },
  });
  try {
    const lines = run.chosen.split('\n').filter(Boolean);
    assert.deepEqual(lines.filter((l) => /^\S+\.(cng|xm)$/.test(l)), ['ti.cng'], `the page listed: ${run.chosen}`);
    assert.match(run.chosen, /^3 files in its subfolders are not used\.$/m);
    await playedFrames(run.page, 480);
    const colour = medianColour(await shot(run.page));
    assert.ok(colour[1] > colour[0] + 8 && colour[1] > colour[2] + 8, `the background is not the folder's green one: ${colour.join(', ')}`);
    const heard = [];
    for (let n = 0; n < 3; n++) {
      heard.push(await run.page.evaluate(() => [Module._sprite_web_audio_pitch(44100), Module._sprite_web_audio_level()]));
      await sleep(400);
    }
    assert.ok(heard.every(([, level]) => level > 10), `silent: ${heard.map(([, l]) => l.toFixed(1)).join(', ')}`);
    assert.ok(heard.some(([pitch]) => Math.abs(pitch - tonePitch) > tonePitch * 0.02),
      `the subfolder's steady tone plays: ${heard.map(([p]) => p.toFixed(1)).join(', ')} Hz`);
    assert.deepEqual(run.problems, [], `errors seen: ${run.problems.join('; ')}`);
  } finally {
    await run.context.close();
  }
});

test(named('a folder with one damaged picture: its line on the page, the demo runs with the rest', 'folder-input'), async (t) => {
  const run = await runOwn(t, {
    files: { 'ti.cng': plainPng(800, 600, green), '5.cng': Buffer.from('BM this is no bitmap header') },
  });
  try {
    await sleep(3000);
    const lines = await run.report();
    assert.deepEqual(lines, ['5.cng: left out: damaged picture: a BMP cut short or with a damaged header']);
    const f1 = await run.page.evaluate(() => Module._sprite_web_frames());
    await sleep(1000);
    const f2 = await run.page.evaluate(() => Module._sprite_web_frames());
    assert.ok(f2 - f1 > 5, `${f2 - f1} frames in a second`);
    assert.equal(await state(run.page), 'running');
    const colour = medianColour(await shot(run.page));
    assert.ok(colour[1] > colour[0] + 8 && colour[1] > colour[2] + 8, `the background is not the green one: ${colour.join(', ')}`);
  } finally {
    await run.context.close();
  }
});

test('one dropped module of another name is the music', async (t) => {
  const run = await runOwn(t, { drop: { 'steady tone.bin': steadyToneXm() } });
  try {
    assert.match(run.chosen, /^ms\.xm \(your steady tone\.bin\), the music$/m);
    await playedFrames(run.page, 300);
    await assertTone(run.page, 'dropped module');
  } finally {
    await run.context.close();
  }
});

// What the desktop does with each, on the page: its lines, no long wait, no crash.
const badInput = [
  { name: 'an empty folder', files: {}, chosen: /holds no files: the shipped files play/, report: [] },
  {
    name: '500 files of other names',
    files: Object.fromEntries(Array.from({ length: 500 }, (_, n) => [`note ${n}.txt`, 'x'])),
    chosen: /500 files are not named as files of the demo and are not used/,
    report: [],
  },
  {
    name: 'a 2 GiB picture file',
    files: { 'ti.cng': 2 ** 31 },
    chosen: /^ti\.cng$/m,
    report: ['ti.cng: left out: too large (2048 MiB; a picture file may have at most 1025 MiB)'],
  },
  {
    name: 'a file that is not a picture',
    files: { 'tx.cng': 'These are words, not pixels.\n' },
    chosen: /^tx\.cng$/m,
    report: ['tx.cng: left out: not a BMP, PNG or JPEG picture'],
  },
  {
    name: 'a picture file as the music',
    files: { 'ms.xm': plainPng(8, 8, green) },
    chosen: /^ms\.xm$/m,
    report: ['ms.xm: left out: not a module that can be played, or a damaged one'],
  },
];

for (const c of badInput) {
  test(named(`bad input: ${c.name}`, 'folder-input'), async (t) => {
    const run = await runOwn(t, { files: c.files });
    try {
      console.log(`# ${c.name}: read in ${run.readMs} ms, first frame ${run.startMs} ms after the click`);
      assert.match(run.chosen, c.chosen);
      // The desktop loads its files in well under this; so must the page, without freezing.
      assert.ok(run.readMs < 5000, `reading the files took ${run.readMs} ms`);
      assert.ok(run.startMs < 5000, `the first frame came ${run.startMs} ms after the click`);
      await sleep(1500);
      assert.deepEqual(await run.report(), c.report);
      assert.equal(await state(run.page), 'running');
      assert.deepEqual(run.problems, [], `errors seen: ${run.problems.join('; ')}`);
    } finally {
      await run.context.close();
    }
  });
}

// ---- Choices that follow each other --------------------------------------------------------

async function chooseFolder(t, page, files) {
  const folder = makeFolder(files);
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  await page.setInputFiles('#folder', folder);
}

async function dropFiles(page, files) {
  await page.evaluate(async (list) => {
    const transfer = new DataTransfer();
    for (const [name, bytes] of list) transfer.items.add(new File([new Uint8Array(bytes)], name));
    document.dispatchEvent(new DragEvent('dragover', { dataTransfer: transfer, cancelable: true }));
    document.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, cancelable: true }));
  }, Object.entries(files).map(([name, bytes]) => [name, [...bytes]]));
}

// The test's own slow disk: a read of a file of the size set is held until the test lets it go.
function holdReads(page) {
  return page.addInitScript(() => {
    const read = Blob.prototype.arrayBuffer;
    window.spriteHeld = [];
    window.spriteHoldSize = -1;
    Blob.prototype.arrayBuffer = function () {
      if (this.size !== window.spriteHoldSize) return read.call(this);
      return new Promise((resolve, reject) => {
        window.spriteHeld.push(() => read.call(this).then(resolve, reject));
      });
    };
  });
}

async function startOwn(page) {
  await page.waitForSelector('#play-own:not([disabled])', { timeout: 20000 })
    .catch(async () => assert.fail(`Start stays disabled; the panel says: ${await page.locator('#chosen').innerText()}; ${await page.evaluate(() => window.spriteMessage)}`));
  await page.click('#play-own');
  await page.waitForFunction(() => Module._sprite_web_frames() > 0, null, { timeout: 10000 })
    .catch(async () => assert.fail(`no frame within 10 s of the click: state ${await state(page)}`));
}

async function reportLines(page) {
  return (await page.locator('#report').isVisible())
    ? (await page.locator('#report-list').innerText()).split('\n').filter(Boolean) : [];
}

async function assertGreenAndTone(page, when) {
  await playedFrames(page, 360);
  const colour = medianColour(await shot(page));
  assert.ok(colour[1] > colour[0] + 8 && colour[1] > colour[2] + 8, `${when}: the background is not the green one: ${colour.join(', ')}`);
  await assertTone(page, when);
}

const own = { 'ti.cng': plainPng(800, 600, green), 'ms.xm': steadyToneXm() };
// A first choice whose music is no module: if anything of it stayed, the program would say so.
const wrongMusic = plainPng(8, 8, [0, 0, 255]);

const sequences = [
  {
    name: 'a 2 GiB ms.xm, Back, then a folder of one\'s own: the own folder plays',
    run: async (t, page) => {
      await chooseFolder(t, page, { 'ms.xm': 2 ** 31 });
      await page.waitForSelector('#play-own:not([disabled])', { timeout: 20000 });
      await page.click('#choose-again');
      await chooseFolder(t, page, own);
      await startOwn(page);
      await assertGreenAndTone(page, 'the second folder');
    },
  },
  {
    name: 'a 2 GiB ms.xm, Back, then the shipped demo: the shipped music plays',
    run: async (t, page) => {
      await chooseFolder(t, page, { 'ms.xm': 2 ** 31 });
      await page.waitForSelector('#play-own:not([disabled])', { timeout: 20000 });
      await page.click('#choose-again');
      await page.click('#play-shipped');
      await playedFrames(page, 180);
      const level = await page.evaluate(() => Module._sprite_web_audio_level());
      assert.ok(level > 10, `the shipped demo is silent (level ${level.toFixed(1)})`);
    },
  },
  {
    name: 'a folder still being read that holds a file over its limit, then a folder of the same names: the second plays',
    setup: holdReads,
    run: async (t, page) => {
      await page.evaluate((size) => { window.spriteHoldSize = size; }, wrongMusic.length);
      // Its ms.xm is read first and held; its ti.cng, over its limit, would come after it.
      await chooseFolder(t, page, { 'ms.xm': wrongMusic, 'ti.cng': 2 ** 31 });
      await page.waitForFunction(() => window.spriteHeld.length === 1, null, { timeout: 10000 })
        .catch(() => assert.fail('the first folder\'s read never began'));
      await chooseFolder(t, page, own);
      await page.waitForSelector('#play-own:not([disabled])', { timeout: 20000 });
      await page.evaluate(() => Promise.all(window.spriteHeld.map((go) => go())));
      await page.evaluate(() => new Promise((done) => setTimeout(done, 0)));
      await startOwn(page);
      await assertGreenAndTone(page, 'the second folder');
      assert.deepEqual(await reportLines(page), [], 'a file of the first folder stayed');
    },
  },
  ...[['folder', chooseFolder], ['drop', (t, page, files) => dropFiles(page, files)]].map(([how, choose]) => ({
    name: `a ${how} while the first folder is still being read: the ${how} plays`,
    setup: holdReads,
    run: async (t, page) => {
      await page.evaluate((size) => { window.spriteHoldSize = size; }, wrongMusic.length);
      await chooseFolder(t, page, { 'ms.xm': wrongMusic });
      await page.waitForFunction(() => window.spriteHeld.length === 1, null, { timeout: 10000 })
        .catch(() => assert.fail('the first folder\'s read never began'));
      await choose(t, page, own);
      await page.waitForSelector('#play-own:not([disabled])', { timeout: 20000 });
      const listed = await page.locator('#chosen').innerText();
      // The first read ends only now, after the second choice is in place.
      await page.evaluate(() => Promise.all(window.spriteHeld.map((go) => go())));
      await page.evaluate(() => new Promise((done) => setTimeout(done, 0)));
      assert.equal(await page.locator('#chosen').innerText(), listed, 'the first choice changed the list');
      await startOwn(page);
      await assertGreenAndTone(page, `the ${how}`);
    },
  })),
];

for (const q of sequences) {
  test(named(`choices: ${q.name}; nothing of the earlier one stays`, 'folder-input', ...(q.setup ? ['init-script'] : [])), async (t) => {
    const { context, page, problems } = await openDemo(q.setup);
    try {
      await waitState(page, 'ready', 60);
      await q.run(t, page);
      assert.deepEqual(await reportLines(page), [], 'lines about files of an earlier choice');
      assert.equal(await state(page), 'running');
      assert.deepEqual(problems, [], `errors seen: ${problems.join('; ')}`);
    } finally {
      await context.close();
    }
  });
}

// ---- Memory ------------------------------------------------------------------------------------

const MiB = 2 ** 20;

// Over the limits they are refused by size; under them, files whose first bytes are no picture's
// are refused by those bytes, as the loader would, and never read.
test(named('a folder of large files that cannot be used: the browser\'s memory stays near the shipped demo\'s', 'folder-input'), async (t) => {
  const measure = async (choose) => {
    const before = browserMemory(browser).pids;
    const { context, page, problems } = await openDemo();
    try {
      await waitState(page, 'ready', 60);
      await choose(page);
      await page.waitForFunction(() => Module._sprite_web_frames() > 0, null, { timeout: 20000 });
      await sleep(3000);
      return { bytes: browserMemory(browser).bytes, report: (await reportLines(page)).sort(), problems };
    } finally {
      await closeAndWait(browser, context, before);
    }
  };
  const shipped = await measure((page) => page.click('#play-shipped'));
  const files = {
    'ms.xm': 1000 * MiB, 'ti.cng': 1100 * MiB, 'tx.cng': 1100 * MiB, '0.cng': 1100 * MiB,
    '1.cng': 1000 * MiB, '2.cng': 1000 * MiB, '3.cng': 1000 * MiB,
  };
  const big = await measure(async (page) => {
    await chooseFolder(t, page, files);
    await startOwn(page);
  });
  console.log(`# browser memory: shipped demo ${(shipped.bytes / MiB).toFixed(0)} MiB, ` +
    `with ${Object.keys(files).length} large files ${(big.bytes / MiB).toFixed(0)} MiB`);
  assert.deepEqual(big.report, [
    '0.cng: left out: too large (1100 MiB; a picture file may have at most 1025 MiB)',
    '1.cng: left out: not a BMP, PNG or JPEG picture',
    '2.cng: left out: not a BMP, PNG or JPEG picture',
    '3.cng: left out: not a BMP, PNG or JPEG picture',
    'ms.xm: left out: too large for a module',
    'ti.cng: left out: too large (1100 MiB; a picture file may have at most 1025 MiB)',
    'tx.cng: left out: too large (1100 MiB; a picture file may have at most 1025 MiB)',
  ]);
  assert.ok(big.bytes - shipped.bytes < 300 * MiB,
    `${((big.bytes - shipped.bytes) / MiB).toFixed(0)} MiB more than the shipped demo`);
  assert.deepEqual(big.problems, [], `errors seen: ${big.problems.join('; ')}`);
});

// ---- What a visitor expects --------------------------------------------------------------------

test(named('one module of any name among other files is the music', 'folder-input'), async (t) => {
  const run = await runOwn(t, {
    files: { 'ti.cng': plainPng(800, 600, green), 'tune.bin': steadyToneXm(), 'notes.txt': 'words\n' },
  });
  try {
    assert.match(run.chosen, /^The music: your tune\.bin, as ms\.xm\.$/m);
    assert.match(run.chosen, /^ms\.xm \(your tune\.bin\), the music$/m);
    assert.match(run.chosen, /^notes\.txt is not named as a file of the demo and is not used\.$/m);
    await assertGreenAndTone(run.page, 'the module of another name');
    assert.deepEqual(await run.report(), []);
  } finally {
    await run.context.close();
  }
});

// Whether the element that holds `text` is seen: in the window, and not scrolled out of its list.
async function seen(page, text) {
  const line = page.locator('#chosen').getByText(text);
  assert.equal(await line.count(), 1, `no one line says ${text}: ${await page.locator('#chosen').innerText()}`);
  return line.evaluate((e) => {
    const r = e.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + Math.min(r.width / 2, 20), r.top + r.height / 2);
    return r.bottom <= innerHeight && hit !== null && e.contains(hit);
  });
}

test(named('what plays in place of the files not brought is in sight and named', 'folder-input'), async (t) => {
  const { context, page, problems } = await openDemo();
  try {
    await waitState(page, 'ready', 60);
    const pictures = ['ti.cng', 'tx.cng', ...Array.from({ length: 23 }, (_, n) => `${n}.cng`)];
    const cases = [
      { files: pictures, line: /^The shipped music, ms\.xm, plays\.$/ },
      { files: ['ms.xm', ...pictures.filter((n) => n !== '7.cng')], line: /^The shipped 7\.cng is shown in place of the other picture\.$/ },
      // Neither of two modules is the one meant: the page asks to name it.
      { files: ['a.xm', 'b.bin', ...pictures], line: /^The shipped music, ms\.xm, plays: 2 of your files are modules \(a\.xm, b\.bin\); name the one to play ms\.xm\.$/ },
    ];
    for (const c of cases) {
      const bytes = (n) => (/\.(xm|bin)$/.test(n) ? steadyToneXm() : plainPng(8, 8, green));
      await chooseFolder(t, page, Object.fromEntries(c.files.map((n) => [n, bytes(n)])));
      await page.waitForSelector('#play-own:not([disabled])', { timeout: 20000 });
      assert.ok(await seen(page, c.line), `${c.line} is out of sight`);
      await page.click('#choose-again');
    }
    assert.deepEqual(problems, [], `errors seen: ${problems.join('; ')}`);
  } finally {
    await context.close();
  }
});

test('opened as a file, the page says to serve it, and how', async () => {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  try {
    await page.goto(`file://${path.resolve(shippedFolder)}/index.html`);
    await waitState(page, 'error', 10);
    assert.equal(await page.locator('#message-title').innerText(), 'Open the page from a web server');
    const text = await page.locator('#message-text').innerText();
    assert.match(text, /scripts\/web-serve\.sh/);
    assert.match(text, /python3 -m http\.server/);
    assert.ok(await page.locator('#message').isVisible());
  } finally {
    await context.close();
  }
});

test('without Escape at hand: a bar to stop the demo or go back to full screen', async (t) => {
  const fullscreen = (page) => page.evaluate(() => document.fullscreenElement !== null);
  await t.test('full screen left by the browser, not by Escape', async () => {
    const { context, page, problems } = await openDemo();
    try {
      await waitState(page, 'ready', 60);
      await countFullscreenChanges(page);
      // The bar as each change of it may be drawn: once the task that changed it has run.
      await page.evaluate(() => {
        const controls = document.getElementById('controls');
        window.spriteBarShown = [];
        new MutationObserver(() => {
          if (!controls.hidden) spriteBarShown.push(document.fullscreenElement !== null ? 'in full screen' : 'out of it');
        }).observe(controls, { attributes: true, attributeFilter: ['hidden'] });
      });
      await page.click('#play-shipped');
      await waitFullscreen(page, true, 1);
      assert.ok(!(await page.locator('#controls').isVisible()), 'the bar covers the full-screen picture');
      assert.deepEqual(await page.evaluate(() => spriteBarShown), [], 'the bar showed on the way to full screen');
      await page.evaluate(() => document.exitFullscreen());
      await waitFullscreen(page, false, 2);
      assert.ok(await page.locator('#controls').isVisible(), 'no bar out of full screen');
      await page.click('#control-fullscreen');
      await waitFullscreen(page, true, 3);
      assert.ok(!(await page.locator('#controls').isVisible()), 'the bar stays in full screen');
      await page.evaluate(() => document.exitFullscreen());
      await waitFullscreen(page, false, 4);
      await page.click('#control-stop');
      await waitState(page, 'ended', 5);
      assert.equal(await fullscreen(page), false);
      assert.ok(!(await page.locator('#controls').isVisible()), 'the bar stays after the end');
      assert.deepEqual(problems, [], `errors seen: ${problems.join('; ')}`);
    } finally {
      await context.close();
    }
  });
  await t.test(named('a touch screen in full screen: a tap brings the bar', 'touch'), async () => {
    const { context, page, problems } = await openDemo(null, base, '', { hasTouch: true });
    try {
      await waitState(page, 'ready', 60);
      await countFullscreenChanges(page);
      await page.tap('#play-shipped');
      await waitFullscreen(page, true, 1);
      await page.tap('#canvas');
      await page.waitForSelector('#controls', { state: 'visible', timeout: 5000 });
      await page.tap('#control-stop');
      await waitState(page, 'ended', 5);
      assert.deepEqual(problems, [], `errors seen: ${problems.join('; ')}`);
    } finally {
      await context.close();
    }
  });
});
