// Demos from other addresses (?demo=URL) that a hostile or broken host serves, in each engine
// (engines.mjs): each host is a server of this test's own on 127.0.0.1. run.sh serves the test
// build (SPRITE_WEB_URL) and runs this file with the others.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { createRequire } from 'node:module';
import { setTimeout as sleep } from 'node:timers/promises';
import { browserMemory, closeAndWait, engine, launchBrowser } from './engines.mjs';
import { steadyToneXm } from './fixtures.mjs';

const fflate = createRequire(import.meta.url)('../../web/node_modules/fflate');
const base = process.env.SPRITE_WEB_URL;
if (!base) throw new Error('SPRITE_WEB_URL is not set; use run.sh');
const viewport = { width: 1280, height: 720 };
const MiB = 2 ** 20;
// The demo's own names, as the shipped page holds them.
const pictures = ['ti.cng', 'tx.cng', ...Array.from({ length: 23 }, (_, n) => `${n}.cng`)];

let browser;
const cleanups = [];

before(async () => {
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  for (const work of cleanups.reverse()) await work();
});

// A host that lets any site read it and answers with `answer(request, response, seen)`; it
// keeps, for each request, its path, the bytes sent and whether its connection was closed.
async function host(answer) {
  const requests = [];
  const server = http.createServer((req, res) => {
    const seen = { path: decodeURIComponent(new URL(req.url, 'http://x').pathname), raw: req.url, sent: 0, closed: false };
    let closed;
    seen.whenClosed = new Promise((resolve) => { closed = resolve; });
    res.on('close', () => { seen.closed = true; closed(); });
    requests.push(seen);
    res.setHeader('Access-Control-Allow-Origin', '*');
    const write = res.write.bind(res);
    res.write = (chunk, ...rest) => {
      seen.sent += chunk.length;
      return write(chunk, ...rest);
    };
    answer(req, res, seen);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  cleanups.push(() => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }));
  return { url: `http://127.0.0.1:${server.address().port}/`, requests };
}

// An answer without a length that never ends: `first` (if any), then zeros, as fast as taken.
function endless(res, first) {
  res.writeHead(200, { 'Content-Type': 'application/octet-stream' });
  const zeros = Buffer.alloc(64 << 10);
  if (first) res.write(first);
  const more = () => {
    while (!res.destroyed && res.write(zeros)) { /* until the socket is full */ }
  };
  res.on('drain', more);
  more();
}

const notFound = (res) => res.writeHead(404).end();

function send(res, bytes, type = 'application/octet-stream') {
  res.writeHead(200, { 'Content-Type': type, 'Content-Length': bytes.length });
  res.end(bytes);
}

async function openPage(url, setup) {
  const context = await browser.newContext({ viewport });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  if (setup) await setup(page);
  await page.goto(url);
  return { context, page, problems };
}

const link = (address) => new URL(`index.html?demo=${encodeURIComponent(address)}`, base).href;

async function waitFor(page, what, check, arg, seconds) {
  try {
    await page.waitForFunction(check, arg, { timeout: seconds * 1000, polling: 100 });
  } catch {
    const seen = await page.evaluate(() => [window.spriteState, window.spriteMessage,
      document.getElementById('share-link')?.textContent, document.getElementById('chosen-status')?.textContent]);
    assert.fail(`${what} not within ${seconds} s: state '${seen[0]}', message '${seen[1]}', link line '${seen[2]}', status '${seen[3]}'`);
  }
}

const waitChosen = (page, seconds = 60) => waitFor(page, 'the chosen files',
  () => !document.getElementById('chosen').hidden && !document.getElementById('play-own').disabled,
  null, seconds);

const waitLine = (page) => waitFor(page, 'the line about the address',
  () => /could not be read/.test(document.getElementById('share-link').textContent), null, 60);

// Until `check()` holds, as the test's own servers see it; fails after 20 s.
async function until(check, what) {
  const deadline = Date.now() + 20000;
  while (!check()) {
    assert.ok(Date.now() < deadline, typeof what === 'function' ? what() : what);
    await sleep(50);
  }
}

async function reportLines(page) {
  return (await page.locator('#report').isVisible())
    ? (await page.locator('#report-list').innerText()).split('\n').filter(Boolean) : [];
}

async function startOwn(page) {
  await page.click('#play-own');
  await waitFor(page, 'a first frame', () => Module._sprite_web_frames() > 0, null, 20);
  await sleep(2000);
}

