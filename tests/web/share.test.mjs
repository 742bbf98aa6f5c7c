// Sharing a demo from the page, in headless Chromium: a page made of a visitor's files, served
// elsewhere; a video recorded as it plays; a demo opened from another address (?demo=URL).
// run.sh serves the test build (SPRITE_WEB_URL) and runs this file with web.test.mjs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { countFullscreenChanges, engine, lacks, launchBrowser, named, pressEscape, waitFullscreen } from './engines.mjs';
import { decodePng } from './png.mjs';
import { plainPng, steadyToneXm, tonePitch } from './fixtures.mjs';

const base = process.env.SPRITE_WEB_URL;
if (!base) throw new Error('SPRITE_WEB_URL is not set; use run.sh');
const viewport = { width: 1280, height: 720 };
// The 4:3 picture between the bars at 1280x720.
const picture = { x0: 164, x1: 1116 };
const green = [0, 255, 0];

let browser;
const cleanups = [];

before(async () => {
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  for (const work of cleanups.reverse()) await work();
});

function tempFolder(prefix) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  cleanups.push(() => fs.rmSync(folder, { recursive: true, force: true }));
  return folder;
}

// A folder of the given files: name -> bytes, or a number for a sparse file of that size.
function makeFolder(files, folder = tempFolder('sprite-share-')) {
  fs.mkdirSync(folder, { recursive: true });
  for (const [name, bytes] of Object.entries(files)) {
    const file = path.join(folder, name);
    if (typeof bytes === 'number') {
      fs.closeSync(fs.openSync(file, 'w'));
      fs.truncateSync(file, bytes);
    } else {
      fs.writeFileSync(file, bytes);
    }
  }
  return folder;
}

async function openPage(url, timezoneId) {
  const context = await browser.newContext({ viewport, acceptDownloads: true, timezoneId });
  const page = await context.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  await page.goto(url);
  return { context, page, problems };
}

async function waitFor(page, what, check, arg, seconds) {
  try {
    await page.waitForFunction(check, arg, { timeout: seconds * 1000, polling: 100 });
  } catch {
    const seen = await page.evaluate(() => [window.spriteState, window.spriteMessage,
      document.getElementById('share-link')?.textContent]);
    assert.fail(`${what} not within ${seconds} s: state '${seen[0]}', message '${seen[1]}', link line '${seen[2]}'`);
  }
}

const waitState = (page, wanted, seconds) =>
  waitFor(page, `state '${wanted}'`, (s) => window.spriteState === s, wanted, seconds);

// Files ready to play: the chosen panel with its start button usable.
const waitChosen = (page) => waitFor(page, 'the chosen files',
  () => !document.getElementById('chosen').hidden && !document.getElementById('play-own').disabled,
  null, 30);

async function download(page, click) {
  const [file] = await Promise.all([page.waitForEvent('download', { timeout: 60000 }), page.click(click)]);
  const saved = path.join(tempFolder('sprite-download-'), file.suggestedFilename());
  await file.saveAs(saved);
  return { name: file.suggestedFilename(), bytes: fs.readFileSync(saved), path: saved };
}

// The median colour of the picture area, from a screenshot or a decoded frame.
function medianColour(img) {
  const channels = [[], [], []];
  const [x0, x1] = img.width === viewport.width ? [picture.x0, picture.x1] : [0, img.width];
  for (let y = 0; y < img.height; y += 4) {
    for (let x = x0; x < x1; x += 4) {
      const p = (y * img.width + x) * img.channels;
      for (let c = 0; c < 3; c++) channels[c].push(img.data[p + c]);
    }
  }
  return channels.map((v) => v.sort((a, b) => a - b)[v.length >> 1]);
}

const isGreen = (c) => c[1] > c[0] + 8 && c[1] > c[2] + 8;

// Starts what the page shows as chosen and waits until it has played `seconds` at 60 frames a
// second: the fade and the volume go a step a frame, and a loaded machine shows fewer a second.
async function startOwn(page, seconds) {
  await page.click('#play-own');
  assert.equal(await page.evaluate(() => window.spriteState), 'running',
    `the click did not start the demo: ${await page.evaluate(() => window.spriteMessage)}`);
  await waitFor(page, 'a first frame', () => Module._sprite_web_frames() > 0, null, 10);
  await waitFor(page, `${seconds * 60} frames`, (n) => Module._sprite_web_frames() >= n, seconds * 60, 10 + seconds * 12);
}

// The module's steady tone in the page's mixed sound, after a quiet start.
async function assertTone(page, when) {
  const [pitch, level] = await page.evaluate(() => [Module._sprite_web_audio_pitch(44100), Module._sprite_web_audio_level()]);
  console.log(`# ${when}: pitch ${pitch.toFixed(1)} Hz, level ${level.toFixed(0)}`);
  assert.ok(level > 10, `${when}: silent (level ${level.toFixed(1)})`);
  assert.ok(Math.abs(pitch - tonePitch) < tonePitch * 0.02, `${when}: pitch ${pitch.toFixed(1)} Hz, not ${tonePitch.toFixed(1)} Hz`);
}

