// The files a visitor gives: a chosen folder, dropped files or a dropped folder, and the files
// a link or a made page hands over the same way. Each is checked against the program's limits
// before it is read, put in the place of the shipped file of its name, and listed.
import { chosen, hideAll, showMessage, showStart, addLine, state } from './screens.js';
import { run, dataFileNames, putBackShipped, writeData, writeSizeOnly, largestFor, pictureHead,
  isPictureHead, moduleHeadSize, isModuleHead, bringAs, broughtAs } from './program.js';
import { byName, named } from './text.js';

const chosenList = document.getElementById('chosen-list');
export const playOwn = document.getElementById('play-own');
const folderInput = document.getElementById('folder');

// Each choice of files, and each way back, counts one up. Work that an earlier choice started
// and that ends later (a read, a folder's listing) finds itself outdated and changes nothing.
let choice = 0;

export function newChoice() {
  choice += 1;
  return choice;
}

// Those told of the files each choice took: work(taken, what).
const takers = [];
export function onChosen(work) {
  takers.push(work);
}

// Whether the loader may take a file for a picture; one it would refuse by its first bytes
// gets those bytes alone, so that a folder of large files of other kinds is never read.
function mayBePicture(name, file) {
  if (name === 'ms.xm' || file.size <= pictureHead) return Promise.resolve(null);
  return file.slice(0, pictureHead).arrayBuffer().then((bytes) => {
    const head = new Uint8Array(bytes);
    return isPictureHead(head) ? null : head;
  }, () => null);
}

// Resolves once the file is in place, or changes nothing if a later choice came meanwhile.
function writeFile(name, file, mine) {
  if (file.size > largestFor(name)) {
    writeSizeOnly(name, file.size);
    return Promise.resolve();
  }
  return mayBePicture(name, file).then((refused) => {
    if (mine !== choice) return;
    if (refused) {
      writeData(name, refused);
      return;
    }
    return readWhole(name, file, mine);
  });
}

function readWhole(name, file, mine) {
  return file.arrayBuffer().then((bytes) => {
    if (mine !== choice) return;
    writeData(name, new Uint8Array(bytes));
  }, () => {
    // A file the browser cannot read any more is one the program cannot read either.
    if (mine === choice) writeSizeOnly(name, file.size);
  });
}

// One file after another, so that the browser holds one read at a time.
function inTurn(items, work, mine) {
  let at = 0;
  function next() {
    if (mine !== choice || at >= items.length) return Promise.resolve();
    const item = items[at++];
    return Promise.resolve(work(item)).then(next);
  }
  return next();
}

function isModule(file) {
  const size = Math.min(file.size, moduleHeadSize());
  if (size === 0) return Promise.resolve(false);
  return file.slice(0, size).arrayBuffer().then((bytes) => isModuleHead(new Uint8Array(bytes),
    file.size), () => false);
}

// Files of a chosen folder or a drop, each {name, file}: those named as a data file take
// its place; without an ms.xm, a single file of another name, or the one module among
// them, is the music. `mine` is the choice they belong to; `nested` counts files in
// subfolders, which are not used.
export function useFiles(entries, what, mine, nested) {
  if (state() !== 'ready' || mine !== choice) return;
  putBackShipped();
  hideAll();
  const summary = document.getElementById('chosen-summary');
  summary.textContent = '';
  chosenList.textContent = '';
  playOwn.disabled = true;
  chosen.hidden = false;
  const status = document.getElementById('chosen-status');
  status.textContent = entries.length > 0 ? 'Reading your files…' : '';
  const names = dataFileNames();
  const taken = [];
  const others = [];
  entries.slice().sort(byName).forEach((entry) => {
    if (names.indexOf(entry.name) >= 0) taken.push(entry);
    else others.push(entry);
  });
  const hasMusic = taken.some((e) => e.name === 'ms.xm');
  let modules = [];
  let looked = Promise.resolve();
  if (!hasMusic && entries.length === 1 && others.length === 1) {
    modules = others.slice();
  } else if (!hasMusic) {
    looked = inTurn(others, (entry) => isModule(entry.file).then((yes) => {
      if (yes) modules.push(entry);
    }), mine);
  }
  looked.then(() => {
    if (mine !== choice) return;
    if (modules.length === 1) {
      bringAs('ms.xm', modules[0].name);
      taken.push({ name: 'ms.xm', file: modules[0].file });
      others.splice(others.indexOf(modules[0]), 1);
    }
    taken.sort(byName);
    describe(summary, what, entries, taken, others, modules, names, nested);
    return inTurn(taken, (entry) => writeFile(entry.name, entry.file, mine), mine).then(() => {
      if (mine !== choice) return;
      status.textContent = '';
      playOwn.disabled = false;
      playOwn.focus();
      takers.forEach((work) => work(taken, what));
    });
  }).catch((e) => {
    if (mine !== choice) return;
    showMessage('Error', 'Your files could not be read: ' + (e && e.message ? e.message : e));
  });
}