// A zip of `files` (name -> bytes), with the sizes that `said` names written in its lists in
// place of the true ones: a host may claim anything.
function zipOf(files, said = {}) {
  const zip = Buffer.from(fflate.zipSync(files, { level: 9 }));
  const end = zip.lastIndexOf(Buffer.from([0x50, 0x4b, 0x05, 0x06]));
  let at = zip.readUInt32LE(end + 16);
  for (let n = zip.readUInt16LE(end + 10); n > 0; n--) {
    const nameLength = zip.readUInt16LE(at + 28);
    const name = zip.toString('utf8', at + 46, at + 46 + nameLength);
    if (name in said) {
      zip.writeUInt32LE(said[name], at + 24);
      zip.writeUInt32LE(said[name], zip.readUInt32LE(at + 42) + 22);
    }
    at += 46 + nameLength + zip.readUInt16LE(at + 30) + zip.readUInt16LE(at + 32);
  }
  return zip;
}

// What the browser holds with the shipped demo running, for the hostile hosts to be held to.
let shippedMemory;

// Runs `work()` while the browser's memory is watched, and gives the most it held. Past 1 GiB
// more than the shipped demo's (4 GiB before that is known) it fails at once, and its caller
// closes the page, so that a page (or an engine) that cannot bound what it holds does not take
// the machine's.
async function guarded(work) {
  const most = shippedMemory === undefined ? 4096 * MiB : shippedMemory + 1024 * MiB;
  let watching = true;
  let peak = 0;
  const over = (async () => {
    while (watching) {
      peak = Math.max(peak, browserMemory(browser).bytes);
      if (peak > most) return peak;
      await sleep(100);
    }
    return null;
  })();
  try {
    const run = work();
    // Once over the ceiling its page is closed under it.
    run.catch(() => {});
    const held = await Promise.race([run.then(() => null), over]);
    if (held !== null) {
      assert.fail(`the browser held ${(held / MiB).toFixed(0)} MiB, over ${(most / MiB).toFixed(0)} MiB: the page was closed`);
    }
    return peak;
  } finally {
    watching = false;
  }
}

async function measured(work) {
  const before = browserMemory(browser).pids;
  const { context, page, problems } = await openPage(work.url, work.setup);
  try {
    const peak = await guarded(() => work.run(page));
    return { bytes: browserMemory(browser).bytes, peak, problems };
  } finally {
    await closeAndWait(browser, context, before);
  }
}

// WebKitGTK's network process takes an endless answer as fast as its host sends it, and holds
// it, until the page's cancel reaches it seconds later: gigabytes from a host on this machine.
const takesEndless = engine === 'webkit' && 'WebKitGTK\'s network process holds an endless answer as fast as it comes until the page\'s cancel reaches it';

