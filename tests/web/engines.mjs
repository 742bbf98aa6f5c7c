// One way to drive the page in each browser engine: SPRITE_WEB_ENGINE=chromium (the default;
// Debian's Chromium through playwright-core), firefox (Debian's firefox-esr through WebDriver BiDi,
// with puppeteer-core) or webkit (Debian's WebKitWebDriver and its MiniBrowser, W3C WebDriver over
// HTTP, on the display in DISPLAY). Each gives the part of playwright's browser, context and page
// that the page tests use, so that one set of tests runs against all three. What an engine's
// driver cannot do is named in `lacks`, for the tests to say so.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { launchBrowser as launchChromium } from './browser.mjs';
import { alive, processTree, pss } from './memory.mjs';

export const engine = process.env.SPRITE_WEB_ENGINE || 'chromium';

// What each engine's driver cannot do, by the name the tests ask for.
const lacking = {
  chromium: [],
  // BiDi has no downloads puppeteer hands over and no folder for a folder input; a window in full
  // screen cannot be resized, nor be narrower than 500 px; no phone is emulated.
  firefox: ['download', 'folder-input', 'resize-in-full-screen', 'narrow-full-screen', 'mobile'],
  // Classic WebDriver has no script before the page's own, no requests of the page's to change,
  // no touch input, no phone emulated, no folder for a folder input and no downloads; on a display
  // with no window manager, a window resized keeps no keyboard focus. Once the page leaves full
  // screen, MiniBrowser's own bar comes back: the page is shorter by its height, and the window
  // no narrower than the bar (447 px here).
  webkit: ['download', 'folder-input', 'resize-in-full-screen', 'route', 'response-type',
    'init-script', 'touch', 'mobile', 'focus-after-resize', 'size-after-full-screen'],
};
if (!(engine in lacking)) throw new Error(`SPRITE_WEB_ENGINE=${engine}: not chromium, firefox or webkit`);
export const lacks = (what) => lacking[engine].includes(what);

// A test's name, saying what it does another way in an engine whose driver cannot: `needs` names
// the steps (a folder given to the folder input; a file the page saves, handed over).
const ways = {
  'focus-after-resize': 'ended by the bar\'s stop: after a resize the window has no keyboard focus on a display with no window manager',
  'response-type': 'served so by a server of the test\'s own: this driver cannot change a response',
  route: 'served from a copy of the page without the file: this driver cannot fail a request',
  'init-script': 'the test\'s script runs once the page has loaded: this driver runs none before the page\'s own',
  'folder-input': 'the test gives the folder input the folder\'s files with their paths: this driver gives an input no folder',
  download: 'the file the page saves is taken from its link: this driver hands over no downloads',
  touch: 'a press of the mouse in place of each tap: this driver has no touch',
  mobile: 'a window of the phone\'s size: this driver emulates no phone',
  'narrow-full-screen': 'the running demo 500 px wide: this browser\'s full screen is no narrower',
  'size-after-full-screen': 'the end screen at the size the window has once the page has left full screen: this browser\'s own bar comes back then',
};
export function named(name, ...needs) {
  const other = needs.filter((n) => lacks(n)).map((n) => ways[n]);
  return other.length > 0 ? `${name} [${other.join('; ')}]` : name;
}

// Escape, as a visitor ends the demo with it: Chromium lets the page keep Escape in full screen;
// Firefox and WebKit take the first one to leave full screen, and the second reaches the page.
export async function pressEscape(page) {
  const full = await page.evaluate(() => document.fullscreenElement !== null);
  await page.keyboard.press('Escape');
  if (!full || engine === 'chromium') return;
  await page.waitForFunction(() => document.fullscreenElement === null, null, { timeout: 5000 })
    .catch(() => { throw new Error('the first Escape did not leave full screen'); });
  await page.keyboard.press('Escape');
}

