// A demo from another address (index.html?demo=URL: a made page, its folder of data files, a
// zip of it, or a plain folder with some of the demo's names) and a made page's own demo. The
// files are handed over as a chosen folder's are, as sources (sources.js) that visitor-files.js
// reads with the same limits: what is asked for first is each file's status and first bytes, a
// few answers at a time; a file is read whole only when the page takes it, one at a time, and
// never past its limit. A later choice cancels whatever of it is still on its way.
import { whenReady, onState, reportLeftOut } from './screens.js';
import { dataFileNames, pictureHead } from './program.js';
import { useFiles, newChoice, choiceSignal, isCurrent } from './visitor-files.js';
import { demoFolder, manifestName, readManifest } from './made-page.js';
import { decodeBase64, named } from './text.js';
import { largestArchive, largestList, fewAtOnce, readUpTo } from './limits.js';
import { listZip, inflateUpTo } from './zip-read.js';
import { standIn } from './sources.js';
import { loadLibrary } from './share-zip.js';
import { shared, tools } from './share.js';

class Unreadable extends Error {}

// An address as the page shows it: without a user name or password.
function shown(url) {
  const copy = new URL(url.href);
  copy.username = '';
  copy.password = '';
  return copy.href;
}

// A fetch that failed without an answer: from another site, most often a host that does not
// let other pages read its files.
function noAnswer(url) {
  const foreign = url.origin !== window.location.origin;
  return new Unreadable(foreign
    ? 'its host gave this page no answer it may read. Either it cannot be reached, or it ' +
      'does not let pages of other sites read its files (it must answer with the header ' +
      'Access-Control-Allow-Origin).'
    : 'it cannot be reached.');
}

// Each answer has a controller of its own, aborted with the choice's and once the page is done
// with it: in Firefox a cancelled body alone leaves its request open, and the next request of
// the same address then waits behind it for ever.
const requests = new WeakMap();

function get(url, signal) {
  const own = new AbortController();
  const stop = () => own.abort();
  if (signal.aborted) stop();
  else signal.addEventListener('abort', stop, { once: true });
  return fetch(url.href, { signal: own.signal }).then((response) => {
    requests.set(response, own);
    return response;
  }, (e) => {
    if (signal.aborted) throw e;
    throw noAnswer(url);
  });
}

// The rest of an answer, if any, is not wanted.
function drop(response) {
  if (response.body) response.body.cancel().catch(() => {});
  requests.get(response).abort();
}

// What readUpTo gives, with the answer ended.
function readDone(response, limit) {
  return readUpTo(response, limit).then((read) => {
    drop(response);
    return read;
  });
}

// Up to `count` first bytes of an answer, the rest cancelled; whole when that was all of it.
function readHead(response, count) {
  if (!response.body) {
    return response.arrayBuffer().then((buffer) =>
      ({ bytes: new Uint8Array(buffer), whole: true }));
  }
  const reader = response.body.getReader();
  const parts = [];
  let total = 0;
  return (function more() {
    return reader.read().then((step) => {
      if (!step.done) {
        parts.push(step.value);
        total += step.value.length;
        if (total < count) return more();
        reader.cancel().catch(() => {});
        requests.get(response).abort();
      }
      const bytes = new Uint8Array(total);
      let at = 0;
      parts.forEach((part) => { bytes.set(part, at); at += part.length; });
      return { bytes: step.done ? bytes : bytes.subarray(0, Math.max(count, 0)), whole: step.done };
    });
  })();
}

// A file at an address, asked for its status and its first bytes; null where it is not there.
function fileAt(url, name, signal) {
  return get(url, signal).then((response) => {
    if (response.status === 404) {
      drop(response);
      return null;
    }
    if (!response.ok) {
      drop(response);
      throw new Unreadable(name + ' answered ' + response.status + '.');
    }
    const length = response.headers.get('content-length');
    const said = length === null || !/^\d+$/.test(length) ? null : Number(length);
    return readHead(response, pictureHead).then((head) => ({
      size: head.whole ? head.bytes.length : said,
      head: (count) => Promise.resolve(head.bytes.subarray(0, count)),
      read: (limit) => {
        if (head.whole) {
          return Promise.resolve(head.bytes.length > limit ? { size: head.bytes.length }
            : { bytes: head.bytes });
        }
        return get(url, signal).then((again) => {
          if (!again.ok) {
            drop(again);
            throw new Unreadable(name + ' answered ' + again.status + '.');
          }
          return readDone(again, limit);
        });
      }
    }));
  });
}

