// What the bench and the profile share: the browser as the tests run it (headless Chromium
// without a GPU, or the engine SPRITE_WEB_ENGINE names), and the shipped demo started in a page of the served test build (SPRITE_WEB_URL) at a window
// size; SPRITE_WEB_SCALE=browser or program overrides the page's choice of who scales, and
// SPRITE_WEB_RECORD=1 starts it with its recording of a video.
import { launchBrowser } from './engines.mjs';

export { launchBrowser };

// size is WIDTHxHEIGHT; resolves once the demo has been started.
export async function startDemo(browser, size) {
  const [width, height] = size.split('x').map(Number);
  const context = await browser.newContext({ viewport: { width, height } });
  const page = await context.newPage();
  const scale = process.env.SPRITE_WEB_SCALE;
  await page.goto(new URL(`index.html${scale ? `?scale=${scale}` : ''}`, process.env.SPRITE_WEB_URL).href);
  await page.waitForFunction(() => window.spriteState === 'ready', null, { timeout: 60000 });
  await page.click(process.env.SPRITE_WEB_RECORD === '1' ? '#share-record-shipped' : '#play-shipped');
  if (process.env.SPRITE_WEB_RECORD === '1') {
    await page.waitForFunction(() => /Recording in real time/.test(document.getElementById('share-recording').textContent),
      null, { timeout: 10000 });
  }
  return { context, page };
}