// WebKit sets document.fullscreenElement, and settles the page's request, before it fires
// fullscreenchange, on which the page shows or hides its bar. A listener of the test's, added
// after the page's own, counts the changes the page has handled.
export async function countFullscreenChanges(page) {
  await page.evaluate(() => {
    window.spriteFullscreenChanges = 0;
    document.addEventListener('fullscreenchange', () => { window.spriteFullscreenChanges += 1; });
  });
}

export async function waitFullscreen(page, full, changes) {
  await page.waitForFunction(([full, changes]) => (document.fullscreenElement !== null) === full &&
    window.spriteFullscreenChanges >= changes, [full, changes], { timeout: 10000 })
    .catch(() => { throw new Error(`full screen ${full ? 'not entered' : 'not left'} (change ${changes})`); });
}

export async function launchBrowser() {
  if (engine === 'chromium') {
    const browser = await launchChromium();
    const root = await chromiumProcess(browser);
    roots.set(browser, () => [root]);
    return browser;
  }
  if (engine === 'firefox') return launchFirefox();
  return launchWebKit();
}

// ---- Memory: all of a browser's processes ------------------------------------------------------

// For each browser launched here, the processes its driver started: the browser's processes are
// those and all below them.
const roots = new WeakMap();

// Which of a browser's processes hold a page, and so end once its context is closed.
const pageProcess = {
  chromium: (command) => / --type=renderer( |$)/.test(command),
  // Content processes: none is started ahead of its page here (see the preferences).
  firefox: (command) => / -isForBrowser( |$)/.test(command),
  // Each context is a driver and a browser of its own.
  webkit: () => true,
};

async function chromiumProcess(browser) {
  const cdp = await browser.newBrowserCDPSession();
  try {
    const { processInfo } = await cdp.send('SystemInfo.getProcessInfo');
    return processInfo.find((p) => p.type === 'browser').id;
  } finally {
    await cdp.detach();
  }
}

// What the browser's processes hold now (proportional set sizes, so that pages they share count
// once), and which of them hold pages.
export function browserMemory(browser) {
  const tree = processTree(roots.get(browser)());
  return {
    bytes: tree.reduce((sum, p) => sum + pss(p.pid), 0),
    pids: tree.filter((p) => pageProcess[engine](p.command)).map((p) => p.pid),
  };
}

// Closes a context and waits until the processes of its pages (those not in `before`, the
// browser's page processes before it was opened) have ended: a measurement taken earlier would
// count them.
export async function closeAndWait(browser, context, before) {
  const during = browserMemory(browser).pids.filter((pid) => !before.includes(pid));
  await context.close();
  if (during.length === 0) throw new Error('no process of the browser\'s holds the closed page: its memory cannot be told from the next');
  const deadline = Date.now() + 20000;
  while (during.some((pid) => alive(pid))) {
    if (Date.now() >= deadline) throw new Error(`the closed page's processes ${during.filter((pid) => alive(pid)).join(', ')} did not end`);
    await sleep(100);
  }
}

// ---- What the page tests use, over an engine's few primitives ---------------------------------

// Playwright's idea of a visible element: in the document, with a box, not hidden by style.
function visible(selector) {
  const e = document.querySelector(selector);
  if (!e) return false;
  const r = e.getBoundingClientRect();
  const s = getComputedStyle(e);
  return r.width > 0 && r.height > 0 && s.visibility !== 'hidden';
}

class Locator {
  constructor(page, selector, text) {
    this.page = page;
    this.selector = selector;
    this.text = text;
  }

