// Headless Chromium as every page test, bench and profile starts it: Debian's (or
// SPRITE_CHROMIUM), without a GPU, without the background connections this machine refuses,
// sound allowed without a click and not muted, as a visitor has it.
import { chromium } from 'playwright-core';

export function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.SPRITE_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless=new', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--autoplay-policy=no-user-gesture-required',
      // Chromium will not start as root without it; it turns off its protection, so only then.
      ...(process.getuid?.() === 0 ? ['--no-sandbox'] : []),
    ],
    ignoreDefaultArgs: ['--mute-audio'],
  });
}