test('a hostile host: the page reads no more than a chosen folder\'s limits, a few answers at a time, and its memory stays near the shipped demo\'s', async (t) => {
  shippedMemory = (await measured({ url: new URL('index.html', base).href, run: async (page) => {
    await waitFor(page, 'the start screen', () => window.spriteState === 'ready', null, 60);
    await page.click('#play-shipped');
    await waitFor(page, 'a first frame', () => Module._sprite_web_frames() > 0, null, 20);
    await sleep(2000);
  } })).bytes;

  const names = Array.from({ length: 5000 }, (_, n) => `file${n}.cng`).concat(['ms.xm']);
  const bomb = new Uint8Array(256 * MiB);
  const cases = [
    {
      name: 'every name answered endlessly, with no length',
      todo: takesEndless,
      answer: (req, res, seen) => seen.path.endsWith('.json') ? notFound(res) : endless(res),
      report: [...pictures.map((name) => `${name}: left out: not a BMP, PNG or JPEG picture`),
        'ms.xm: left out: too large for a module'],
      check: (requests) => {
        for (const r of requests) {
          // What the sockets between them hold comes on top of what the page reads.
          const most = (r.path.endsWith('ms.xm') ? 64 * MiB : 0) + 64 * MiB;
          assert.ok(r.sent < most, `${r.path}: ${(r.sent / MiB).toFixed(0)} MiB sent`);
        }
        assert.ok(requests.length <= 2 + 26 + 1, `${requests.length} requests`);
      },
    },
    {
      name: 'a list of 5,000 names',
      answer: (req, res, seen) => {
        if (seen.path === '/demo/demo.json') send(res, Buffer.from(JSON.stringify({ title: 'Many', files: names })));
        else if (seen.path === '/demo/ms.xm') send(res, steadyToneXm());
        else notFound(res);
      },
      report: [],
      check: (requests) => assert.ok(requests.length <= 1 + 2, `${requests.length} requests`),
    },
    {
      name: 'a zip that inflates past its limits, saying it does not',
      answer: (req, res) => send(res, zipOf({
        'demo/demo.json': fflate.strToU8(JSON.stringify({ title: 'Bomb', files: ['ms.xm', '0.cng', 'ti.cng'] })),
        'demo/ms.xm': bomb, 'demo/0.cng': bomb,
        'demo/ti.cng': [Buffer.concat([Buffer.from('BM'), Buffer.alloc(1000)]), {}],
      }, { 'demo/ms.xm': 1000 }), 'application/zip'),
      zip: true,
      report: ['0.cng: left out: not a BMP, PNG or JPEG picture', 'ms.xm: left out: too large for a module',
        'ti.cng: left out: damaged picture: a BMP cut short or with a damaged header'],
      check: () => {},
    },
  ];
  for (const c of cases) {
    await t.test(c.name, { todo: c.todo }, async () => {
      const site = await host(c.answer);
      const run = await measured({ url: link(c.zip ? `${site.url}bomb.zip` : `${site.url}demo/`), run: async (page) => {
        await waitChosen(page, 120);
        await startOwn(page);
        assert.deepEqual((await reportLines(page)).sort(), c.report.sort());
      } });
      const more = run.bytes - shippedMemory;
      console.log(`# ${c.name}: ${(run.bytes / MiB).toFixed(0)} MiB (at most ${(run.peak / MiB).toFixed(0)}), ` +
        `${more < 0 ? '' : '+'}${(more / MiB).toFixed(0)} MiB against the shipped demo's ${(shippedMemory / MiB).toFixed(0)} MiB`);
      assert.ok(more < 300 * MiB, `${(more / MiB).toFixed(0)} MiB more than the shipped demo`);
      c.check(site.requests);
      assert.deepEqual(run.problems, [], `errors seen: ${run.problems.join('; ')}`);
    });
  }
});

test('links that lead nowhere, or where the page may not go, say so in one line', async (t) => {
  const site = await host((req, res, seen) => {
    if (seen.path === '/leaving/demo.json') {
      send(res, Buffer.from(JSON.stringify({ title: 'Out', files: ['ms.xm', '../secret.cng'] })));
    } else if (seen.path === '/encoded/demo.json') {
      send(res, Buffer.from(JSON.stringify({ title: 'Out', files: ['..%2Fsecret.cng', 'ms.xm'] })));
    } else if (seen.path === '/endless-list/demo.json') {
      endless(res, '{"files": [');
    } else {
      notFound(res);
    }
  });
  const port = new URL(site.url).port;
  const cases = [
    ...['javascript:alert(1)', 'data:text/plain,ms.xm', 'file:///etc/', 'ftp://127.0.0.1/demo/',
      `blob:${new URL(base).origin}/0`].map((address) => ({ name: `the scheme of ${address}`, address, line: /it is not a web address/ })),
    { name: 'a user name and password', address: `http://someone:secret@127.0.0.1:${port}/demo/`,
      line: /user name and password/, shown: `http://127.0.0.1:${port}/demo/`, hidden: 'secret' },
    { name: 'a mistyped folder', address: `${site.url}mistyped/`, line: /it holds no demo/ },
    { name: 'a list naming a file outside its folder', address: `${site.url}leaving/`, line: /\.\.\/secret\.cng, outside its folder/ },
    { name: 'a list naming an encoded slash', address: `${site.url}encoded/`, line: /\.\.%2Fsecret\.cng, outside its folder/ },
    { name: 'a list without end', address: `${site.url}endless-list/`, line: /demo\.json is larger than the 1024 kB/ },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { context, page, problems } = await openPage(link(c.address));
      try {
        await guarded(async () => {
          await waitFor(page, 'the start screen', () => window.spriteState === 'ready', null, 60);
          await waitLine(page);
        });
        const line = await page.locator('#share-link').innerText();
        assert.match(line, c.line);
        assert.ok(line.includes(c.shown ?? c.address), `the line does not name the address: ${line}`);
        if (c.hidden) assert.ok(!line.includes(c.hidden), `the line shows the password: ${line}`);
        assert.ok(await page.locator('#start').isVisible(), 'the start screen is not shown');
        assert.ok(!(await page.locator('#chosen').isVisible()), 'files are offered as chosen');
        assert.deepEqual(problems, [], `errors seen: ${problems.join('; ')}`);
      } finally {
        await context.close();
      }
    });
  }
  const outside = site.requests.filter((r) => /secret/.test(r.raw));
  assert.deepEqual(outside.map((r) => r.raw), [], 'the page asked for a file outside its folder');
  await t.test('the list without end is read no further than its limit', { todo: takesEndless }, async () => {
    const list = site.requests.find((r) => r.path === '/endless-list/demo.json');
    assert.ok(list, 'the endless list was never asked for');
    await until(() => list.closed, 'the endless list\'s answer was not cancelled');
    assert.ok(list.sent < 32 * MiB, `the endless list: ${(list.sent / MiB).toFixed(0)} MiB sent`);
  });
});

