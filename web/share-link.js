// A demo from another address (index.html?demo=URL: a made page, its folder of data files, a
// zip of it, or a plain folder with some of the demo's names) and a made page's own demo: read
// while the program loads, then handed over as a chosen folder's files are.
import { whenReady, onState, reportLeftOut } from './screens.js';
import { dataFileNames, largestFor } from './program.js';
import { useFiles, newChoice } from './visitor-files.js';
import { demoFolder, manifestName, readManifest } from './made-page.js';
import { decodeBase64 } from './text.js';
import { largestArchive, readUpTo } from './limits.js';
import { loadLibrary } from './share-zip.js';
import { shared, tools } from './share.js';

function Unreadable(text) {
  this.message = text;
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

function get(url) {
  return fetch(url.href).catch(() => { throw noAnswer(url); });
}

// A file of `size` bytes of which only `head` (perhaps none) is at hand, as the page's
// reading of files asks for it.
function standIn(name, size, head) {
  const blob = new Blob(head ? [head] : []);
  return {
    name: name,
    size: size,
    slice: (from, to) => blob.slice(from, to),
    arrayBuffer: () => head ? blob.arrayBuffer() : Promise.reject(new Error(name + ' is not kept'))
  };
}

function entryOf(name, read) {
  return { name: name, file: read.bytes ? new File([read.bytes], name) : standIn(name, read.size) };
}

function fromManifest(manifest, fetchFile) {
  const list = readManifest(manifest);
  shared.madeLines = list.lines;
  const entries = list.refused.map((r) => ({ name: r.name,
    file: standIn(r.name, r.size, r.head ? decodeBase64(r.head) : null) }));
  return Promise.all(list.files.map(fetchFile)).then((found) => entries.concat(found.filter(Boolean)));
}

function readFolder(url) {
  function fetchFrom(folder) {
    return (name) => get(new URL(encodeURIComponent(name), folder)).then((response) => {
      if (response.status === 404) return null;
      if (!response.ok) throw new Unreadable(name + ' answered ' + response.status + '.');
      return readUpTo(response, largestFor(name)).then((read) => entryOf(name, read));
    });
  }
  function manifestIn(folder) {
    return get(new URL(manifestName, folder)).then((response) => {
      if (response.status === 404) return null;
      if (!response.ok) throw new Unreadable('it answered ' + response.status + '.');
      return response.json().catch(() => null).then((manifest) => {
        if (!manifest || typeof manifest !== 'object') {
          throw new Unreadable('its ' + manifestName + ' is damaged.');
        }
        return { folder: folder, manifest: manifest };
      });
    });
  }
  // A made page's folder of data files, a made page itself, or a plain folder that holds
  // some of the demo's names.
  return manifestIn(url).then((found) => found || manifestIn(new URL(demoFolder, url)))
    .then((found) => {
      if (found) {
        return { title: String(found.manifest.title || ''),
          entries: fromManifest(found.manifest, fetchFrom(found.folder)) };
      }
      return { title: '', entries: Promise.all(dataFileNames().map(fetchFrom(url)))
        .then((all) => all.filter(Boolean)) };
    });
}

function readArchive(url) {
  return Promise.all([loadLibrary(), get(url)]).then(([fflate, response]) => {
    if (!response.ok) throw new Unreadable('it answered ' + response.status + '.');
    return readUpTo(response, largestArchive).then((read) => {
      if (!read.bytes) {
        throw new Unreadable('it is larger than the ' + (largestArchive >> 20) +
          ' MiB a zip may have here.');
      }
      const listed = [];
      let manifestAt = null;
      try {
        const found = fflate.unzipSync(read.bytes, { filter: (entry) => {
          listed.push(entry);
          const base = entry.name.slice(entry.name.lastIndexOf('/') + 1);
          return base === manifestName && entry.originalSize < (1 << 20) &&
            entry.name.split('/').length <= 3;
        } });
        Object.keys(found).sort((a, b) => a.length - b.length).slice(0, 1).forEach((name) => {
          manifestAt = { folder: name.slice(0, name.length - manifestName.length),
            manifest: JSON.parse(fflate.strFromU8(found[name])) };
        });
      } catch (e) {
        throw new Unreadable('it is not a zip that can be read.');
      }
      const folder = manifestAt ? manifestAt.folder : '';
      const sizes = {};
      listed.forEach((entry) => {
        const name = entry.name.slice(folder.length);
        if (entry.name.indexOf(folder) === 0 && name && name.indexOf('/') < 0 &&
            name !== manifestName) sizes[name] = entry.originalSize;
      });
      const wanted = Object.keys(sizes).filter((name) => sizes[name] <= largestFor(name));
      const data = fflate.unzipSync(read.bytes, { filter: (entry) =>
        entry.name.indexOf(folder) === 0 && wanted.indexOf(entry.name.slice(folder.length)) >= 0 });
      function fetchFile(name) {
        if (!(name in sizes)) return Promise.resolve(null);
        const bytes = data[folder + name];
        return Promise.resolve(entryOf(name, bytes ? { bytes: bytes } : { size: sizes[name] }));
      }
      if (manifestAt) {
        return { title: String(manifestAt.manifest.title || ''),
          entries: fromManifest(manifestAt.manifest, fetchFile) };
      }
      return { title: '', entries: Promise.all(Object.keys(sizes).sort().map(fetchFile)) };
    });
  });
}

function lastName(url) {
  const parts = url.pathname.split('/').filter(Boolean);
  const name = parts.length ? decodeURIComponent(parts[parts.length - 1]) : url.host;
  return name.replace(/\.zip$/i, '');
}

// A choice the visitor made while a link's files were on their way wins over them.
let superseded = false;
function supersede() {
  superseded = true;
  shared.current = null;
}

function showLinkLine(text) {
  tools.linkLine.textContent = text;
  tools.linkLine.hidden = false;
}

function openDemo(address, made) {
  let url;
  try {
    url = new URL(address, window.location.href);
    if (url.protocol !== 'http:' && url.protocol !== 'https:') throw new Error('scheme');
  } catch (e) {
    showLinkLine('The demo at ' + address + ' could not be read: it is not a web address.');
    return;
  }
  const archive = /\.zip$/i.test(url.pathname);
  if (!archive && !/\/$/.test(url.pathname)) url.pathname += '/';
  showLinkLine(made ? 'Loading ' + (made.title || 'the demo') + '…'
    : 'Loading the demo from ' + url.href + '…');
  const names = new Promise((resolve) => whenReady(resolve));
  const read = names.then(() => archive ? readArchive(url) : readFolder(url));
  read.then((demo) => demo.entries.then((entries) => {
    const title = made && made.title ? made.title : demo.title || lastName(url);
    whenReady(() => {
      tools.linkLine.hidden = true;
      if (superseded) return;
      shared.givenTitle = title;
      useFiles(entries, 'The demo ' + title, newChoice(), 0);
      document.getElementById('chosen-title').textContent = title;
      tools.madeLine.textContent = made
        ? 'Made with Sprite: music and pictures with sound, shown full screen. Escape ' +
          'ends it. Back leads to the page\'s own demo, or to your own files.'
        : 'From ' + url.href;
      document.getElementById('chosen').classList.toggle('share-made', !!made);
      tools.madeLine.hidden = false;
    });
  })).catch((e) => {
    const why = e instanceof Unreadable ? e.message : 'it could not be read (' +
      (e && e.message ? e.message : e) + ').';
    showLinkLine('The demo at ' + url.href + ' could not be read: ' + why +
      ' The page\'s own demo and your own files still play.');
  });
}

// The page's link (?demo=) or a made page's own demo, read at once.
export function openLinked() {
  document.getElementById('folder').addEventListener('change', supersede);
  document.addEventListener('drop', supersede);
  document.getElementById('play-shipped').addEventListener('click', supersede);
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
