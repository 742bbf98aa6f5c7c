// The page's screens and its state: loading, the start screen, the chosen files, the message,
// the end; the bar of controls and full screen; the list of files the program left out.
// window.spriteState and window.spriteMessage, first set by index.html, tell the tests what the
// visitor sees.
import { megabytes, reportLine } from './text.js';

export const canvas = document.getElementById('canvas');
const loading = document.getElementById('loading');
const loadingText = document.getElementById('loading-text');
export const start = document.getElementById('start');
export const chosen = document.getElementById('chosen');
const report = document.getElementById('report');
const reportList = document.getElementById('report-list');
const messagePanel = document.getElementById('message');
const endPanel = document.getElementById('end');
const controls = document.getElementById('controls');

export function state() {
  return window.spriteState;
}

export function setState(next) {
  window.spriteState = next;
  document.body.setAttribute('data-state', next);
  showControls();
}

// Calls `work` with each new state, after the page has set it.
export function onState(work) {
  new MutationObserver(() => work(window.spriteState))
    .observe(document.body, { attributes: true, attributeFilter: ['data-state'] });
}

// Once the program is ready for a choice, at once if it is.
export function whenReady(work) {
  if (window.spriteState === 'ready') {
    work();
    return;
  }
  const watch = new MutationObserver(() => {
    if (window.spriteState !== 'ready') return;
    watch.disconnect();
    work();
  });
  watch.observe(document.body, { attributes: true, attributeFilter: ['data-state'] });
}

export function setLoadingText(text) {
  if (text && window.spriteState === 'loading') loadingText.textContent = text;
}

// The way to stop the demo, or to go back to full screen, where Escape is not at hand; not
// while the full screen is being asked for, so that it does not flash up on its way there.
let tapped = false;
let askingFullscreen = false;
function showControls() {
  controls.hidden = !(window.spriteState === 'running' && !askingFullscreen &&
    (!document.fullscreenElement || tapped));
}

function leaveFullscreen() {
  if (navigator.keyboard && navigator.keyboard.unlock) navigator.keyboard.unlock();
  if (document.fullscreenElement && document.exitFullscreen) {
    document.exitFullscreen().catch(() => {});
  }
}

// Escape must reach the program even in full screen, where the browser would take it to
// leave full screen; where keyboard lock exists, holding Escape still leaves.
export function enterFullscreen() {
  const root = document.documentElement;
  if (!root.requestFullscreen) return;
  const settled = () => {
    askingFullscreen = false;
    showControls();
  };
  try {
    const asked = root.requestFullscreen({ navigationUI: 'hide' });
    askingFullscreen = true;
    showControls();
    asked.then(() => {
      settled();
      if (navigator.keyboard && navigator.keyboard.lock) {
        return navigator.keyboard.lock(['Escape']);
      }
    }, settled).catch(() => {});
  } catch (e) {
    // Full screen is a nicety; the demo runs in the window as well.
    settled();
  }
}

// The start screen's controls that need the program, disabled until it has loaded.
export function programLoaded() {
  loading.classList.add('done');
  document.querySelectorAll('[data-needs-program]').forEach((control) => {
    control.disabled = false;
  });
}

export function hideAll() {
  start.hidden = true;
  chosen.hidden = true;
  endPanel.hidden = true;
}

export function showStart() {
  document.body.classList.remove('opening-demo');
  hideAll();
  start.hidden = false;
  document.getElementById('play-shipped').focus();
}

export function showMessage(title, text) {
  window.spriteMessage = String(text);
  document.getElementById('message-title').textContent = String(title);
  document.getElementById('message-text').textContent = String(text);
  hideAll();
  messagePanel.hidden = false;
  setState('error');
  leaveFullscreen();
  document.getElementById('message-again').focus();
}

export function showEnd() {
  if (window.spriteState === 'error') return;
  hideAll();
  endPanel.hidden = false;
  setState('ended');
  leaveFullscreen();
  document.getElementById('end-again').focus();
}

export function addLine(list, text) {
  const item = document.createElement('li');
  item.textContent = text;
  list.appendChild(item);
}

// A line of the "Files left out" list: the program's own, or one a made page brought.
export function reportLeftOut(text, broughtAs) {
  addLine(reportList, broughtAs ? reportLine(text, broughtAs) : String(text));
  report.hidden = false;
}

export function leftOutShown() {
  return Array.from(reportList.querySelectorAll('li'), (item) => item.textContent);
}

// The controls that the page's own screens need, whatever else is on them.
export function wireScreens(stop) {
  document.getElementById('report-hide').addEventListener('click', () => {
    report.hidden = true;
    canvas.focus();
  });
  canvas.addEventListener('contextmenu', (e) => e.preventDefault());
  canvas.addEventListener('pointerdown', () => {
    if (window.spriteState !== 'running') return;
    tapped = !tapped;
    showControls();
  });
  document.addEventListener('fullscreenchange', () => {
    tapped = false;
    showControls();
  });
  const fullscreenButton = document.getElementById('control-fullscreen');
  fullscreenButton.hidden = !document.documentElement.requestFullscreen;
  fullscreenButton.addEventListener('click', () => {
    enterFullscreen();
    canvas.focus();
  });
  document.getElementById('control-stop').addEventListener('click', () => {
    if (window.spriteState === 'running') stop();
  });
  window.addEventListener('error', (e) => {
    if (window.spriteState === 'loading' || window.spriteState === 'running') {
      showMessage('Error', 'The demo could not go on: ' + (e.message || 'unknown error'));
    }
  });
}

// A link that saves `blob` as `name`, clicked once: the browser saves it, the visitor may again.
export function saveLink(blob, name) {
  const link = document.createElement('a');
  link.download = name;
  link.href = URL.createObjectURL(blob);
  link.textContent = 'Save ' + name + ' again (' + megabytes(blob.size) + ')';
  link.click();
  return link;
}
