// Sharing a demo that a visitor made of their own files: the tools on the screen and what
// they share. The zip of a page is share-zip.js's, the video share-record.js's, a demo from an
// address share-link.js's; the visitor's files themselves are read and refused by
// visitor-files.js alone, which hands the files it took to chosenFiles here.
import { titleOf } from './text.js';
import { playOwn } from './visitor-files.js';

// The page's last choice: the files it took, each {name, file}, under the program's names.
export const shared = {
  current: null,
  // The title a made page or a link gave, for the name of what is made of it again.
  givenTitle: '',
  // Lines of a made page about files its maker's run left out, shown as the program's own are
  // once the demo runs.
  madeLines: []
};

// The elements of the tools, once setUpShare has made them.
export const tools = {};

function element(tag, attributes, text) {
  const made = document.createElement(tag);
  Object.keys(attributes || {}).forEach((key) => made.setAttribute(key, attributes[key]));
  if (text) made.textContent = text;
  return made;
}

const realTimeNote = 'A video is recorded in real time as the demo plays, picture and music ' +
  'together, and saved as WebM when you stop it or the demo ends. For an exact video made ' +
  'faster than real time, use sprite-capture.';

export function setUpShare() {
  const playShipped = document.getElementById('play-shipped');
  const chosenBox = document.querySelector('#chosen .box');
  const startBox = document.querySelector('#start .box');

  const box = element('div', { id: 'share-tools' });
  const nameLabel = element('label', {}, 'Its name: ');
  tools.nameInput = element('input', { id: 'share-name', type: 'text', maxlength: '80',
    autocomplete: 'off', spellcheck: 'false' });
  nameLabel.appendChild(tools.nameInput);
  tools.makeButton = element('button', { id: 'share-make', type: 'button' }, 'Make a page of it');
  tools.recordOwn = element('button', { id: 'share-record', type: 'button' },
    'Start and record a video');
  tools.makeStatus = element('p', { id: 'share-status', role: 'status', 'aria-live': 'polite' });
  box.appendChild(element('p', { class: 'share-make' }, 'Share it:'));
  const row = element('p', { class: 'share-make' });
  row.appendChild(nameLabel);
  row.appendChild(document.createTextNode(' '));
  row.appendChild(tools.makeButton);
  box.appendChild(row);
  box.appendChild(element('p', { class: 'small share-make' }, 'The page is one zip: unpack it ' +
    'on any static web host, or upload it to a demo site, and it opens on this demo.'));
  box.appendChild(tools.makeStatus);
  const recordRow = element('p');
  recordRow.appendChild(tools.recordOwn);
  box.appendChild(recordRow);
  box.appendChild(element('p', { class: 'small share-note' }, realTimeNote));
  chosenBox.appendChild(box);

  tools.recordShipped = element('button', { id: 'share-record-shipped', type: 'button' },
    'Play and record a video');
  playShipped.parentNode.appendChild(document.createTextNode(' '));
  playShipped.parentNode.appendChild(tools.recordShipped);
  playShipped.parentNode.parentNode.insertBefore(
    element('p', { class: 'small share-note' }, realTimeNote), playShipped.parentNode.nextSibling);

  // What a link or a made page brought: where it came from, and what went wrong.
  tools.linkLine = element('p', { id: 'share-link', role: 'status', 'aria-live': 'polite' });
  tools.linkLine.hidden = true;
  startBox.insertBefore(tools.linkLine, startBox.firstChild);
  tools.madeLine = element('p', { id: 'share-made', class: 'small' });
  tools.madeLine.hidden = true;
  chosenBox.insertBefore(tools.madeLine, chosenBox.querySelector('#chosen-title').nextSibling);

  tools.recordingBar = element('div', { id: 'share-recording', role: 'status' });
  tools.recordingBar.hidden = true;
  tools.recordingText = element('span');
  tools.stopRecording = element('button', { id: 'share-stop-recording', type: 'button' },
    'Stop recording');
  tools.recordingBar.appendChild(tools.recordingText);
  tools.recordingBar.appendChild(tools.stopRecording);
  document.body.appendChild(tools.recordingBar);
  tools.videoLine = element('p', { id: 'share-video' });
  tools.videoLine.hidden = true;
  const endBox = document.querySelector('#end .box');
  endBox.appendChild(tools.videoLine);
  // After a run, the page made leaves out what the run left out.
  tools.makeAfterRow = element('p');
  tools.makeAfter = element('button', { id: 'share-make-after', type: 'button' },
    'Make a page of it');
  tools.makeAfterStatus = element('span', { id: 'share-after-status', role: 'status' });
  tools.makeAfterRow.appendChild(tools.makeAfter);
  tools.makeAfterRow.appendChild(document.createTextNode(' '));
  tools.makeAfterRow.appendChild(tools.makeAfterStatus);
  tools.makeAfterRow.hidden = true;
  endBox.appendChild(tools.makeAfterRow);

  // The tools stand still while the page reads a choice of files.
  new MutationObserver(() => {
    tools.makeButton.disabled = playOwn.disabled || !shared.current;
    tools.recordOwn.disabled = playOwn.disabled || !shared.current;
  }).observe(playOwn, { attributes: true, attributeFilter: ['disabled'] });

  document.getElementById('choose-again').addEventListener('click', () => {
    forgetTitle();
    shared.current = null;
  });
}

export { element };

// The files a choice took, from visitor-files.js.
export function chosenFiles(taken, what) {
  shared.current = { taken: taken.slice() };
  if (shared.givenTitle && what !== 'The demo ' + shared.givenTitle) forgetTitle();
  tools.nameInput.value = shared.givenTitle || titleOf(what) || 'My demo';
  tools.makeStatus.textContent = '';
  tools.makeButton.disabled = false;
  tools.recordOwn.disabled = false;
}

// Back on the page's own start screen, or on other files, a made page's title and line go.
export function forgetTitle() {
  shared.givenTitle = '';
  shared.madeLines = [];
  tools.madeLine.hidden = true;
  document.getElementById('chosen').classList.remove('share-made');
  document.getElementById('chosen-title').textContent = 'Your files';
}
