// The page on small screens and phones: at each size every part of the start screen, the list
// of a visitor's files and the end screen can be reached and read, the list is in the order
// people count in, the files left out never cover the running picture, and on a touch screen a
// tap brings the bar that stops the demo. Chromium's mobile emulation stands in for a phone; in
// an engine without it, a window of the phone's size does. Only plain steps (evaluate, click,
// tap, set files) drive the page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import zlib from 'node:zlib';
import { engine, lacks, launchBrowser, named } from './engines.mjs';
import { decodePng } from './png.mjs';
import { plainPng, steadyToneXm } from './fixtures.mjs';

const base = process.env.SPRITE_WEB_URL;
const shippedFolder = process.env.SPRITE_WEB_SHIPPED;
if (!base || !shippedFolder) throw new Error('SPRITE_WEB_URL or SPRITE_WEB_SHIPPED is not set; use run.sh');

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

const green = [0, 255, 0];
const numbered = Array.from({ length: 23 }, (_, n) => `${n}.cng`);
// Every name of the demo, one damaged picture among them, and a file of another name.
const files = {
  'ti.cng': plainPng(800, 600, green),
  'tx.cng': plainPng(8, 8, green),
  ...Object.fromEntries(numbered.map((name) => [name, plainPng(8, 8, green)])),
  '5.cng': Buffer.from('BM this is no bitmap header'),
  'ms.xm': steadyToneXm(),
  'notes.txt': Buffer.from('not a file of the demo'),
};
const listed = [...numbered, 'ms.xm', 'ti.cng', 'tx.cng',
  'notes.txt is not named as a file of the demo and is not used.'];
const leftOut = '5.cng: left out: damaged picture: a BMP cut short or with a damaged header';

function makeFolder() {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'sprite-screens-'));
  for (const [name, bytes] of Object.entries(files)) fs.writeFileSync(path.join(folder, name), bytes);
  return folder;
}

// The elements of `selector` that show text or take input, each with what keeps it from being
// read: out of the window (after scrolling it into view), covered by another element, wider
// than the window, or in a type too small to read.
function unreachable(page, selector) {
  return page.evaluate((sel) => {
    const root = document.querySelector(sel);
    const shown = (e) => e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden';
    const holders = [root, ...root.querySelectorAll('*')].filter((e) => shown(e) &&
      (e.matches('button, a, input, label') ||
       [...e.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim())));
    const faults = [];
    for (const e of holders) {
      e.scrollIntoView({ block: 'nearest', inline: 'nearest' });
      const name = `${e.tagName.toLowerCase()}${e.id ? `#${e.id}` : ''} "${(e.textContent || e.value || '').trim().slice(0, 40)}"`;
      // Each line of its own text, or the whole of a control, from end to end.
      const rects = e.matches('button, input') ? [...e.getClientRects()]
        : [...e.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim())
          .flatMap((n) => { const range = document.createRange(); range.selectNodeContents(n); return [...range.getClientRects()]; })
          .concat(e.matches('a, label') ? [...e.getClientRects()] : []);
      const fault = rects.map((r) => {
        if (r.width === 0 || r.height === 0) return null;
        if (r.top < -0.5 || r.left < -0.5 || r.bottom > innerHeight + 0.5 || r.right > innerWidth + 0.5) {
          return `${name} at ${Math.round(r.left)},${Math.round(r.top)}-${Math.round(r.right)},${Math.round(r.bottom)} is outside the ${innerWidth}x${innerHeight} window`;
        }
        for (const x of [r.left + Math.min(2, r.width / 2), r.left + r.width / 2, r.right - Math.min(2, r.width / 2)]) {
          const y = r.top + r.height / 2;
          const hit = document.elementFromPoint(x, y);
          if (!hit || !(e.contains(hit) || (e.tagName === 'LABEL' && e.control === hit) || hit.contains(e))) {
            return `${name} is covered by ${hit ? `${hit.tagName.toLowerCase()}#${hit.id}` : 'nothing'} at ${Math.round(x)},${Math.round(y)}`;
          }
        }
        return null;
      }).find(Boolean);
      if (fault) faults.push(fault);
      const size = parseFloat(getComputedStyle(e).fontSize);
      if (size < 12) faults.push(`${name} is in ${size}px type`);
    }
    const d = document.documentElement;
    if (d.scrollWidth > innerWidth || d.scrollHeight > innerHeight) faults.push('the page itself scrolls');
    return { faults, count: holders.length };
  }, selector);
}

