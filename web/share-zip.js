// A page of the visitor's demo as one zip: the page's own files, its HTML named for the demo,
// and a folder of the files the program took, with their list. The same files and name make
// the same bytes: sorted entries, one fixed time, no extras.
import { onState, saveLink, leftOutShown } from './screens.js';
import { readData, moduleHeadSize, isModuleHead } from './program.js';
import { playOwn } from './visitor-files.js';
import { pageFiles, demoFolder, manifestName, madeIndex, manifestOf } from './made-page.js';
import { encodeBase64, leftOutLine, slug } from './text.js';
import { shared, tools } from './share.js';

// A zip entry's time holds no time zone: one built from local fields reads the same anywhere.
const zipTime = new Date(1980, 0, 1, 0, 0, 0);

// The zip library, a script of its own that sets window.fflate; loaded once, when first needed.
let library = null;
export function loadLibrary() {
  if (window.fflate) return Promise.resolve(window.fflate);
  if (!library) {
    library = new Promise((resolve, reject) => {
      const script = document.createElement('script');
      script.src = 'fflate.js';
      script.onload = () => resolve(window.fflate);
      script.onerror = () => {
        library = null;
        reject(new Error('fflate.js could not be loaded'));
      };
      document.head.appendChild(script);
    });
  }
  return library;
}

function isModule(bytes) {
  const size = Math.min(bytes.length, moduleHeadSize());
  return isModuleHead(bytes.subarray(0, size), bytes.length);
}

// What the page wrote for one of the visitor's files. A file the program will refuse is kept
// as what the page handed it (its size, and its first bytes if any), so that the made page
// refuses it with the same line and the zip carries nothing that does not play.
function kept(entry) {
  const bytes = readData(entry.name);
  if (!bytes) return { name: entry.name, refused: { size: entry.file.size } };
  if (bytes.length !== entry.file.size) {
    return { name: entry.name, refused: { size: entry.file.size, head: encodeBase64(bytes) } };
  }
  if (entry.name === 'ms.xm' && !isModule(bytes)) {
    const head = bytes.subarray(0, Math.min(bytes.length, moduleHeadSize()));
    return { name: entry.name, refused: { size: bytes.length, head: encodeBase64(head) } };
  }
  return { name: entry.name, bytes: bytes };
}

// The program's lines about the files it left out in this page's run, by file name: after a
// run, a made page leaves those files out too and shows their lines.
function leftOutLines() {
  const lines = {};
  leftOutShown().forEach((shown) => {
    const found = leftOutLine(shown);
    if (found) lines[found.name] = found.line;
  });
  return lines;
}

function bytesOf(response) {
  return response.arrayBuffer().then((buffer) => new Uint8Array(buffer));
}

// In the library's workers, so that the page still answers while large pictures are packed;
// where a page may start no worker, on the page itself. Both make the same bytes.
function compress(fflate, entries) {
  const options = { level: 9, mtime: zipTime, os: 3, attrs: 0o100644 << 16 };
  return new Promise((resolve) => {
    try {
      fflate.zip(entries, options, (error, zip) => {
        resolve(error ? fflate.zipSync(entries, options) : zip);
      });
    } catch (e) {
      resolve(fflate.zipSync(entries, options));
    }
  });
}

function makePage(button, status) {
  if (!shared.current) return;
  const title = tools.nameInput.value.trim() || 'My demo';
  const lines = leftOutLines();
  const files = shared.current.taken.map((entry) =>
    lines[entry.name] ? { name: entry.name, line: lines[entry.name] } : kept(entry));
  button.disabled = true;
  status.textContent = 'Making the page…';
  Promise.all([loadLibrary()].concat(pageFiles.map((name) =>
    fetch(name, { cache: 'no-cache' }).then((response) => {
      if (!response.ok) throw new Error(name + ' answered ' + response.status);
      return bytesOf(response);
    })))).then((results) => {
    const fflate = results[0];
    const entries = {};
    pageFiles.forEach((name, n) => { entries[name] = results[n + 1]; });
    entries['index.html'] = fflate.strToU8(madeIndex(fflate.strFromU8(entries['index.html']),
      title));
    files.forEach((file) => {
      if (file.bytes) entries[demoFolder + file.name] = file.bytes;
    });
    entries[demoFolder + manifestName] = fflate.strToU8(
      JSON.stringify(manifestOf(title, files), null, 1) + '\n');
    const sorted = {};
    Object.keys(entries).sort().forEach((name) => { sorted[name] = entries[name]; });
    return compress(fflate, sorted);
  }).then((zip) => {
    const name = slug(title) + '.zip';
    const link = saveLink(new Blob([zip], { type: 'application/zip' }), name);
    status.textContent = 'Made ' + name + ': ';
    status.appendChild(link);
  }).catch((e) => {
    status.textContent = 'The page could not be made: ' + (e && e.message ? e.message : e);
  }).then(() => {
    button.disabled = button === tools.makeButton && playOwn.disabled;
  });
}

export function wireZip() {
  tools.makeButton.addEventListener('click', () => makePage(tools.makeButton, tools.makeStatus));
  tools.makeAfter.addEventListener('click', () => makePage(tools.makeAfter, tools.makeAfterStatus));
  onState((state) => {
    if (state === 'ended') {
      tools.makeAfterRow.hidden = !shared.current ||
        document.getElementById('chosen').classList.contains('share-made');
    }
  });
}