// An entry of a zip at hand, inflated only as far as it is read.
function entryAt(fflate, zip, entry) {
  return {
    size: entry.size,
    head: (count) => Promise.resolve().then(() => inflateUpTo(fflate, zip, entry, count).bytes),
    read: (limit) => Promise.resolve().then(() => {
      const read = inflateUpTo(fflate, zip, entry, limit);
      return read.whole ? { bytes: read.bytes } : { size: read.size };
    })
  };
}

function parseList(bytes) {
  let list = null;
  try {
    list = JSON.parse(new TextDecoder().decode(bytes));
  } catch (e) {
    list = null;
  }
  if (!list || typeof list !== 'object') {
    throw new Unreadable('its ' + manifestName + ' is damaged.');
  }
  return list;
}

const tooLongList = 'its ' + manifestName + ' is larger than the ' + (largestList >> 10) +
  ' kB a list of files may have here.';

// A name of the list that is a file of its folder and nothing else.
function inItsFolder(name) {
  return !/[/\\%]/.test(name) && name !== '.' && name !== '..' && name !== '';
}

// The files a made page's list names, among the demo's own; `fetchFile(name)` gives each
// entry, or null where it is missing.
function fromList(list, fetchFile) {
  const names = dataFileNames();
  const leaving = list.files.concat(list.refused.map((r) => r.name))
    .filter((name) => !inItsFolder(name));
  if (leaving.length > 0) {
    throw new Unreadable('its ' + manifestName + ' names ' + named(leaving) +
      ', outside its folder.');
  }
  const wanted = list.files.filter((name, at) => names.indexOf(name) >= 0 &&
    list.files.indexOf(name) === at);
  const refused = list.refused.filter((r) => names.indexOf(r.name) >= 0 &&
    wanted.indexOf(r.name) < 0).map((r) => ({ name: r.name,
    file: standIn(r.size, r.head ? decodeBase64(r.head) : null) }));
  return fewAtOnce(wanted, fetchFile).then((found) => ({
    title: list.title,
    lines: list.lines,
    entries: refused.concat(found.filter(Boolean)),
    missing: wanted.filter((name, at) => !found[at])
  }));
}

function readFolder(url, signal) {
  function fetchFrom(folder) {
    return (name) => fileAt(new URL(encodeURIComponent(name), folder), name, signal)
      .then((source) => source && { name: name, file: source });
  }
  function listIn(folder) {
    return get(new URL(manifestName, folder), signal).then((response) => {
      if (response.status === 404) {
        drop(response);
        return null;
      }
      if (!response.ok) {
        drop(response);
        throw new Unreadable('it answered ' + response.status + '.');
      }
      return readDone(response, largestList).then((read) => {
        if (!read.bytes) throw new Unreadable(tooLongList);
        return { folder: folder, list: readManifest(parseList(read.bytes)) };
      });
    });
  }
  // A made page's folder of data files, a made page itself, or a plain folder that holds
  // some of the demo's names.
  return listIn(url).then((found) => found || listIn(new URL(demoFolder, url))).then((found) => {
    if (found) return fromList(found.list, fetchFrom(found.folder));
    const names = dataFileNames();
    return fewAtOnce(names, fetchFrom(url)).then((all) => {
      const entries = all.filter(Boolean);
      if (entries.length === 0) throw new Unreadable(noDemo);
      return { title: '', lines: [], entries: entries, missing: [] };
    });
  });
}

const noDemo = 'it holds no demo: no ' + manifestName + ', and none of the demo\'s files.';

function readArchive(url, signal) {
  return Promise.all([loadLibrary(), get(url, signal)]).then(([fflate, response]) => {
    if (!response.ok) {
      drop(response);
      throw new Unreadable('it answered ' + response.status + '.');
    }
    return readDone(response, largestArchive).then((read) => {
      if (!read.bytes) {
        throw new Unreadable('it is larger than the ' + (largestArchive >> 20) +
          ' MiB a zip may have here.');
      }
      const zip = read.bytes;
      const listed = listZip(zip);
      if (!listed) throw new Unreadable('it is not a zip that can be read.');
      // The list nearest the top, at most two folders down.
      const lists = listed.filter((entry) => entry.name.split('/').length <= 3 &&
        entry.name.slice(entry.name.lastIndexOf('/') + 1) === manifestName)
        .sort((a, b) => a.name.length - b.name.length);
      let found = null;
      if (lists.length > 0) {
        let list;
        try {
          list = inflateUpTo(fflate, zip, lists[0], largestList);
        } catch (e) {
          throw new Unreadable('it is not a zip that can be read.');
        }
        if (!list.whole) throw new Unreadable(tooLongList);
        found = { folder: lists[0].name.slice(0, lists[0].name.length - manifestName.length),
          list: readManifest(parseList(list.bytes)) };
      }
      const folder = found ? found.folder : '';
      const inFolder = new Map();
      listed.forEach((entry) => {
        const name = entry.name.slice(folder.length);
        if (entry.name.startsWith(folder) && name && name.indexOf('/') < 0 &&
            name !== manifestName && !inFolder.has(name)) inFolder.set(name, entry);
      });
      const fetchFile = (name) => Promise.resolve(inFolder.has(name)
        ? { name: name, file: entryAt(fflate, zip, inFolder.get(name)) } : null);
      if (found) return fromList(found.list, fetchFile);
      if (inFolder.size === 0) throw new Unreadable(noDemo);
      return fewAtOnce([...inFolder.keys()].sort(), fetchFile).then((entries) =>
        ({ title: '', lines: [], entries: entries, missing: [] }));
    });
  });
}