async function assertReachable(page, selector, when) {
  const { faults, count } = await unreachable(page, selector);
  assert.ok(count > 0, `${when}: nothing to read in ${selector}`);
  assert.deepEqual(faults, [], `${when}: ${faults.join('; ')}`);
}

// The 4:3 picture as the program fits it to the window, and where the files left out are.
async function pictureAndPanel(page) {
  return page.evaluate(() => {
    const w = document.documentElement.clientWidth;
    const h = document.documentElement.clientHeight;
    const width = Math.min(w, Math.floor((h * 800) / 600));
    const height = Math.min(h, Math.floor((w * 600) / 800));
    const picture = { left: (w - width) / 2, top: (h - height) / 2, right: (w + width) / 2, bottom: (h + height) / 2 };
    const c = Module.canvas.getBoundingClientRect();
    const report = document.getElementById('report');
    const r = report.getClientRects().length > 0 ? report.getBoundingClientRect() : null;
    return {
      picture, window: [w, h],
      canvas: { left: c.left, top: c.top, right: c.right, bottom: c.bottom },
      panel: r && { left: r.left, top: r.top, right: r.right, bottom: r.bottom },
      lines: [...document.querySelectorAll('#report-list li')].map((li) => li.textContent),
    };
  });
}

const overlaps = (a, b) => a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;

// Screenshots until the middle of the picture is the fixture's green. The fade lifts it a little
// each frame the program draws, so the wait is counted in frames, however slowly the machine
// draws them: by `frames` the ceiling is far above the green looked for.
async function waitForGreen(page, frames) {
  let last = { frames: -1, at: Date.now() };
  for (;;) {
    // Drawn before the screenshot, so the screenshot shows at least this many.
    const drawn = await page.evaluate(() => Module._sprite_web_frames());
    const img = decodePng(await page.screenshot({ type: 'png' }));
    const at = ((img.height >> 1) * img.width + (img.width >> 1)) * img.channels;
    const [r, g, b] = img.data.subarray(at, at + 3);
    if (g > 60 && g > r + 30 && g > b + 30) return img;
    if (drawn >= frames) assert.fail(`the picture's middle is not green after ${drawn} frames: ${r}, ${g}, ${b}`);
    if (drawn > last.frames) last = { frames: drawn, at: Date.now() };
    else if (Date.now() - last.at > 30000) assert.fail(`the program drew no frame in 30 s, after ${drawn}`);
  }
}

// The brightest pixel of the screenshot `img` (of a window `w` CSS pixels wide) in a box given
// in CSS pixels, a few pixels in from its edges, where scaling may blend picture and bar.
function brightest(img, w, box) {
  const s = img.width / w;
  let max = 0;
  for (let y = Math.ceil((box.top + 4) * s); y < Math.floor((box.bottom - 4) * s); y += 2) {
    for (let x = Math.ceil((box.left + 4) * s); x < Math.floor((box.right - 4) * s); x += 2) {
      const p = (y * img.width + x) * img.channels;
      max = Math.max(max, img.data[p], img.data[p + 1], img.data[p + 2]);
    }
  }
  return max;
}

const sizes = [
  { name: 'a laptop, 1366x768', viewport: { width: 1366, height: 768 } },
  { name: 'a 4:3 screen, 1024x768, no bar for the files left out', viewport: { width: 1024, height: 768 } },
  { name: 'a phone upright, 390x844, touch', viewport: { width: 390, height: 844 }, phone: true },
  { name: 'a phone on its side, 844x390, touch, scaled by the browser', viewport: { width: 844, height: 390 }, phone: true, query: '?scale=browser' },
];

// Firefox's full screen is its headless screen: there each size gets a browser of its own whose
// screen is that size, as a phone's full screen is the phone's.
async function browserFor(size) {
  if (engine !== 'firefox') return { sized: browser, close: async () => {} };
  const screen = process.env.SPRITE_WEB_SCREEN;
  process.env.SPRITE_WEB_SCREEN = `${size.viewport.width}x${size.viewport.height}`;
  try {
    const sized = await launchBrowser();
    return { sized, close: () => sized.close() };
  } finally {
    if (screen === undefined) delete process.env.SPRITE_WEB_SCREEN;
    else process.env.SPRITE_WEB_SCREEN = screen;
  }
}