async function reportLines(page) {
  return (await page.locator('#report').isVisible())
    ? (await page.locator('#report-list').innerText()).split('\n').filter(Boolean) : [];
}

function unzip(bytes) {
  const folder = tempFolder('sprite-unzipped-');
  const archive = path.join(folder, '..', `${path.basename(folder)}.zip`);
  fs.writeFileSync(archive, bytes);
  cleanups.push(() => fs.rmSync(archive, { force: true }));
  const run = spawnSync('unzip', ['-q', archive, '-d', folder]);
  assert.equal(run.status, 0, `unzip: ${run.stderr}`);
  return folder;
}

// Each entry's name and its time as the zip holds it, from the central directory.
function zipTimes(buffer) {
  const end = buffer.lastIndexOf(Buffer.from([0x50, 0x4b, 0x05, 0x06]));
  let at = buffer.readUInt32LE(end + 16);
  const entries = [];
  for (let n = buffer.readUInt16LE(end + 10); n > 0; n--) {
    const time = buffer.readUInt16LE(at + 12), date = buffer.readUInt16LE(at + 14);
    const nameLength = buffer.readUInt16LE(at + 28);
    entries.push([buffer.toString('utf8', at + 46, at + 46 + nameLength), date, time]);
    at += 46 + nameLength + buffer.readUInt16LE(at + 30) + buffer.readUInt16LE(at + 32);
  }
  return entries;
}

function listed(folder, prefix = '') {
  return fs.readdirSync(folder, { withFileTypes: true }).flatMap((e) => e.isDirectory()
    ? listed(path.join(folder, e.name), `${prefix}${e.name}/`) : [`${prefix}${e.name}`]).sort();
}

// `python3 -m http.server`: no headers of ours, and none that lets another site read it.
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
  cleanups.push(() => server.kill());
  return `http://127.0.0.1:${port}/`;
}