function lastName(url) {
  const parts = url.pathname.split('/').filter(Boolean);
  let name = parts.length ? parts[parts.length - 1] : url.host;
  try {
    name = decodeURIComponent(name);
  } catch (e) {
    // Left as it is written.
  }
  return name.replace(/\.zip$/i, '');
}

function showLinkLine(text) {
  tools.linkLine.textContent = text;
  tools.linkLine.hidden = false;
}

function openDemo(address, made) {
  let url;
  try {
    url = new URL(address, window.location.href);
  } catch (e) {
    url = null;
  }
  if (!url || (url.protocol !== 'http:' && url.protocol !== 'https:')) {
    showLinkLine('The demo at ' + address + ' could not be read: it is not a web address.');
    return;
  }
  const archive = /\.zip$/i.test(url.pathname);
  if (!archive && !/\/$/.test(url.pathname)) url.pathname += '/';
  const where = shown(url);
  if (url.username || url.password) {
    showLinkLine('The demo at ' + where + ' could not be read: its address holds a user name ' +
      'and password, which this page does not send. Give it without them.');
    return;
  }
  showLinkLine(made ? 'Loading ' + (made.title || 'the demo') + '…'
    : 'Loading the demo from ' + where + '…');
  // The link is a choice of its own: any later one cancels what of it is on its way.
  const mine = newChoice();
  const signal = choiceSignal();
  const names = new Promise((resolve) => whenReady(resolve));
  names.then(() => archive ? readArchive(url, signal) : readFolder(url, signal)).then((demo) => {
    whenReady(() => {
      tools.linkLine.hidden = true;
      if (!isCurrent(mine)) return;
      const title = made && made.title ? made.title : demo.title || lastName(url);
      shared.givenTitle = title;
      shared.madeTitle = !!made;
      shared.madeLines = demo.lines.concat(demo.missing.map((name) =>
        name + ': left out: not found at ' + where));
      useFiles(demo.entries, 'The demo ' + title, mine, 0);
      document.getElementById('chosen-title').textContent = title;
      tools.madeLine.textContent = made
        ? 'Made with Sprite: music and pictures with sound, shown full screen. Escape ' +
          'ends it. Back leads to the page\'s own demo, or to your own files.'
        : 'From ' + where;
      document.getElementById('chosen').classList.toggle('share-made', !!made);
      tools.madeLine.hidden = false;
      tools.missingLine.textContent = demo.missing.length === 0 ? ''
        : 'Its host no longer has ' + (demo.missing.length === 1 ? 'one of its files, '
          : demo.missing.length + ' of its files, ') + named(demo.missing) +
          ': the shipped ' + (demo.missing.length === 1 ? 'one plays' : 'ones play') +
          ' in ' + (demo.missing.length === 1 ? 'its' : 'their') + ' place.';
      tools.missingLine.hidden = demo.missing.length === 0;
    });
  }).catch((e) => {
    if (!isCurrent(mine)) {
      tools.linkLine.hidden = true;
      return;
    }
    const why = e instanceof Unreadable ? e.message : 'it could not be read (' +
      (e && e.message ? e.message : e) + ').';
    showLinkLine('The demo at ' + where + ' could not be read: ' + why +
      ' The page\'s own demo and your own files still play.');
  });
}

// The page's link (?demo=) or a made page's own demo, read at once.
export function openLinked() {
  // A made page's lines about the files its maker's run left out, once the demo runs.
  onState((state) => {
    if (state === 'running' && shared.madeLines.length > 0) {
      shared.madeLines.forEach((line) => reportLeftOut(line, null));
      shared.madeLines = [];
    }
  });

  const linked = new URLSearchParams(window.location.search).get('demo');
  const embedded = document.getElementById('sprite-demo');
  if (linked) {
    openDemo(linked, null);
  } else if (embedded) {
    let made = null;
    try {
      made = JSON.parse(embedded.textContent);
    } catch (e) {
      made = null;
    }
    if (made) openDemo(String(made.folder || demoFolder), { title: String(made.title || '') });
  }
}
