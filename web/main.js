// The page's start: its screens, the visitor's ways to choose files, the sharing tools, a
// linked or made demo, then the program. The modules, one job each:
//   screens.js        the screens, the page's state, the controls, full screen
//   program.js        running the program, its files and its limits
//   visitor-files.js  the files a visitor gives, checked against those limits
//   share.js          the sharing tools on screen; share-zip.js a page as a zip,
//                     share-record.js a video, share-link.js a demo from an address
//   made-page.js      what a made page holds; limits.js how much of a file is read;
//   text.js           the page's words and names
import { wireScreens } from './screens.js';
import { loadProgram, stop } from './program.js';
import { wireChoices, onChosen } from './visitor-files.js';
import { setUpShare, chosenFiles } from './share.js';
import { wireZip } from './share-zip.js';
import { wireRecording } from './share-record.js';
import { openLinked } from './share-link.js';

// A page opened as a file is told so by the page's own inline script.
if (window.location.protocol !== 'file:') {
  wireScreens(stop);
  wireChoices();
  setUpShare();
  onChosen(chosenFiles);
  wireZip();
  wireRecording();
  openLinked();
  loadProgram();
}