// A static server that lets any site read its files, as a host for links must; it counts the
// bytes it sent, and answers no request for the file named in `held.name` until `held.until`
// settles (a slow host, the same in every engine), calling `held.asked` when one comes.
async function openServer(folder) {
  const sent = { bytes: 0 };
  const held = { name: null, until: null, asked: null };
  const server = http.createServer(async (req, res) => {
    const name = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    if (held.name !== null && name === `/${held.name}`) {
      held.asked?.();
      await held.until;
    }
    const file = path.join(folder, path.normalize(name));
    res.setHeader('Access-Control-Allow-Origin', '*');
    if (!file.startsWith(folder) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Length': fs.statSync(file).size });
    const stream = fs.createReadStream(file);
    stream.on('data', (d) => { sent.bytes += d.length; });
    stream.pipe(res);
    res.on('close', () => stream.destroy());
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  cleanups.push(() => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }));
  return { url: `http://127.0.0.1:${server.address().port}/`, sent, held };
}

// The visitor's folder: a coloured background, a module of another name, a file named as a
// picture that is none, a picture damaged past its first bytes, which only the run finds out,
// and a file the demo has no use for.
const ownFiles = {
  'ti.cng': plainPng(800, 600, green),
  'steady tone.bin': steadyToneXm(),
  '5.cng': 'These are words, not pixels.\n',
  '7.cng': 'BM this is no bitmap header',
  'notes.txt': 'about my demo\n',
};
const badPictureLines = ['5.cng: left out: not a BMP, PNG or JPEG picture',
  '7.cng: left out: damaged picture: a BMP cut short or with a damaged header'];

// Chooses `files` in the test build and makes a page of them named `title`, in a browser set
// to the time zone `timezoneId`.
async function makePage(files, title, timezoneId) {
  const { context, page, problems } = await openPage(new URL('index.html', base).href, timezoneId);
  try {
    await waitState(page, 'ready', 60);
    await page.setInputFiles('#folder', makeFolder(files));
    await waitChosen(page);
    await page.fill('#share-name', title);
    const made = await download(page, '#share-make');
    assert.deepEqual(problems, [], `errors seen: ${problems.join('; ')}`);
    return made;
  } finally {
    await context.close();
  }
}

// The same page made twice, by visitors half a world apart.
let made;
function greenPage() {
  made ??= (async () => [await makePage(ownFiles, 'Green tone', 'Pacific/Auckland'),
    await makePage(ownFiles, 'Green tone', 'America/Los_Angeles')])();
  return made;
}

test(named('a page made of one\'s files: the same bytes twice, only what plays, served anywhere', 'folder-input', 'download'), async () => {
  const [first, second] = await greenPage();
  assert.equal(first.name, 'Green tone.zip');
  assert.ok(first.bytes.equals(second.bytes), 'two pages of the same files and name differ');
  // No time of making: two pages made seconds apart hold the same times.
  for (const [name, date, time] of zipTimes(first.bytes)) {
    assert.deepEqual([date, time], [(0 << 9) | (1 << 5) | 1, 0], `${name} holds a time of its own`);
  }
  console.log(`# made page: ${first.bytes.length} bytes`);
  const folder = unzip(first.bytes);
  const shipped = fs.readdirSync(process.env.SPRITE_WEB_FOLDER);
  assert.deepEqual(listed(folder), [...shipped, 'demo/7.cng', 'demo/demo.json', 'demo/ms.xm', 'demo/ti.cng'].sort(),
    'the zip holds other files than the page and what plays');
  assert.ok(fs.readFileSync(path.join(folder, 'demo/ms.xm')).equals(ownFiles['steady tone.bin']));
  assert.ok(fs.readFileSync(path.join(folder, 'demo/ti.cng')).equals(ownFiles['ti.cng']));

  const url = await plainServer(folder);
  assert.notEqual(new URL(url).port, new URL(base).port);
  const { context, page, problems } = await openPage(url);
  try {
    await waitChosen(page);
    assert.match(await page.title(), /^Green tone/);
    assert.equal(await page.locator('#chosen-title').innerText(), 'Green tone');
    assert.match(await page.locator('#share-made').innerText(), /Escape ends it/);
    for (const [what, shown] of [['#chosen-list', false], ['#share-make', false], ['#play-own', true], ['#share-record', true]]) {
      assert.equal(await page.locator(what).isVisible(), shown, `${what} is ${shown ? 'not ' : ''}shown on the made page`);
    }
    await startOwn(page, 2);
    const early = await page.evaluate(() => Module._sprite_web_audio_level());
    await waitFor(page, '480 frames', () => Module._sprite_web_frames() >= 480, null, 100);
    const later = await page.evaluate(() => Module._sprite_web_audio_level());
    console.log(`# made page: level at frame 120 ${early.toFixed(1)}, at frame 480 ${later.toFixed(1)}`);
    assert.ok(later > early * 1.5, `the music does not rise: level at frame 120 ${early.toFixed(1)}, at frame 480 ${later.toFixed(1)}`);
    const colour = medianColour(decodePng(await page.screenshot({ type: 'png' })));
    console.log(`# made page after 8 s: median colour ${colour.join(', ')}`);
    assert.ok(isGreen(colour), `the background is not the green one: ${colour.join(', ')}`);
    await assertTone(page, 'made page');
    assert.deepEqual((await reportLines(page)).sort(), badPictureLines);
    assert.deepEqual(problems, [], `errors seen: ${problems.join('; ')}`);
  } finally {
    await context.close();
  }
});

test(named('a page made after a run leaves out what the run left out, with its lines', 'folder-input', 'download'), async () => {
  const { context, page, problems } = await openPage(new URL('index.html', base).href);
  let made;
  try {
    await waitState(page, 'ready', 60);
    await page.setInputFiles('#folder', makeFolder(ownFiles));
    await waitChosen(page);
    await page.fill('#share-name', 'After the run');
    await countFullscreenChanges(page);
    await startOwn(page, 0);
    await waitFor(page, 'both lines', () => document.querySelectorAll('#report-list li').length >= 2, null, 20);
    await waitFullscreen(page, true, 1);
    await pressEscape(page);
    await waitState(page, 'ended', 10);
    made = await download(page, '#share-make-after');
    assert.equal(made.name, 'After the run.zip');
    assert.deepEqual(problems, [], `errors seen: ${problems.join('; ')}`);
  } finally {
    await context.close();
  }
  const folder = unzip(made.bytes);
  assert.deepEqual(listed(path.join(folder, 'demo')), ['demo.json', 'ms.xm', 'ti.cng']);
  const url = await plainServer(folder);
  const opened = await openPage(url);
  try {
    await waitChosen(opened.page);
    await startOwn(opened.page, 2);
    assert.deepEqual((await reportLines(opened.page)).sort(), badPictureLines);
  } finally {
    await opened.context.close();
  }
});

test(named('after the shipped demo, with no files of one\'s own, there is no page to make', 'folder-input'), async () => {
  const { context, page } = await openPage(new URL('index.html', base).href);
  try {
    await waitState(page, 'ready', 60);
    await page.setInputFiles('#folder', makeFolder({ 'ms.xm': steadyToneXm() }));
    await waitChosen(page);
    await page.click('#choose-again');
    await countFullscreenChanges(page);
    await page.click('#play-shipped');
    await waitFullscreen(page, true, 1);
    await pressEscape(page);
    await waitState(page, 'ended', 10);
    assert.equal(await page.locator('#share-make-after').isVisible(), false);
  } finally {
    await context.close();
  }
});

test(named('a made page still lets its visitor choose a folder of their own', 'folder-input', 'download'), async () => {
  const [made] = await greenPage();
  const url = await plainServer(unzip(made.bytes));
  const { context, page } = await openPage(url);
  try {
    await waitChosen(page);
    await page.click('#choose-again');
    assert.ok(await page.locator('#start').isVisible(), 'Back does not lead to the start screen');
    await page.setInputFiles('#folder', makeFolder({ 'ms.xm': steadyToneXm() }));
    await waitChosen(page);
    assert.equal(await page.locator('#chosen-title').innerText(), 'Your files');
    assert.match(await page.locator('#chosen-summary').innerText(), /The music: your ms\.xm/);
    assert.match(await page.inputValue('#share-name'), /^sprite-share-/, 'the folder\'s name is not the default name');
    // Made again of the same files and name there, the page is the same zip: the made page's
    // own demo does not stay in it.
    await page.click('#choose-again');
    await page.setInputFiles('#folder', makeFolder(ownFiles));
    await waitChosen(page);
    await page.fill('#share-name', 'Green tone');
    const again = await download(page, '#share-make');
    assert.ok(again.bytes.equals(made.bytes), 'the page made again from a made page differs');
  } finally {
    await context.close();
  }
});

test(named('a demo from another address: a made zip, a plain folder, and addresses that fail', 'folder-input', 'download'), async (t) => {
  const [made] = await greenPage();
  const site = tempFolder('sprite-site-');
  fs.writeFileSync(path.join(site, 'green.zip'), made.bytes);
  makeFolder({ 'ti.cng': plainPng(800, 600, green), 'ms.xm': steadyToneXm() }, path.join(site, 'plain'));
  makeFolder({ 'ti.cng': 2 ** 31, 'ms.xm': steadyToneXm() }, path.join(site, 'huge'));
  fs.copyFileSync(path.join(site, 'plain', 'ti.cng'), path.join(site, 'not-a.zip'));
  fs.cpSync(unzip(made.bytes), path.join(site, 'made'), { recursive: true });
  const open = await openServer(site);
  const closed = await plainServer(site);
  const link = (address) => new URL(`index.html?demo=${encodeURIComponent(address)}`, base).href;

  const plays = [
    { name: 'a made zip', address: `${open.url}green.zip`, title: 'Green tone', report: badPictureLines },
    { name: 'a plain folder', address: `${open.url}plain/`, title: 'plain', report: [] },
    { name: 'a made page unpacked, by its own address', address: `${open.url}made/`, title: 'Green tone', report: badPictureLines },
  ];
  for (const c of plays) {
    await t.test(c.name, async () => {
      const { context, page, problems } = await openPage(link(c.address));
      try {
        await waitChosen(page);
        assert.equal(await page.locator('#chosen-title').innerText(), c.title);
        await startOwn(page, 8);
        const colour = medianColour(decodePng(await page.screenshot({ type: 'png' })));
        assert.ok(isGreen(colour), `the background is not the green one: ${colour.join(', ')}`);
        await assertTone(page, c.name);
        assert.deepEqual((await reportLines(page)).sort(), c.report);
        assert.deepEqual(problems, [], `errors seen: ${problems.join('; ')}`);
      } finally {
        await context.close();
      }
    });
  }

  await t.test('a file over its limit is refused by its size, not downloaded', async () => {
    const before = open.sent.bytes;
    const { context, page } = await openPage(link(`${open.url}huge/`));
    try {
      await waitChosen(page);
      await startOwn(page, 2);
      assert.deepEqual(await reportLines(page),
        ['ti.cng: left out: too large (2048 MiB; a picture file may have at most 1025 MiB)']);
      const sent = open.sent.bytes - before;
      assert.ok(sent < 64 << 20, `${sent} bytes of the folder were sent`);
    } finally {
      await context.close();
    }
  });

  await t.test('a folder chosen while the link\'s files are on their way wins', async () => {
    const context = await browser.newContext({ viewport });
    const page = await context.newPage();
    try {
      let release;
      let asked;
      const whenAsked = new Promise((resolve) => { asked = resolve; });
      Object.assign(open.held, { name: 'green.zip', asked, until: new Promise((resolve) => { release = resolve; }) });
      t.after(() => { open.held.name = null; release(); });
      await page.goto(link(`${open.url}green.zip`));
      await waitState(page, 'ready', 60);
      // The race needs the zip's request on its way when the folder is chosen.
      let timer;
      const late = new Promise((resolve) => { timer = setTimeout(resolve, 60000, 'late'); });
      const first = await Promise.race([whenAsked, late]);
      clearTimeout(timer);
      assert.notEqual(first, 'late', 'the page did not ask for the zip within 60 s of being ready');
      await page.setInputFiles('#folder', makeFolder({ 'ms.xm': steadyToneXm() }));
      await waitChosen(page);
      release();
      await waitFor(page, 'the link\'s end', () => document.getElementById('share-link').hidden, null, 20);
      assert.equal(await page.locator('#chosen-title').innerText(), 'Your files');
      assert.match(await page.locator('#chosen-summary').innerText(), /The music: your ms\.xm\./);
      assert.doesNotMatch(await page.locator('#chosen-list').innerText(), /ti\.cng/);
    } finally {
      await context.close();
    }
  });

  const fails = [
    { name: 'a host that lets no other site read it', address: `${closed}green.zip`, line: /could not be read: .*Access-Control-Allow-Origin/ },
    { name: 'a file that is not there', address: `${open.url}gone.zip`, line: /could not be read: it answered 404/ },
    { name: 'a zip that is none', address: `${open.url}not-a.zip`, line: /could not be read: it is not a zip that can be read/ },
  ];
  for (const c of fails) {
    await t.test(c.name, async () => {
      const { context, page } = await openPage(link(c.address));
      try {
        await waitState(page, 'ready', 60);
        await waitFor(page, 'the line about the address', () => /could not be read/.test(document.getElementById('share-link').textContent), null, 20);
        const line = await page.locator('#share-link').innerText();
        assert.match(line, c.line);
        assert.ok(line.includes(c.address), `the line does not name the address: ${line}`);
        assert.ok(await page.locator('#start').isVisible(), 'the start screen is not shown');
        assert.ok(await page.locator('#share-link').isVisible(), 'the line is not shown');
      } finally {
        await context.close();
      }
    });
  }
});

// WebKitGTK 2.50 builds its video encoder with GStreamer's autovideoflip (GStreamer 1.24 and
// later) and leaves it unlinked without one; its recorder then hands over nothing, even for a
// plain canvas with no sound, and the page must say so and save no empty file. Debian 12 has
// GStreamer 1.22. With one, it drops every frame of a canvas resized after its capture began,
// and the program sizes the canvas as it shows its first picture, after the recorder started.
const recordsNothing = engine === 'webkit' && !gstreamerHas('autovideoflip');
const recordingWhy = engine === 'webkit' && (recordsNothing
  ? 'WebKitGTK 2.50\'s recorder hands over nothing without GStreamer\'s autovideoflip (1.24 and later; Debian 12 has 1.22)'
  : 'WebKitGTK 2.50\'s recorder drops every frame of a canvas resized after its capture began, as the program\'s is at its first picture');

function gstreamerHas(element) {
  const run = spawnSync('gst-inspect-1.0', ['--exists', element]);
  if (run.error) throw new Error(`gst-inspect-1.0: ${run.error.message} (scripts/install-deps.sh web installs gstreamer1.0-tools)`);
  return run.status === 0;
}

test(named('a video recorded as it plays: picture and sound, about as long as it ran', 'folder-input', 'download'), { todo: recordingWhy }, async () => {
  const { context, page, problems } = await openPage(new URL('index.html', base).href);
  let video;
  try {
    await waitState(page, 'ready', 60);
    await page.setInputFiles('#folder', makeFolder({ 'ti.cng': plainPng(800, 600, green), 'ms.xm': steadyToneXm() }));
    await waitChosen(page);
    assert.match(await page.locator('#chosen').innerText(), /real time.*sprite-capture/s);
    await page.click('#share-record');
    await waitFor(page, 'the recording', () => /Recording in real time/.test(document.getElementById('share-recording').textContent), null, 10);
    await sleep(5000);
    video = await download(page, '#share-stop-recording');
    assert.equal(await page.evaluate(() => window.spriteState), 'running', 'stopping the recording stopped the demo');
    assert.deepEqual(problems, [], `errors seen: ${problems.join('; ')}`);
  } finally {
    await context.close();
  }
  console.log(`# recording: ${video.name}, ${video.bytes.length} bytes`);
  const probe = spawnSync('ffprobe', ['-v', 'error', '-show_entries', 'stream=codec_type,codec_name,width,height:format=format_name',
    '-of', 'json', video.path], { encoding: 'utf8' });
  assert.equal(probe.status, 0, probe.stderr);
  const { streams, format } = JSON.parse(probe.stdout);
  // Named for what it holds: WebM where the engine records it, MP4 where it records only that.
  assert.equal(path.extname(video.name), { 'matroska,webm': '.webm', 'mov,mp4,m4a,3gp,3g2,mj2': '.mp4' }[format.format_name],
    `${video.name} holds ${format.format_name}`);
  assert.deepEqual(streams.map((s) => s.codec_type).sort(), ['audio', 'video'], probe.stdout);
  // A recorder's WebM names no duration: the last packet's time tells it.
  const packets = spawnSync('ffprobe', ['-v', 'error', '-show_entries', 'packet=pts_time', '-of', 'csv=p=0', video.path],
    { encoding: 'utf8' });
  const last = Math.max(...packets.stdout.split('\n').filter(Boolean).map(Number));
  console.log(`# recording: ${streams.map((s) => s.codec_name).join(' and ')}, ${last.toFixed(2)} s`);
  assert.ok(last > 4.5 && last < 6.5, `the video lasts ${last} s, not about 5 s`);
  const frame = path.join(path.dirname(video.path), 'last.png');
  const decoded = spawnSync('ffmpeg', ['-v', 'error', '-i', video.path, '-an', '-update', '1', '-pix_fmt', 'rgb24', frame]);
  assert.equal(decoded.status, 0, String(decoded.stderr));
  const colour = medianColour(decodePng(fs.readFileSync(frame)));
  console.log(`# recording's last frame: median colour ${colour.join(', ')}`);
  assert.ok(isGreen(colour), `the last frame is not the green background: ${colour.join(', ')}`);
  // The demo's music rises from its start: the tone is heard, louder in the last second.
  const loudness = (from, to) => {
    const run = spawnSync('ffmpeg', ['-v', 'info', '-i', video.path, '-vn', '-af',
      `atrim=${from}:${to},volumedetect`, '-f', 'null', '-'], { encoding: 'utf8' });
    return Number((run.stderr.match(/mean_volume: (-?[\d.]+) dB/) || [])[1]);
  };
  // The sound's own last second: a recorder may end its sound a little before its picture.
  const sound = spawnSync('ffprobe', ['-v', 'error', '-select_streams', 'a', '-show_entries', 'packet=pts_time', '-of', 'csv=p=0', video.path],
    { encoding: 'utf8' });
  const soundTimes = sound.stdout.split('\n').filter(Boolean).map(Number);
  const soundEnd = Math.max(...soundTimes);
  assert.ok(soundEnd > last - 2, `the sound ends at ${soundEnd} s, the picture at ${last} s`);
  // A browser's sound device may start a second or more after its context says it runs, and
  // the music with it, as the visitor hears it: the rise is measured from the sound's start.
  const soundStart = Math.min(...soundTimes);
  assert.ok(soundStart + 1.5 <= soundEnd - 1, `the sound runs only from ${soundStart} s to ${soundEnd} s`);
  const levels = [loudness(soundStart + 0.5, soundStart + 1.5), loudness(soundEnd - 1, soundEnd)];
  console.log(`# recording's sound: ${soundStart.toFixed(2)} to ${soundEnd.toFixed(2)} s, mean volume ${levels.join(' dB, then ')} dB`);
  assert.ok(levels[1] > -45, `the video's sound is silent at its end: mean volume ${levels[1]} dB`);
  assert.ok(levels[1] > levels[0] + 3, `the video's music does not rise: ${levels.join(' dB, then ')} dB`);
});

test(named(`a recording of the shipped demo ends with it, and the video is handed over${recordsNothing ? ' [this engine records nothing: the page says so]' : ''}`, 'download'), { todo: !recordsNothing && recordingWhy }, async () => {
  const { context, page, problems } = await openPage(new URL('index.html', base).href);
  let video;
  try {
    await waitState(page, 'ready', 60);
    const extension = await page.evaluate(() => (MediaRecorder.isTypeSupported('video/webm') ? 'webm' : 'mp4'));
    assert.match(await page.locator('#start').innerText(), /real time.*sprite-capture/s);
    await page.click('#share-record-shipped');
    await waitFor(page, 'the recording', () => /Recording in real time/.test(document.getElementById('share-recording').textContent), null, 10);
    await sleep(2000);
    if (recordsNothing) {
      await pressEscape(page);
      await waitState(page, 'ended', 10);
      await waitFor(page, 'the line that nothing was recorded',
        () => /^This browser recorded nothing: sprite-capture makes the video/.test(document.getElementById('share-video').textContent), null, 10);
      assert.equal(await page.evaluate(() => window.spriteSaved.length), 0, 'an empty video was saved');
      assert.ok(!(await page.locator('#share-recording').isVisible()), 'the recording bar stays after the end');
      return;
    }
    const [file] = await Promise.all([page.waitForEvent('download', { timeout: 60000 }), pressEscape(page)]);
    video = path.join(tempFolder('sprite-download-'), file.suggestedFilename());
    await file.saveAs(video);
    await waitState(page, 'ended', 10);
    assert.equal(file.suggestedFilename(), `Sprite.${extension}`);
    assert.match(await page.locator('#end').innerText(), new RegExp(`The video, Sprite\\.${extension}, is saved: Save Sprite\\.${extension} again`));
    assert.ok(!(await page.locator('#share-recording').isVisible()), 'the recording bar stays after the end');
    assert.deepEqual(problems, [], `errors seen: ${problems.join('; ')}`);
  } finally {
    await context.close();
  }
  if (recordsNothing) return;
  const probe = spawnSync('ffprobe', ['-v', 'error', '-show_entries', 'stream=codec_type', '-of', 'csv=p=0', video],
    { encoding: 'utf8' });
  assert.equal(probe.status, 0, probe.stderr);
  assert.deepEqual(probe.stdout.split('\n').filter(Boolean).sort(), ['audio', 'video']);
});

test('the zip library is the locked npm package\'s browser file, and the notices carry its licence', () => {
  const root = path.join(path.dirname(new URL(import.meta.url).pathname), '../..');
  const lock = JSON.parse(fs.readFileSync(path.join(root, 'web/package-lock.json'), 'utf8'));
  const wanted = JSON.parse(fs.readFileSync(path.join(root, 'web/package.json'), 'utf8')).dependencies.fflate;
  assert.match(wanted, /^\d+\.\d+\.\d+$/, 'web/package.json does not name one exact version');
  assert.equal(lock.packages['node_modules/fflate'].version, wanted);
  const installed = path.join(root, 'web/node_modules/fflate');
  assert.equal(JSON.parse(fs.readFileSync(path.join(installed, 'package.json'), 'utf8')).version, wanted);
  const notices = fs.readFileSync(path.join(root, 'web/NOTICES.txt'), 'utf8');
  const licence = fs.readFileSync(path.join(installed, 'LICENSE'), 'utf8').trim();
  assert.ok(notices.includes(`fflate (npm package fflate ${wanted}, shipped as fflate.js)`), 'the notices have no part for fflate');
  assert.ok(notices.includes(licence), 'the notices lack fflate\'s licence');
  for (const folder of [process.env.SPRITE_WEB_FOLDER, process.env.SPRITE_WEB_SHIPPED]) {
    assert.ok(fs.readFileSync(path.join(folder, 'fflate.js')).equals(fs.readFileSync(path.join(installed, 'umd/index.js'))),
      `${folder}/fflate.js is not the package's browser file`);
    const scripts = fs.readdirSync(path.join(root, 'web')).filter((name) => name.endsWith('.js')).sort();
    assert.deepEqual(fs.readdirSync(folder).filter((name) => name.endsWith('.js')).sort(),
      [...scripts, 'fflate.js', 'sprite.js'].sort(), `${folder} does not hold the page's scripts alone`);
    for (const name of scripts) {
      assert.ok(fs.readFileSync(path.join(folder, name)).equals(fs.readFileSync(path.join(root, 'web', name))),
        `${folder}/${name} is not web/${name} of this tree`);
    }
  }
});

test('a made page\'s title is written as text, whatever it holds', async () => {
  const title = 'Rock $\' n Roll $& $$ $` <b>&amp;"</b>';
  const made = await makePage({ 'ti.cng': plainPng(800, 600, green), 'ms.xm': steadyToneXm() }, title);
  const folder = unzip(made.bytes);
  const html = fs.readFileSync(path.join(folder, 'index.html'), 'utf8');
  const own = fs.readFileSync(path.join(process.env.SPRITE_WEB_FOLDER, 'index.html'), 'utf8');
  assert.ok(html.length < own.length + 1000, `index.html grew from ${own.length} to ${html.length} bytes`);
  assert.equal(html.match(/<title>/g).length, 1);
  const { context, page, problems } = await openPage(await plainServer(folder));
  try {
    await waitChosen(page);
    assert.equal(await page.title(), `${title} · Sprite`);
    assert.equal(await page.locator('#chosen-title').innerText(), title);
    assert.equal(await page.inputValue('#share-name'), title);
    assert.deepEqual(problems, [], `errors seen: ${problems.join('; ')}`);
  } finally {
    await context.close();
  }
});

test('a made page whose host lost a file says so, and plays the rest', async () => {
  const [made] = await greenPage();
  const folder = unzip(made.bytes);
  fs.rmSync(path.join(folder, 'demo', 'ti.cng'));
  const url = await plainServer(folder);
  const { context, page, problems } = await openPage(url);
  try {
    await waitChosen(page);
    const missing = page.locator('#share-missing');
    assert.ok(await missing.isVisible(), 'nothing says a file is missing');
    assert.match(await missing.innerText(), /no longer has one of its files, ti\.cng/);
    await startOwn(page, 2);
    assert.deepEqual((await reportLines(page)).sort(),
      [...badPictureLines, `ti.cng: left out: not found at ${url}demo/`].sort());
    assert.deepEqual(problems, [], `errors seen: ${problems.join('; ')}`);
  } finally {
    await context.close();
  }
});

test('the record buttons: none where the browser cannot record; none dead after the video is handed over', async (t) => {
  // The recorder must be gone before the page's own script looks for it.
  await t.test('a browser without a recorder', { skip: lacks('init-script') && 'this driver runs no script before the page\'s own, so the page has seen the recorder: Chromium and Firefox test it' }, async () => {
    const context = await browser.newContext({ viewport });
    const page = await context.newPage();
    const problems = [];
    page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
    await page.addInitScript(() => { delete window.MediaRecorder; });
    try {
      await page.goto(new URL('index.html', base).href);
      await waitState(page, 'ready', 60);
      assert.ok(!(await page.locator('#share-record-shipped').isVisible()), 'a record button is shown');
      assert.match(await page.locator('#start').innerText(), /cannot record a video/);
      // Even a click that reaches it plays the demo, and nothing fails.
      await page.evaluate(() => document.getElementById('share-record-shipped').click());
      await waitFor(page, 'a first frame', () => Module._sprite_web_frames() > 0, null, 10);
      await sleep(1000);
      assert.equal(await page.evaluate(() => window.spriteState), 'running');
      assert.ok(!(await page.locator('#share-recording').isVisible()), 'the recording bar is shown');
      assert.deepEqual(problems, [], `errors seen: ${problems.join('; ')}`);
    } finally {
      await context.close();
    }
  });
  await t.test(named('stopped while the demo runs, in a tab hidden for a while', 'download'), { todo: recordingWhy }, async () => {
    const { context, page, problems } = await openPage(new URL('index.html', base).href);
    try {
      await waitState(page, 'ready', 60);
      await page.click('#share-record-shipped');
      // A second of it: WebKit's recorder stopped before its first frames went through hands
      // over nothing.
      await waitFor(page, 'a second of recording', () => /Recording in real time, 0:0[1-9]/.test(document.getElementById('share-recording').textContent), null, 20);
      // The browser hides the tab; then shows it again.
      await page.evaluate(() => {
        for (const [hidden, state] of [[true, 'hidden'], [false, 'visible']]) {
          Object.defineProperty(document, 'hidden', { value: hidden, configurable: true });
          Object.defineProperty(document, 'visibilityState', { value: state, configurable: true });
          document.dispatchEvent(new Event('visibilitychange'));
        }
      });
      assert.match(await page.locator('#share-recording').innerText(), /tab was hidden.*stands still/s);
      const [file] = await Promise.all([page.waitForEvent('download', { timeout: 30000 }), page.click('#share-stop-recording')]);
      assert.match(file.suggestedFilename(), /\.(webm|mp4)$/);
      await waitFor(page, 'the hand-over', () => /Video saved/.test(document.getElementById('share-recording').textContent), null, 20);
      assert.ok(!(await page.locator('#share-stop-recording').isVisible()), 'a dead Stop recording stays on screen');
      assert.match(await page.locator('#share-recording').innerText(), /tab was hidden/);
      await page.evaluate(() => Module._sprite_web_stop());
      await waitState(page, 'ended', 10);
      assert.match(await page.locator('#share-video').innerText(), /is saved.*tab was hidden/s);
      assert.deepEqual(problems, [], `errors seen: ${problems.join('; ')}`);
    } finally {
      await context.close();
    }
  });
});

test('files of one\'s own dropped on a made page, without Back: the made page keeps its title and name', async () => {
  const [made] = await greenPage();
  const { context, page, problems } = await openPage(await plainServer(unzip(made.bytes)));
  try {
    await waitChosen(page);
    await page.evaluate((bytes) => {
      const transfer = new DataTransfer();
      transfer.items.add(new File([new Uint8Array(bytes)], 'ms.xm'));
      document.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, cancelable: true }));
    }, [...steadyToneXm()]);
    await waitFor(page, 'the dropped file in the list', () => /The music: your ms\.xm/.test(document.getElementById('chosen-summary').textContent), null, 20);
    await waitChosen(page);
    assert.match(await page.title(), /^Green tone · Sprite$/);
    assert.equal(await page.locator('#chosen-title').innerText(), 'Green tone');
    assert.equal(await page.inputValue('#share-name'), 'Green tone');
    assert.ok(await page.locator('#chosen-list').isVisible(), 'the dropped files are not listed');
    assert.doesNotMatch(await page.locator('#chosen-list').innerText(), /ti\.cng/);
    // The made demo's lines go with its files.
    await startOwn(page, 2);
    assert.deepEqual(await reportLines(page), []);
    assert.deepEqual(problems, [], `errors seen: ${problems.join('; ')}`);
  } finally {
    await context.close();
  }
});
