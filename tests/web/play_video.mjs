// Plays a video file to its end in a <video> element of headless Chromium and reports what the
// browser saw: node play_video.mjs FILE [playback rate]. Exits non-zero on a media error or
// when the end is not reached. For checking sprite-capture's files (scripts/capture-bench.sh).
import fs from 'node:fs';
import path from 'node:path';
import { chromium } from 'playwright-core';

const file = path.resolve(process.argv[2] ?? '');
const rate = Number(process.argv[3] ?? '4');
if (!fs.existsSync(file)) {
  console.error('usage: node play_video.mjs FILE [playback rate]');
  process.exit(2);
}
const page = path.join(path.dirname(file), 'play_video.html');
fs.writeFileSync(page, `<!doctype html><video id="v" src="${path.basename(file)}" muted></video>`);

const browser = await chromium.launch({
  executablePath: process.env.SPRITE_CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args: ['--headless=new', '--no-sandbox', '--disable-gpu', '--no-first-run',
    '--autoplay-policy=no-user-gesture-required', '--allow-file-access-from-files'],
});
let outcome;
try {
  const tab = await browser.newPage();
  await tab.goto('file://' + page);
  outcome = await tab.evaluate(async (playbackRate) => {
    const video = document.getElementById('v');
    await new Promise((resolve) => {
      if (video.readyState >= 1) resolve();
      video.onloadedmetadata = resolve;
      video.onerror = resolve;
    });
    if (video.error) return { error: video.error.message || String(video.error.code) };
    video.playbackRate = playbackRate;
    const ended = new Promise((resolve) => {
      video.onended = () => resolve('ended');
      video.onerror = () => resolve('error');
    });
    await video.play();
    const how = await ended;
    const quality = video.getVideoPlaybackQuality();
    return {
      how,
      error: video.error ? video.error.message || String(video.error.code) : null,
      duration: video.duration,
      currentTime: video.currentTime,
      width: video.videoWidth,
      height: video.videoHeight,
      framesShown: quality.totalVideoFrames,
    };
  }, rate);
} finally {
  await browser.close();
  fs.rmSync(page, { force: true });
}
console.log(JSON.stringify(outcome));
process.exit(outcome.how === 'ended' && !outcome.error ? 0 : 1);