  // The element the locator names, as a function the page runs: its text (a RegExp's source and
  // flags) picks the innermost element under the selector whose own text matches.
  #run(body, arg) {
    const find = `(function (selector, text) {
      const root = document.querySelector(selector);
      if (!root || !text) return root ? [root] : [];
      const re = new RegExp(text[0], text[1]);
      return [...root.querySelectorAll('*')].filter((e) => re.test(e.textContent) &&
        ![...e.children].some((c) => re.test(c.textContent)));
    })`;
    const text = this.text ? [this.text.source, this.text.flags] : null;
    return this.page.evaluate(new Function('a', `const found = ${find}(a[0], a[1]); return (${body})(found, a[2]);`),
      [this.selector, text, arg]);
  }

  getByText(text) {
    return new Locator(this.page, this.selector, typeof text === 'string' ? new RegExp(text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')) : text);
  }

  count() {
    return this.#run('(found) => found.length');
  }

  isVisible() {
    if (this.text) return this.#run(`(found) => found.length > 0 && found[0].getBoundingClientRect().width > 0`);
    return this.page.evaluate(visible, this.selector);
  }

  async isHidden() {
    return !(await this.isVisible());
  }

  async innerText() {
    const text = await this.#run('(found) => found.length > 0 ? found[0].innerText : null');
    if (text === null) throw new Error(`no element ${this.selector}`);
    return text;
  }

  locator(inner) {
    return new Locator(this.page, `${this.selector} ${inner}`);
  }

  // Runs `fn` on the element, as playwright's does.
  evaluate(fn, arg) {
    return this.#run(`(found, arg) => { if (found.length === 0) throw new Error('no element'); return (${fn})(found[0], arg); }`, arg);
  }
}

class Page {
  constructor() {
    this.listeners = { pageerror: [], console: [] };
    this.keyboard = { press: (key) => this.pressKey(key) };
    this.request = {
      get: async (url) => {
        const r = await fetch(url);
        const body = await r.text();
        return { status: () => r.status, text: async () => body };
      },
    };
  }

  on(event, listener) {
    this.listeners[event]?.push(listener);
  }

  emit(event, value) {
    for (const l of this.listeners[event] ?? []) l(value);
  }

  locator(selector) {
    return new Locator(this, selector);
  }

  async waitForFunction(fn, arg, { timeout = 30000, polling = 100 } = {}) {
    const deadline = Date.now() + timeout;
    for (;;) {
      const value = await this.evaluate(fn, arg);
      if (value) return value;
      if (Date.now() > deadline) throw new Error(`timed out after ${timeout} ms waiting for ${fn}`);
      await sleep(polling);
    }
  }

  async waitForSelector(selector, { state = 'visible', timeout = 30000 } = {}) {
    const want = state !== 'hidden';
    await this.waitForFunction(new Function('s', `return (${visible})(s) === ${want};`), selector, { timeout })
      .catch(() => { throw new Error(`${selector} not ${state} within ${timeout} ms`); });
  }

  // The page's own saving of a file (a link with a name, clicked) is held and handed over here,
  // where the driver has no downloads of its own.
  holdSaves() {
    return this.evaluate(() => {
      if (window.spriteSaved) return;
      window.spriteSaved = [];
      const click = HTMLAnchorElement.prototype.click;
      HTMLAnchorElement.prototype.click = function () {
        if (!this.download) return click.call(this);
        window.spriteSaved.push({ name: this.download, href: this.href });
      };
    });
  }

  async waitForEvent(event, { timeout = 30000 } = {}) {
    if (event !== 'download') throw new Error(`no event ${event} in this driver`);
    const saved = await this.waitForFunction(() => window.spriteSaved.shift(), null, { timeout });
    const base64 = await this.evaluate(async (href) => {
      const bytes = new Uint8Array(await (await fetch(href)).arrayBuffer());
      let text = '';
      for (let n = 0; n < bytes.length; n += 0x8000) text += String.fromCharCode(...bytes.subarray(n, n + 0x8000));
      return btoa(text);
    }, saved.href);
    const bytes = Buffer.from(base64, 'base64');
    return { suggestedFilename: () => saved.name, saveAs: async (file) => fs.writeFileSync(file, bytes) };
  }

  // A folder chosen in the page's folder input, where the driver gives an input files but no
  // folder: its files go to a scratch input, each gets the path a folder picker gives it, and
  // the folder input tells the page it changed, holding them.
  async setInputFiles(selector, paths) {
    const list = [paths].flat();
    if (list.length !== 1 || !fs.statSync(list[0]).isDirectory()) return this.setFiles(selector, list);
    const folder = list[0];
    const names = fs.readdirSync(folder, { recursive: true })
      .filter((n) => fs.statSync(path.join(folder, n)).isFile()).sort();
    await this.evaluate(() => {
      const scratch = document.createElement('input');
      Object.assign(scratch, { type: 'file', multiple: true, id: 'sprite-scratch-files' });
      scratch.style.cssText = 'position: fixed; left: 0; top: 0; opacity: 0';
      document.body.appendChild(scratch);
    });
    if (names.length > 0) await this.setFiles('#sprite-scratch-files', names.map((n) => path.join(folder, n)));
    await this.evaluate(([selector, paths]) => {
      const scratch = document.getElementById('sprite-scratch-files');
      const files = Array.from(scratch.files);
      scratch.remove();
      if (files.length !== paths.length) throw new Error(`${files.length} files given for ${paths.length}`);
      files.forEach((file, n) => Object.defineProperty(file, 'webkitRelativePath', { value: paths[n] }));
      const input = document.querySelector(selector);
      Object.defineProperty(input, 'files', { value: files, configurable: true });
      input.dispatchEvent(new Event('change', { bubbles: true }));
      delete input.files;
    }, [selector, names.map((n) => `${path.basename(folder)}/${n}`)]);
  }

  inputValue(selector) {
    return this.evaluate((s) => document.querySelector(s).value, selector);
  }

  title() {
    return this.evaluate(() => document.title);
  }
}

// ---- Firefox: WebDriver BiDi through puppeteer-core -------------------------------------------

async function launchFirefox() {
  const { default: puppeteer } = await import('puppeteer-core');
  const screen = (process.env.SPRITE_WEB_SCREEN || '1280x720').split('x');
  const browser = await puppeteer.launch({
    browser: 'firefox',
    executablePath: process.env.SPRITE_FIREFOX || '/usr/bin/firefox-esr',
    headless: true,
    protocolTimeout: 60000,
    // Headless, the screen is this size (SPRITE_WEB_SCREEN, WIDTHxHEIGHT): full screen is then
    // the tests' window, as in Chromium.
    env: { ...process.env, MOZ_HEADLESS_WIDTH: screen[0], MOZ_HEADLESS_HEIGHT: screen[1] },
    // As a visitor who has allowed the page its sound.
    extraPrefsFirefox: {
      'media.autoplay.default': 0,
      'media.autoplay.block-webaudio': false,
      'full-screen-api.allow-trusted-requests-only': false,
      'browser.download.dir': '/nonexistent',
      // A page's content process is started for it and ends with it, so that the memory of a
      // closed page is not counted in the next.
      'dom.ipc.processPrelaunch.enabled': false,
    },
  });
  const wrapper = {
    async newContext(options = {}) {
      const context = await browser.createBrowserContext();
      return {
        async newPage() {
          const page = new FirefoxPage(await context.newPage(), options);
          await page.setViewportSize(options.viewport ?? { width: 1280, height: 720 });
          if (options.timezoneId) await page.page.emulateTimezone(options.timezoneId);
          return page;
        },
        close: () => context.close(),
      };
    },
    close: () => browser.close(),
  };
  roots.set(wrapper, () => [browser.process().pid]);
  return wrapper;
}

class FirefoxPage extends Page {
  constructor(page, options) {
    super();
    this.page = page;
    this.options = options;
    this.routes = [];
    page.on('pageerror', (e) => this.emit('pageerror', e));
    page.on('console', (m) => this.emit('console', { type: () => (m.type() === 'error' ? 'error' : m.type()), text: () => m.text(), location: () => m.location() }));
  }

  addInitScript(fn) {
    return this.page.evaluateOnNewDocument(fn);
  }

  // A request whose address matches a pattern ('**/name') goes to its handler, with playwright's
  // abort, fetch and fulfill.
  async route(pattern, handler) {
    const suffix = pattern.replace(/^\*\*/, '');
    if (this.routes.length === 0) {
      await this.page.setRequestInterception(true);
      this.page.on('request', (request) => {
        const route = this.routes.find((r) => new URL(request.url()).pathname.endsWith(r.suffix));
        if (!route) return request.continue();
        route.handler({
          abort: () => request.abort(),
          continue: () => request.continue(),
          fetch: async () => {
            const r = await fetch(request.url());
            const body = Buffer.from(await r.arrayBuffer());
            return { status: r.status, body, headers: () => Object.fromEntries(r.headers) };
          },
          fulfill: ({ response, headers, status, body }) => request.respond({
            status: status ?? response.status, headers: headers ?? response.headers(), body: body ?? response.body,
          }),
        });
      });
    }
    this.routes.push({ suffix, handler });
  }

  async goto(url) {
    await this.page.goto(url);
    await this.holdSaves();
  }

  evaluate(fn, arg) {
    return this.page.evaluate(fn, arg);
  }

  click(selector) {
    return this.page.click(selector);
  }

  tap(selector) {
    return this.page.tap(selector);
  }

  async fill(selector, value) {
    await this.page.$eval(selector, (e) => { e.value = ''; });
    await this.page.type(selector, value);
  }

  async setFiles(selector, paths) {
    const input = await this.page.$(selector);
    await input.uploadFile(...paths);
  }

  pressKey(key) {
    return this.page.keyboard.press(key);
  }

  async screenshot() {
    return Buffer.from(await this.page.screenshot({ type: 'png' }));
  }

  setViewportSize({ width, height }) {
    return this.page.setViewport({ width, height, hasTouch: Boolean(this.options.hasTouch) });
  }
}

// ---- WebKit: W3C WebDriver over HTTP, WebKitWebDriver driving MiniBrowser ---------------------

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function miniBrowser() {
  if (process.env.SPRITE_MINIBROWSER) return process.env.SPRITE_MINIBROWSER;
  const lib = '/usr/lib/x86_64-linux-gnu';
  const found = fs.readdirSync(lib).filter((d) => /^webkit2gtk-4\.\d+$/.test(d)).sort().reverse()
    .map((d) => `${lib}/${d}/MiniBrowser`).find((f) => fs.existsSync(f));
  if (!found) throw new Error(`no MiniBrowser under ${lib}/webkit2gtk-4.*/ (Debian's webkit2gtk-driver)`);
  return found;
}

// The driver holds one session at a time, so each context is a driver and a browser of its own:
// nothing of one context is seen by the next, and one left open blocks no other.
async function startWebKitDriver() {
  // The free port may be taken by another program before the driver listens on it: then the
  // driver says so and ends at once, and another port is tried.
  for (let attempt = 1; ; attempt += 1) {
    const port = await freePort();
    const driver = spawn(process.env.SPRITE_WEBKITWEBDRIVER || 'WebKitWebDriver', [`--port=${port}`],
      { stdio: ['ignore', 'ignore', 'pipe'] });
    let said = '';
    driver.stderr.on('data', (d) => { said += d; });
    const ended = new Promise((resolve) => driver.on('close', resolve));
    const origin = `http://127.0.0.1:${port}`;
    const stop = async () => {
      driver.kill();
      await ended;
    };
    const deadline = Date.now() + 20000;
    let up = false;
    while (!up && driver.exitCode === null && driver.signalCode === null && Date.now() <= deadline) {
      up = await fetch(`${origin}/status`).then((r) => r.ok, () => false);
      if (!up) await sleep(50);
    }
    if (up) return { origin, stop, pid: driver.pid };
    await stop();
    if (/Unable to listen/.test(said) && attempt < 5) continue;
    throw new Error(`WebKitWebDriver did not start on port ${port} within 20 s: ${said.trim() || 'it said nothing'}`);
  }
}

async function launchWebKit() {
  if (!process.env.DISPLAY) throw new Error('WebKit needs a display: DISPLAY is not set (run.sh starts Xvfb)');
  const binary = miniBrowser();
  // Each open context's close, and its driver's process.
  const open = new Map();
  const newContext = async (options = {}) => {
    const zone = options.timezoneId ? [`--time-zone=${options.timezoneId}`] : [];
    const { origin, stop, pid } = await startWebKitDriver();
    let session;
    try {
      const created = await command(origin, 'POST', '/session', {
        // A window that fills the display, with no bars of its own: on a display of the tests'
        // window size, the page's full screen is then that window, as in Chromium.
        capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation', '--full-screen', ...zone] } } },
      });
      session = `/session/${created.sessionId}`;
      await command(origin, 'POST', `${session}/timeouts`, { script: 300000, pageLoad: 120000 });
    } catch (e) {
      await stop();
      throw e;
    }
    // A session ended with its driver would leave its MiniBrowser behind.
    const close = async () => {
      if (!open.delete(close)) return;
      await command(origin, 'DELETE', session).catch(() => {});
      await stop();
    };
    open.set(close, pid);
    const page = new WebKitPage(origin, session);
    return {
      async newPage() {
        await page.setViewportSize(options.viewport ?? { width: 1280, height: 720 });
        return page;
      },
      close,
    };
  };
  // The browser itself must start: the first context is made at once.
  const first = await newContext();
  await first.close();
  const browser = {
    newContext,
    close: () => Promise.all([...open.keys()].map((close) => close())),
  };
  roots.set(browser, () => [...open.values()]);
  return browser;
}

async function command(origin, method, path, body) {
  // A script may run for as long as the session's script timeout; nothing else takes long.
  const wait = /\/execute\//.test(path) ? 330000 : 60000;
  const r = await fetch(`${origin}${path}`, {
    signal: AbortSignal.timeout(wait),
    method,
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  }).catch((e) => {
    throw new Error(`WebDriver ${method} ${path}: ${e.name === 'TimeoutError' ? `no answer within ${wait / 1000} s` : e.message}`);
  });
  const answer = await r.json();
  if (!r.ok) throw new Error(`WebDriver ${method} ${path}: ${answer.value?.error}: ${answer.value?.message}`);
  return answer.value;
}

const keys = { Escape: '\uE00C', Enter: '\uE007', Tab: '\uE004' };

class WebKitPage extends Page {
  constructor(origin, session) {
    super();
    this.call = (method, path, body) => command(origin, method, `${session}${path}`, body);
  }

  // No script runs before the page's own here: each runs once the page has loaded, which is
  // before anything the tests do with it.
  addInitScript(fn) {
    (this.initScripts ??= []).push(fn);
  }

  async goto(url) {
    await this.call('POST', '/url', { url });
    for (const fn of this.initScripts ?? []) await this.evaluate(fn);
    // The page's errors from here on reach the listeners; the driver has no way to see earlier
    // ones, before the page's own script ran.
    await this.call('POST', '/execute/sync', {
      script: `window.spriteProblems = [];
        addEventListener('error', (e) => spriteProblems.push(['pageerror', String(e.message)]));
        addEventListener('unhandledrejection', (e) => spriteProblems.push(['pageerror', String(e.reason)]));
        const error = console.error;
        console.error = (...a) => { spriteProblems.push(['console', a.join(' ')]); error.apply(console, a); };`,
      args: [],
    });
    await this.holdSaves();
  }

  // Runs `fn(arg)` in the page and gives its result, awaited; the page's errors seen meanwhile go
  // to the listeners.
  async evaluate(fn, arg) {
    // Around a change of full screen the driver now and then cannot read a script's result,
    // though the script ran: it is run again (the tests' scripts that change the page run
    // outside such changes).
    for (let tries = 1; ; tries++) {
      try {
        return await this.evaluateOnce(fn, arg);
      } catch (e) {
        if (tries === 3 || !/Could not parse script result/.test(e.message)) throw e;
      }
    }
  }

  async evaluateOnce(fn, arg) {
    const answer = await this.call('POST', '/execute/async', {
      script: `const [arg, done] = arguments;
        const problems = () => (window.spriteProblems ?? []).splice(0);
        Promise.resolve().then(() => (${fn})(arg))
          .then((v) => done({ value: v === undefined ? null : v, problems: problems() }),
            (e) => done({ error: String(e && e.stack || e), problems: problems() }));`,
      args: [arg === undefined ? null : arg],
    });
    for (const [kind, text] of answer.problems) {
      if (kind === 'pageerror') this.emit('pageerror', { message: text });
      else this.emit('console', { type: () => 'error', text: () => text, location: () => ({ url: '' }) });
    }
    if (answer.error) throw new Error(`in the page: ${answer.error}`);
    return answer.value;
  }

  async element(selector) {
    const found = await this.call('POST', '/element', { using: 'css selector', value: selector });
    return Object.values(found)[0];
  }

  async click(selector) {
    await this.call('POST', `/element/${await this.element(selector)}/click`, {});
  }

  // No touch here: a mouse press, which the page takes as it takes a tap.
  tap(selector) {
    return this.click(selector);
  }

  async fill(selector, value) {
    const id = await this.element(selector);
    await this.call('POST', `/element/${id}/clear`, {});
    await this.call('POST', `/element/${id}/value`, { text: value });
  }

  async setFiles(selector, paths) {
    const id = await this.element(selector);
    await this.call('POST', `/element/${id}/value`, { text: paths.join('\n') });
  }

  async pressKey(key) {
    const value = keys[key] ?? key;
    await this.call('POST', '/actions', {
      actions: [{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value }, { type: 'keyUp', value }] }],
    });
    await this.call('DELETE', '/actions');
  }

  async screenshot() {
    return Buffer.from(await this.call('GET', '/screenshot'), 'base64');
  }

  // The window is set so that its page, inside the browser's own bars, has the size asked for.
  // The page learns its new size after the driver has answered, in a resize event; one from an
  // earlier change (leaving full screen) may still come, with the new window but its old size.
  async setViewportSize({ width, height }) {
    let seen = await this.evaluate(() => [innerWidth, innerHeight]);
    let rect = { width, height };
    for (let n = 0; n < 3 && !(seen[0] === width && seen[1] === height); n++) {
      const was = await this.call('GET', '/window/rect');
      if (was.width === rect.width && was.height === rect.height) break;
      await this.evaluate(() => {
        window.spriteResizes = [];
        if (window.spriteResizesWatched) return;
        window.spriteResizesWatched = true;
        addEventListener('resize', () => spriteResizes.push([innerWidth, innerHeight, outerWidth, outerHeight]));
      });
      await this.call('POST', '/window/rect', rect);
      const now = await this.call('GET', '/window/rect');
      seen = await this.waitForFunction(([w, h]) => spriteResizes
        .findLast(([iw, ih, ow, oh]) => ow === w && oh === h && iw <= ow && ih <= oh), [now.width, now.height], { timeout: 10000 })
        .catch(() => { throw new Error(`the page did not take the window's new size ${now.width}x${now.height}`); });
      rect = { width: now.width + width - seen[0], height: now.height + height - seen[1] };
    }
    if (seen[0] === width && seen[1] === height) return;
    throw new Error(`the page could not be made ${width}x${height}: it is ${seen[0]}x${seen[1]}`);
  }
}