test('a stalled answer: Back or another choice cancels it, and nothing of it lands', async (t) => {
  const stalled = [];
  const site = await host((req, res, seen) => {
    if (seen.path === '/slow-list/demo.json') {
      res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': 1000 });
      res.write('{');
      stalled.push(seen);
    } else if (seen.path === '/slow-file/ms.xm') {
      // The first bytes at once; the whole file never.
      res.writeHead(200, { 'Content-Length': 10 * MiB });
      res.write(Buffer.from(steadyToneXm().subarray(0, 64)));
      stalled.push(seen);
    } else {
      notFound(res);
    }
  });
  const closedWithin = async (seen, what) => {
    let timer;
    const late = new Promise((resolve) => { timer = setTimeout(resolve, 20000, 'late'); });
    const first = await Promise.race([seen.whenClosed.then(() => 'closed'), late]);
    clearTimeout(timer);
    assert.equal(first, 'closed', `${what}: the stalled answer was not cancelled within 20 s`);
  };
  await t.test('the list stalls; the shipped demo is chosen', async () => {
    const { context, page, problems } = await openPage(link(`${site.url}slow-list/`));
    try {
      await waitFor(page, 'the start screen', () => window.spriteState === 'ready', null, 60);
      await until(() => stalled.some((s) => s.path === '/slow-list/demo.json'), 'the list was never asked for');
      await page.click('#play-shipped');
      await closedWithin(stalled.find((s) => s.path === '/slow-list/demo.json'), 'the shipped demo');
      assert.ok(await page.locator('#share-link').isHidden(), 'the link\'s line stays');
      assert.equal(await page.evaluate(() => window.spriteState), 'running');
      assert.deepEqual(problems, [], `errors seen: ${problems.join('; ')}`);
    } finally {
      await context.close();
    }
  });
  await t.test('a file stalls while it is read; Back, then a folder of one\'s own', async () => {
    const { context, page, problems } = await openPage(link(`${site.url}slow-file/`));
    try {
      await waitFor(page, 'the files being read', () => !document.getElementById('chosen').hidden &&
        document.getElementById('play-own').disabled, null, 60);
      const reads = () => site.requests.filter((r) => r.path === '/slow-file/ms.xm');
      await until(() => reads().length >= 2, () => `the file was never read whole: ${reads().map((r) => `asked for, ${r.sent} bytes sent, ${r.closed ? 'closed' : 'open'}`).join('; ')}`);
      await page.click('#choose-again');
      await closedWithin(reads()[1], 'Back');
      await page.evaluate(() => {
        const transfer = new DataTransfer();
        transfer.items.add(new File([new Uint8Array([1, 2, 3])], 'notes.txt'));
        transfer.items.add(new File([new Uint8Array([4, 5, 6])], 'more notes.txt'));
        document.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, cancelable: true }));
      });
      await waitChosen(page);
      assert.equal(await page.locator('#chosen-title').innerText(), 'Your files');
      assert.match(await page.locator('#chosen-list').innerText(), /^2 files are not named/);
      assert.doesNotMatch(await page.locator('#chosen-list').innerText(), /ms\.xm/);
      assert.deepEqual(problems, [], `errors seen: ${problems.join('; ')}`);
    } finally {
      await context.close();
    }
  });
});
