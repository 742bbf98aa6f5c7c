// A video of the demo as it plays, made by the browser's own recorder in real time: the
// canvas and the program's sound together, saved when the visitor stops it or the demo ends.
import { canvas, onState, saveLink, state } from './screens.js';
import { playOwn } from './visitor-files.js';
import { slug } from './text.js';
import { element, tools } from './share.js';

let recorder = null;
let recordingName = '';
let recordingStarted = 0;
let clock = 0;
// Whether the tab was hidden while it recorded: the browser then draws about one picture a
// second, and the video stands still there while the sound runs on.
let hiddenWhile = false;

export function canRecord() {
  return Boolean(videoType());
}

// WebM where the browser records it, MP4 where it records only that (WebKit, Safari).
const videoTypes = [
  { type: 'video/webm;codecs=vp8,opus', file: 'video/webm', extension: '.webm' },
  { type: 'video/webm;codecs=vp9,opus', file: 'video/webm', extension: '.webm' },
  { type: 'video/webm', file: 'video/webm', extension: '.webm' },
  { type: 'video/mp4;codecs=avc1,mp4a.40.2', file: 'video/mp4', extension: '.mp4' },
  { type: 'video/mp4', file: 'video/mp4', extension: '.mp4' },
];

function videoType() {
  return window.MediaRecorder && canvas.captureStream
    ? videoTypes.find((v) => MediaRecorder.isTypeSupported(v.type)) : undefined;
}

// The program opens its sound on its first frames; the recorder starts once it has both.
function soundNode() {
  const sdl = Module.SDL2;
  return sdl && sdl.audio && sdl.audio.scriptProcessorNode && sdl.audioContext
    ? { node: sdl.audio.scriptProcessorNode, context: sdl.audioContext } : null;
}

function record(title, play) {
  const { recordingBar, recordingText, stopRecording, videoLine } = tools;
  const type = videoType();
  recordingName = slug(title) + (type ? type.extension : '');
  videoLine.hidden = true;
  play.click();
  // Without a recorder the demo still plays, unrecorded.
  if (state() !== 'running' || !type) return;
  hiddenWhile = document.visibilityState === 'hidden';
  recordingText.innerHTML = '';
  recordingText.appendChild(element('span', { class: 'share-dot' }, '● '));
  recordingText.appendChild(document.createTextNode('Waiting for the sound…'));
  stopRecording.hidden = false;
  recordingBar.hidden = false;
  const waited = performance.now();
  (function begin() {
    if (state() !== 'running') {
      recordingBar.hidden = true;
      return;
    }
    const sound = soundNode();
    if (!sound && performance.now() - waited < 5000) {
      requestAnimationFrame(begin);
      return;
    }
    const stream = canvas.captureStream(30);
    let out = null;
    if (sound) {
      out = sound.context.createMediaStreamDestination();
      sound.node.connect(out);
      out.stream.getAudioTracks().forEach((track) => stream.addTrack(track));
    }
    const chunks = [];
    recorder = new MediaRecorder(stream, { mimeType: type.type });
    recorder.ondataavailable = (e) => { if (e.data && e.data.size) chunks.push(e.data); };
    recorder.onstop = () => {
      stream.getTracks().forEach((track) => track.stop());
      // A recorder that handed over nothing (WebKitGTK's, on some machines) gives no file.
      const link = chunks.length > 0 ? saveLink(new Blob(chunks, { type: type.file }), recordingName) : null;
      if (sound) {
        try {
          sound.node.disconnect(out);
        } catch (e) {
          // The program has closed its sound already.
        }
      }
      handOver(link);
    };
    recorder.start(1000);
    recordingStarted = performance.now();
    tick();
    clock = setInterval(tick, 500);
  })();
}

const hiddenNote = 'While this tab was hidden, the browser drew about one picture a second: ' +
  'there the video stands still while the sound runs on.';

function tick() {
  const seconds = Math.floor((performance.now() - recordingStarted) / 1000);
  tools.recordingText.lastChild.textContent = 'Recording in real time, ' +
    Math.floor(seconds / 60) + ':' + String(seconds % 60).padStart(2, '0') +
    (hiddenWhile ? '. ' + hiddenNote : '');
}

function finish() {
  if (!recorder || recorder.state === 'inactive') return;
  clearInterval(clock);
  tools.recordingText.lastChild.textContent = 'Saving the video…';
  recorder.stop();
}

const recordedNothing = 'This browser recorded nothing: sprite-capture makes the video, exact ' +
  'and faster than real time.';

function handOver(link) {
  const { recordingBar, recordingText, stopRecording, videoLine } = tools;
  recorder = null;
  if (link) {
    videoLine.textContent = 'The video, ' + recordingName + ', is saved: ';
    videoLine.appendChild(link);
    if (hiddenWhile) videoLine.appendChild(document.createTextNode(' ' + hiddenNote));
  } else {
    videoLine.textContent = recordedNothing;
  }
  videoLine.hidden = false;
  if (state() === 'running') {
    recordingText.textContent = '';
    if (link) {
      recordingText.appendChild(document.createTextNode('Video saved: '));
      recordingText.appendChild(link.cloneNode(true));
      if (hiddenWhile) recordingText.appendChild(document.createTextNode(' ' + hiddenNote));
    } else {
      recordingText.textContent = recordedNothing;
    }
    stopRecording.hidden = true;
  } else {
    recordingBar.hidden = true;
  }
}

export function wireRecording() {
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState !== 'hidden' || !recorder || recorder.state === 'inactive') return;
    hiddenWhile = true;
    tick();
  });
  // Without a recorder of a video type, no button that cannot work.
  if (!videoType()) {
    [tools.recordOwn, tools.recordShipped].forEach((button) => { button.hidden = true; });
    document.querySelectorAll('.share-note').forEach((note) => {
      note.textContent = 'This browser cannot record a video of the page: sprite-capture ' +
        'makes one, exact and faster than real time.';
    });
  }
  tools.stopRecording.addEventListener('click', () => {
    finish();
    canvas.focus();
  });
  tools.recordShipped.addEventListener('click', () => {
    record(document.querySelector('#start h1').textContent || 'Sprite',
      document.getElementById('play-shipped'));
  });
  tools.recordOwn.addEventListener('click', () => {
    record(tools.nameInput.value.trim() || 'My demo', playOwn);
  });
  // The demo's end ends the recording with it.
  onState((now) => {
    if (now === 'ended' || now === 'error') {
      finish();
      if (!recorder) tools.recordingBar.hidden = true;
    }
  });
}