for (const size of sizes) {
  // Firefox's window, and so its full screen, is no narrower than this.
  const narrow = size.viewport.width < 500;
  test(named(`screens: ${size.name}`, 'folder-input', ...(size.phone ? ['mobile', 'touch'] : []),
    ...(narrow ? ['narrow-full-screen'] : []), 'size-after-full-screen'), async (t) => {
    const { sized, close } = await browserFor(size);
    t.after(close);
    const context = await sized.newContext({
      viewport: size.viewport,
      ...(size.phone ? { isMobile: true, hasTouch: true, deviceScaleFactor: 2 } : {}),
    });
    const page = await context.newPage();
    const problems = [];
    page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
    const folder = makeFolder();
    t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
    const press = (selector) => (size.phone ? page.tap(selector) : page.click(selector));
    try {
      await page.goto(new URL(`index.html${size.query ?? ''}`, base).href);
      await page.waitForFunction(() => window.spriteState === 'ready', null, { timeout: 60000 });
      await assertReachable(page, '#start', 'the start screen');

      await page.setInputFiles('#folder', folder);
      await page.waitForSelector('#play-own:not([disabled])', { timeout: 20000 });
      const list = await page.evaluate(() => [...document.querySelectorAll('#chosen-list li')].map((li) => li.textContent));
      assert.deepEqual(list, listed, 'the list of files is not in counting order');
      await assertReachable(page, '#chosen', 'the list of files');
      // Its heading, with the list scrolled back to the top, is not cut off.
      const heading = await page.evaluate(() => {
        document.getElementById('chosen').scrollTop = 0;
        return document.getElementById('chosen-title').getBoundingClientRect().top;
      });
      assert.ok(heading >= 0, `the heading starts at ${heading}px, above the window`);

      await press('#play-own');
      await page.waitForFunction(() => window.spriteState === 'running' && Module._sprite_web_frames() > 0,
        null, { timeout: 20000 });
      await page.waitForFunction((line) => [...document.querySelectorAll('#report-list li')]
        .some((li) => li.textContent === line), leftOut, { timeout: 20000 })
        .catch(() => assert.fail(`no line for the damaged picture: ${leftOut}`));
      const seen = await pictureAndPanel(page);
      const [w, h] = seen.window;
      const running = [narrow && lacks('narrow-full-screen') ? 500 : size.viewport.width, size.viewport.height];
      assert.deepEqual(seen.window, running, 'the running demo is not at the size under test');
      assert.deepEqual(seen.lines, [leftOut]);
      // The canvas holds the whole picture: the page's, or the picture's own where the browser scales.
      for (const side of ['left', 'top']) assert.ok(seen.canvas[side] <= seen.picture[side] + 1, `the canvas starts after the picture: ${JSON.stringify(seen)}`);
      for (const side of ['right', 'bottom']) assert.ok(seen.canvas[side] >= seen.picture[side] - 1, `the canvas ends before the picture: ${JSON.stringify(seen)}`);
      const bar = Math.max(seen.picture.left, seen.picture.top);
      if (bar >= 120) {
        assert.ok(seen.panel, `the files left out are not shown beside the picture, in a bar of ${bar}px`);
        assert.ok(!overlaps(seen.panel, seen.picture), `the files left out cover the picture: ${JSON.stringify(seen)}`);
        assert.ok(seen.panel.left >= 0 && seen.panel.top >= 0 && seen.panel.right <= w + 0.5 && seen.panel.bottom <= h + 0.5,
          `the files left out reach out of the window: ${JSON.stringify(seen.panel)}`);
      } else {
        assert.equal(seen.panel, null, `the files left out are shown over the picture: ${JSON.stringify(seen)}`);
      }
      // The demo fills the window, its bars black around the green.
      const img = await waitForGreen(page, 1500);
      const bars = seen.picture.left > seen.picture.top
        ? [{ left: 0, top: 0, right: seen.picture.left, bottom: h }, { left: seen.picture.right, top: 0, right: w, bottom: h }]
        : [{ left: 0, top: 0, right: w, bottom: seen.picture.top }, { left: 0, top: seen.picture.bottom, right: w, bottom: h }];
      for (const box of bars) {
        // The panel of the files left out may sit in a bar; the rest of the bar is black.
        const clear = seen.panel && overlaps(seen.panel, box) ? { ...box, bottom: seen.panel.top } : box;
        if (clear.bottom - clear.top > 10 && clear.right - clear.left > 10) {
          assert.ok(brightest(img, w, clear) <= 8, `the bar ${JSON.stringify(clear)} is not black`);
        }
      }

      // No Escape on a touch screen: a tap (a click on the others) brings the bar, whose
      // buttons are in the window.
      assert.deepEqual(await page.evaluate(() => [document.fullscreenElement !== null, !document.getElementById('controls').hidden]),
        [true, false], 'the demo is not in full screen, or its bar is shown before a tap');
      await press('#canvas');
      await page.waitForSelector('#controls', { state: 'visible', timeout: 5000 });
      await assertReachable(page, '#controls', 'the bar of the running demo');
      await press('#control-stop');
      await page.waitForFunction(() => window.spriteState === 'ended', null, { timeout: 10000 });
      // The page has left full screen: the window keeps the size under test, or, where the
      // browser's own bar comes back, it is looked at once it has the size the browser gives it.
      const resized = lacks('size-after-full-screen');
      const ended = await page.waitForFunction(([w, h, resized]) => ((innerWidth !== w || innerHeight !== h) === resized) &&
        [innerWidth, innerHeight], [size.viewport.width, size.viewport.height, resized], { timeout: 10000 })
        .catch(() => assert.fail(resized ? 'the window kept its size on leaving full screen' : 'the end screen is not at the size under test'));
      if (resized) t.diagnostic(`the end screen at ${ended.join('x')}`);
      await assertReachable(page, '#end', 'the end screen');
      assert.ok(await page.locator('#report').isVisible(), 'the files left out are not shown after the run');
      await assertReachable(page, '#report', 'the files left out after the run');
      assert.deepEqual(problems, [], `errors seen: ${problems.join('; ')}`);
    } finally {
      await context.close();
    }
  });
}

