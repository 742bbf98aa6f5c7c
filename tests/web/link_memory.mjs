// The browser's memory (the resident sets of all its processes, summed) while the page opens a
// demo from a hostile host of this script's own, and the lines it shows: run by
// scripts/web-link-memory.sh. Each case is ended once the browser holds more than the ceiling,
// so that a page that cannot bound its memory does not take the machine's.
import http from 'node:http';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import { setTimeout as sleep } from 'node:timers/promises';
import { launchBrowser } from './browser.mjs';

const fflate = createRequire(import.meta.url)('../../web/node_modules/fflate');
const base = process.env.SPRITE_WEB_URL;
const MiB = 2 ** 20;
const ceiling = Number(process.env.SPRITE_MEMORY_CEILING_MIB || 4096) * MiB;
const names = ['ms.xm', 'ti.cng', 'tx.cng', ...Array.from({ length: 23 }, (_, n) => `${n}.cng`)];

function endless(res, first) {
  res.writeHead(200, { 'Access-Control-Allow-Origin': '*' });
  const zeros = Buffer.alloc(64 << 10);
  if (first) res.write(first);
  const more = () => { while (!res.destroyed && res.write(zeros)) { /* until full */ } };
  res.on('drain', more);
  more();
}

// `size` bytes of "BM" and zeros: a damaged picture, sent with its length.
function damagedBmp(res, size) {
  res.writeHead(200, { 'Access-Control-Allow-Origin': '*', 'Content-Length': size });
  const head = Buffer.alloc(1 << 20);
  head.write('BM');
  const zeros = Buffer.alloc(1 << 20);
  let left = size;
  const more = () => {
    while (left > 0 && !res.destroyed) {
      const part = (left === size ? head : zeros).subarray(0, Math.min(left, 1 << 20));
      left -= part.length;
      if (!res.write(part)) return;
    }
    if (left <= 0) res.end();
  };
  res.on('drain', more);
  more();
}

let bomb;
function bombZip() {
  const zeros = new Uint8Array(256 * MiB);
  const files = { 'demo/demo.json': fflate.strToU8(JSON.stringify({ title: 'Bomb', files: names })) };
  for (const name of names.slice(1, 17)) files[`demo/${name}`] = zeros;
  bomb ??= Buffer.from(fflate.zipSync(files, { level: 9 }));
  return bomb;
}

const cases = {
  endless: { path: 'e/', answer: (req, res) => req.url.endsWith('.json') ? res.writeHead(404).end() : endless(res) },
  'zip bomb': { path: 'bomb.zip', answer: (req, res) => {
    const zip = bombZip();
    res.writeHead(200, { 'Access-Control-Allow-Origin': '*', 'Content-Length': zip.length });
    res.end(zip);
  } },
  'endless list': { path: 'l/', answer: (req, res) => req.url.endsWith('/l/demo.json') ? endless(res, '{"files":[') : res.writeHead(404).end() },
  'a damaged 400 MiB picture': { path: 'p/', answer: (req, res) => req.url.endsWith('/p/ti.cng') ? damagedBmp(res, 400 * MiB) : res.writeHead(404).end() },
};

function rss(pid) {
  try {
    return Number(fs.readFileSync(`/proc/${pid}/status`, 'utf8').match(/^VmRSS:\s+(\d+) kB/m)[1]) * 1024;
  } catch {
    return 0;
  }
}

async function browserRss(browser) {
  const cdp = await browser.newBrowserCDPSession();
  try {
    const { processInfo } = await cdp.send('SystemInfo.getProcessInfo');
    return processInfo.reduce((sum, p) => sum + rss(p.id), 0);
  } finally {
    await cdp.detach();
  }
}

async function measure(browser, name, address, chooseFolder, shipped) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 720 } });
  const page = await context.newPage();
  let peak = 0;
  let over = false;
  let done = false;
  const sampling = (async () => {
    while (!done) {
      const now = await browserRss(browser).catch(() => 0);
      peak = Math.max(peak, now);
      if (now > ceiling) {
        over = true;
        break;
      }
      await sleep(100);
    }
  })();
  let outcome = '';
  try {
    await page.goto(address);
    const until = Date.now() + 90000;
    await page.waitForFunction(() => window.spriteState === 'ready', null, { timeout: 90000 });
    if (chooseFolder) await page.setInputFiles('#folder', chooseFolder);
    if (shipped) {
      await page.click('#play-shipped');
      await sleep(4000);
      outcome = 'played';
    }
    while (!outcome && !over && Date.now() < until) {
      outcome = await page.evaluate(() => {
        const line = document.getElementById('share-link');
        if (line && !line.hidden && /could not be read/.test(line.textContent)) return line.textContent;
        const start = document.getElementById('play-own');
        return !document.getElementById('chosen').hidden && !start.disabled ? 'chosen' : '';
      }).catch(() => '');
      if (outcome) break;
      await sleep(200);
    }
    if (outcome === 'chosen') {
      await page.click('#play-own');
      await sleep(4000);
      outcome = await page.evaluate(() => document.getElementById('report-list').innerText.split('\n').filter(Boolean).join('; ') || 'played, no lines');
    }
  } catch (e) {
    outcome = `failed: ${e.message.split('\n')[0]}`;
  } finally {
    done = true;
    await sampling;
    await context.close().catch(() => {});
  }
  if (over) outcome = `ended at the ceiling of ${(ceiling / MiB).toFixed(0)} MiB`;
  console.log(`${name}: peak ${(peak / MiB).toFixed(0)} MiB; ${outcome || 'nothing within 90 s'}`);
}

const browser = await launchBrowser();
const server = http.createServer((req, res) => {
  res.setHeader('Access-Control-Allow-Origin', '*');
  const c = Object.values(cases).find((k) => req.url.startsWith(`/${k.path}`));
  if (c) c.answer(req, res);
  else res.writeHead(404).end();
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const host = `http://127.0.0.1:${server.address().port}/`;
try {
  await measure(browser, 'the shipped demo', new URL('index.html', base).href, null, true);
  for (const [name, c] of Object.entries(cases)) {
    if (process.env.SPRITE_MEMORY_CASES && !process.env.SPRITE_MEMORY_CASES.split(',').includes(name)) continue;
    await measure(browser, `link: ${name}`, new URL(`index.html?demo=${encodeURIComponent(host + c.path)}`, base).href);
  }
  if (!process.env.SPRITE_MEMORY_CASES || process.env.SPRITE_MEMORY_CASES.includes('folder')) {
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'sprite-memory-'));
    const file = path.join(folder, 'ti.cng');
    fs.writeFileSync(file, 'BM');
    fs.truncateSync(file, 400 * MiB);
    try {
      await measure(browser, 'folder: a damaged 400 MiB picture', new URL('index.html', base).href, folder);
    } finally {
      fs.rmSync(folder, { recursive: true, force: true });
    }
  }
} finally {
  server.closeAllConnections();
  server.close();
  await browser.close();
}
