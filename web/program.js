// Running the program: its Module (sprite.js reads it), the start inside the visitor's click,
// its end, and its files: the shipped ones at the root, a visitor's put in their place, the
// shipped ones parked whole to be put back. The program's own limits and its tests of a file's
// first bytes come from it, so that the page refuses what the desktop refuses.
import { limitFor } from './limits.js';
import { canvas, hideAll, setState, showMessage, showEnd, showStart, setLoadingText, state,
  enterFullscreen, reportLeftOut, programLoaded } from './screens.js';

const parked = '/.shipped';
let parkedNames = {};
// The program's name for a file the visitor brought under another name.
export let broughtAs = {};

export function bringAs(name, theirs) {
  broughtAs[name] = theirs;
}

// WebKit (Safari's engine) keeps a sound context suspended that was made outside the visitor's
// gesture, or after its page asked for the full screen; the program opens its sound only on its
// first frames. So the context is made and resumed here, inside the click or tap and before the
// full screen, and the program's sound takes it.
function startSound() {
  const Context = window.AudioContext || window.webkitAudioContext;
  if (!Context) return;
  const sdl = Module.SDL2 || (Module.SDL2 = {});
  if (!sdl.audioContext) sdl.audioContext = new Context();
  if (sdl.audioContext.state === 'suspended') sdl.audioContext.resume();
}

export function run() {
  if (state() !== 'ready') return;
  hideAll();
  setState('running');
  startSound();
  enterFullscreen();
  canvas.focus();
  try {
    // Called inside the click so that the program may open sound.
    Module.callMain([]);
  } catch (e) {
    if (!(e && e.name === 'ExitStatus')) {
      showMessage('Error', 'The demo stopped: ' + (e && e.message ? e.message : e));
    }
  }
}

export function stop() {
  Module._sprite_web_stop();
}

// The demo's data files are the shipped ones, at the root of the program's files.
export function dataFileNames() {
  return Module.FS.readdir('/').filter((name) => Module.FS.isFile(Module.FS.stat('/' + name).mode));
}

// A visitor's file goes away with its node, and the shipped one comes back as it was.
export function putBackShipped() {
  const FS = Module.FS;
  Object.keys(parkedNames).forEach((name) => {
    try {
      FS.unlink('/' + name);
    } catch (e) {
      // Parked but not yet replaced.
    }
    FS.rename(parked + '/' + name, '/' + name);
  });
  parkedNames = {};
  broughtAs = {};
}

function makeRoom(name) {
  const FS = Module.FS;
  if (!(name in parkedNames)) {
    FS.rename('/' + name, parked + '/' + name);
    parkedNames[name] = true;
  } else {
    try { FS.unlink('/' + name); } catch (e) { /* not yet replaced */ }
  }
}

export function writeData(name, bytes) {
  makeRoom(name);
  Module.FS.writeFile('/' + name, bytes, { canOwn: true });
}

// A file larger than its loader reads is given its size alone: the loader refuses it by its
// size, as the desktop's does, and the browser never reads it. Reading it fails.
export function writeSizeOnly(name, size) {
  const FS = Module.FS;
  const path = '/' + name;
  makeRoom(name);
  FS.writeFile(path, new Uint8Array(0));
  const node = FS.lookupPath(path).node;
  node.usedBytes = size;
  node.stream_ops = Object.assign({}, node.stream_ops, {
    read: () => { throw new FS.ErrnoError(29); },  // EIO
    mmap: () => { throw new FS.ErrnoError(29); }
  });
}

// What the program holds under a data file's name, or null where reading it fails.
export function readData(name) {
  try {
    return Module.FS.readFile('/' + name);
  } catch (e) {
    return null;
  }
}

// The size the program sees of a data file.
export function dataSize(name) {
  return Module.FS.stat('/' + name).size;
}

export function largestFor(name) {
  return limitFor(name, { module: Module._sprite_web_largest_module(),
    picture: Module._sprite_web_largest_picture_file() });
}

// The bytes a picture's loader looks at before it takes a file for a picture.
export const pictureHead = 8;

export function isPictureHead(head) {
  Module.HEAPU8.set(head, Module._sprite_web_head(head.length));
  return Module._sprite_web_is_picture(head.length) !== 0;
}

export function moduleHeadSize() {
  return Module._sprite_web_module_head_size();
}

// Whether a file of `size` bytes that begins with `head` is a module, as the music library tells.
export function isModuleHead(head, size) {
  if (head.length === 0) return false;
  Module.HEAPU8.set(head, Module._sprite_web_head(head.length));
  return Module._sprite_web_is_module(head.length, size) !== 0;
}

// Sets the program up, then loads it.
export function loadProgram() {
  window.Module = {
    canvas: canvas,
    noInitialRun: true,
    print: (text) => console.log(text),
    printErr: (text) => {
      console.warn(text);
      if (/^sprite: /.test(text)) reportLeftOut(text, broughtAs);
    },
    setStatus: setLoadingText,
    onRuntimeInitialized: () => {
      if (state() !== 'loading') return;
      Module.FS.mkdir(parked);
      programLoaded();
      showStart();
      setState('ready');
    },
    spriteShowMessage: showMessage,
    onExit: (code) => {
      if (code === 0) {
        showEnd();
      } else {
        showMessage('Error', 'The demo ended with exit code ' + code + '.');
      }
    },
    onAbort: (what) => showMessage('Error', 'The demo stopped: ' + (what || 'unknown reason'))
  };
  // After the start screen's first paint, which the program's 2.9 MB would hold back on a slow
  // link; at once in a tab not seen, where no frame is painted.
  const load = () => {
    const script = document.createElement('script');
    script.src = 'sprite.js';
    script.async = true;
    script.onerror = () => showMessage('Error', 'Could not load sprite.js.');
    document.body.appendChild(script);
  };
  if (document.visibilityState === 'hidden') load();
  else requestAnimationFrame(() => setTimeout(load, 0));
}