// The shipped page from a server of the test's own that holds the program's WebAssembly back
// until the test lets it go, as a slow link would; it counts what it was asked for.
async function slowServer(folder) {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm', '.txt': 'text/plain' };
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  const asked = [];
  const server = http.createServer(async (req, res) => {
    const name = decodeURIComponent(new URL(req.url, 'http://x').pathname).replace(/^\/+/, '');
    asked.push(name);
    const file = path.join(folder, name);
    if (name.includes('..') || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    if (name === 'sprite.wasm') await held;
    res.writeHead(200, { 'content-type': types[path.extname(name)] ?? 'application/octet-stream' });
    res.end(fs.readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  let asking;
  const askedFor = (page, name) => new Promise((resolve, reject) => {
    if (asked.includes(name)) resolve();
    asking = { name, resolve };
    setTimeout(() => reject(new Error(`the page did not ask for ${name} in 60 s: ${asked.join(' ')}`)), 60000).unref();
  });
  server.on('request', (req) => {
    if (asking && req.url.endsWith(`/${asking.name}`)) asking.resolve();
  });
  return { url: `http://127.0.0.1:${server.address().port}/`, release, askedFor, stop: () => server.close() };
}

// What the start screen shows of itself, and which of its controls work.
function startScreen(page) {
  return page.evaluate(() => {
    const box = (id) => {
      const e = document.getElementById(id);
      const r = e.getBoundingClientRect();
      return { shown: e.getClientRects().length > 0 && getComputedStyle(e).visibility !== 'hidden', disabled: !!e.disabled, at: [r.left, r.top, r.width, r.height] };
    };
    const heading = document.querySelector('#start h1');
    return {
      state: window.spriteState,
      heading: heading.getClientRects().length > 0 ? heading.textContent : null,
      play: box('play-shipped'), record: box('share-record-shipped'), folder: box('folder'),
      loading: box('loading'), link: box('share-link'), focused: document.activeElement?.id ?? '',
    };
  });
}

test(named('before the program has arrived: the start screen is there to read, and what needs the program waits for it', 'mobile'), async (t) => {
  const slow = await slowServer(shippedFolder);
  t.after(() => slow.stop());
  const context = await browser.newContext({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true });
  t.after(() => context.close());
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  await page.goto(new URL('index.html', slow.url).href);
  // Held once the page has asked for the program: it is loading, and shows its start screen.
  await slow.askedFor(page, 'sprite.wasm');
  const before = await startScreen(page);
  assert.equal(before.state, 'loading');
  assert.equal(before.heading, 'Sprite', 'the start screen is not shown while the program loads');
  for (const control of ['play', 'record', 'folder']) {
    assert.ok(before[control].shown && before[control].disabled, `${control}: ${JSON.stringify(before[control])}`);
  }
  assert.ok(before.loading.shown, 'no line says the demo is loading');
  await assertReachable(page, '#start', 'the start screen while the program loads');
  // A drop meanwhile is refused without the browser opening the file in the page's place.
  const dropped = await page.evaluate(() => {
    const transfer = new DataTransfer();
    transfer.items.add(new File(['x'], 'ms.xm'));
    const over = new DragEvent('dragover', { dataTransfer: transfer, cancelable: true });
    const drop = new DragEvent('drop', { dataTransfer: transfer, cancelable: true });
    document.dispatchEvent(over);
    document.dispatchEvent(drop);
    return [over.defaultPrevented, drop.defaultPrevented];
  });
  assert.deepEqual(dropped, [true, true], 'a drop while the program loads would open the file in the page\'s place');

  slow.release();
  await page.waitForFunction(() => window.spriteState === 'ready', null, { timeout: 60000 });
  const after = await startScreen(page);
  for (const control of ['play', 'record', 'folder']) {
    assert.ok(after[control].shown && !after[control].disabled, `${control} once loaded: ${JSON.stringify(after[control])}`);
  }
  assert.equal(after.focused, 'play-shipped', 'the shipped demo is not one key press away');
  assert.equal(after.loading.shown, false, 'the loading line stays');
  assert.equal(await page.locator('#chosen').isVisible(), false, 'the drop during the load was taken');
  // Nothing moved when the program arrived.
  assert.deepEqual(after.play.at, before.play.at, 'the play button moved');
  assert.deepEqual(after.folder.at, before.folder.at, 'the folder chooser moved');
  assert.deepEqual(problems, [], `errors seen: ${problems.join('; ')}`);
});

test(named('before the program has arrived, a link to a demo shows only that it loads, then the start screen with its line', 'mobile'), async (t) => {
  const slow = await slowServer(shippedFolder);
  t.after(() => slow.stop());
  const context = await browser.newContext({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true });
  t.after(() => context.close());
  const page = await context.newPage();
  await page.goto(new URL('index.html?demo=no-such-demo.zip', slow.url).href);
  await slow.askedFor(page, 'sprite.wasm');
  const before = await startScreen(page);
  assert.equal(before.heading, null, 'the start screen shows the shipped demo before the linked one');
  assert.ok(before.loading.shown, 'no line says the demo is loading');
  slow.release();
  await page.waitForFunction(() => window.spriteState === 'ready', null, { timeout: 60000 });
  await page.waitForFunction(() => /could not be read/.test(document.getElementById('share-link').textContent),
    null, { timeout: 20000 });
  const after = await startScreen(page);
  assert.equal(after.heading, 'Sprite', 'no start screen once the link could not be read');
  assert.ok(after.link.shown, 'the line about the link is not shown');
  assert.match(await page.locator('#share-link').innerText(), /no-such-demo\.zip could not be read/);
});

// scripts/web-serve.sh --gzip, as a host that compresses: the page's files smaller, the same
// bytes once inflated, and sent as they are to a client that does not take gzip.
test('a page that arrives fast: the server compresses the page\'s files when asked to', async (t) => {
  const server = spawn(fileURLToPath(new URL('../../scripts/web-serve.sh', import.meta.url)),
    ['--quiet', '--gzip', shippedFolder, '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  t.after(() => server.kill());
  const url = await new Promise((resolve, reject) => {
    let said = '';
    server.stdout.on('data', (d) => {
      said += d;
      const m = said.match(/ at (http:\/\/\S+)/);
      if (m) resolve(m[1]);
    });
    server.on('exit', (code) => reject(new Error(`web-serve.sh ended with ${code}: ${said}`)));
  });
  const get = (name, encoding) => new Promise((resolve, reject) => {
    http.get(new URL(name, url), { headers: encoding ? { 'accept-encoding': encoding } : {} }, (res) => {
      const parts = [];
      res.on('data', (d) => parts.push(d));
      res.on('end', () => resolve({ headers: res.headers, body: Buffer.concat(parts) }));
    }).on('error', reject);
  });
  for (const name of ['sprite.wasm', 'sprite.js', 'sprite.data', 'index.html', 'main.js']) {
    const bytes = fs.readFileSync(path.join(shippedFolder, name));
    const packed = await get(name, 'br;q=1.0, gzip;q=0.8');
    assert.equal(packed.headers['content-encoding'], 'gzip', name);
    assert.ok(packed.body.length < bytes.length * 0.8, `${name}: ${packed.body.length} of ${bytes.length} bytes`);
    assert.ok(zlib.gunzipSync(packed.body).equals(bytes), `${name} is not itself once inflated`);
    for (const encoding of [null, 'gzip;q=0', 'br']) {
      const plain = await get(name, encoding);
      assert.equal(plain.headers['content-encoding'], undefined, `${name} for ${encoding}`);
      assert.ok(plain.body.equals(bytes), `${name} for ${encoding}`);
    }
  }
  assert.equal((await get('sprite.wasm', 'gzip')).headers['content-type'], 'application/wasm');
});