// What will play, above the list where it is always in sight, then each file of the list.
function describe(summary, what, entries, taken, others, modules, names, nested) {
  const music = taken.filter((e) => e.name === 'ms.xm')[0];
  if (entries.length === 0) {
    addLine(summary, what + ' holds no files: the shipped files play.');
  } else if (taken.length === 0) {
    addLine(summary, what + ' holds none of the demo\'s files: the shipped files play.');
  }
  if (music) {
    addLine(summary, 'The music: ' + (broughtAs['ms.xm'] ? 'your ' + broughtAs['ms.xm'] +
      ', as ms.xm.' : 'your ms.xm.'));
  } else {
    addLine(summary, 'The shipped music, ms.xm, plays' + (modules.length > 1
      ? ': ' + modules.length + ' of your files are modules (' +
        named(modules.map((e) => e.name)) + '); name the one to play ms.xm.' : '.'));
  }
  const pictures = taken.length - (music ? 1 : 0);
  const rest = names.filter((name) => name !== 'ms.xm' && !taken.some((e) => e.name === name));
  if (pictures > 0 && rest.length > 0) {
    addLine(summary, rest.length === 1
      ? 'The shipped ' + rest[0] + ' is shown in place of the other picture.'
      : 'The shipped pictures are shown in place of the ' + rest.length + ' others.');
  }
  taken.forEach((entry) => {
    addLine(chosenList, broughtAs[entry.name] ? entry.name + ' (your ' + broughtAs[entry.name] +
      '), the music' : entry.name);
  });
  if (others.length > 0) {
    addLine(chosenList, others.length === 1
      ? others[0].name + ' is not named as a file of the demo and is not used.'
      : others.length + ' files are not named as files of the demo and are not used (' +
        named(others.map((e) => e.name)) + ').');
  }
  if (nested > 0) {
    addLine(chosenList, nested === 1 ? '1 file in its subfolders is not used.'
      : nested + ' files in its subfolders are not used.');
  }
}

// Dropped files, or the files of one dropped folder.
function droppedEntries(transfer) {
  const items = Array.from(transfer.items || []);
  const directories = items.map((item) => item.webkitGetAsEntry ? item.webkitGetAsEntry() : null)
    .filter((entry) => entry && entry.isDirectory);
  if (directories.length === 1 && items.length === 1) {
    return new Promise((resolve) => {
      const reader = directories[0].createReader();
      let found = [];
      (function more() {
        reader.readEntries((batch) => {
          if (batch.length === 0) {
            Promise.all(found.filter((e) => e.isFile).map((e) => new Promise((done) => {
              e.file((file) => done({ name: e.name, file: file }), () => done(null));
            }))).then((all) => resolve(all.filter(Boolean)));
            return;
          }
          found = found.concat(batch);
          more();
        }, () => resolve([]));
      })();
    });
  }
  return Promise.resolve(Array.from(transfer.files || [], (file) => ({ name: file.name, file: file })));
}

// The start screen's ways to choose, and the chosen files' Start and Back.
export function wireChoices() {
  // Only the folder's own files: the desktop reads no subfolder.
  folderInput.addEventListener('change', () => {
    const files = Array.from(folderInput.files || []);
    const entries = [];
    let nested = 0;
    files.forEach((file) => {
      const parts = (file.webkitRelativePath || file.name).split('/');
      if (parts.length <= 2) entries.push({ name: file.name, file: file });
      else nested++;
    });
    const folder = files.length > 0 ? (files[0].webkitRelativePath || '').split('/')[0] : '';
    useFiles(entries, folder ? 'The folder ' + folder : 'The folder', newChoice(), nested);
    folderInput.value = '';
  });
  document.addEventListener('dragover', (e) => {
    if (state() !== 'ready') return;
    e.preventDefault();
    e.dataTransfer.dropEffect = 'copy';
    document.body.classList.add('dragging');
  });
  document.addEventListener('dragleave', (e) => {
    if (!e.relatedTarget) document.body.classList.remove('dragging');
  });
  document.addEventListener('drop', (e) => {
    document.body.classList.remove('dragging');
    if (state() !== 'ready') return;
    e.preventDefault();
    const mine = newChoice();
    droppedEntries(e.dataTransfer).then((entries) => {
      useFiles(entries, entries.length === 1 ? 'The file' : 'The files', mine, 0);
    });
  });
  document.getElementById('play-shipped').addEventListener('click', () => {
    newChoice();
    putBackShipped();
    run();
  });
  playOwn.addEventListener('click', run);
  document.getElementById('choose-again').addEventListener('click', () => {
    newChoice();
    putBackShipped();
    showStart();
  });
}
