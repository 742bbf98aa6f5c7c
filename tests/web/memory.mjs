// The memory of all of a browser's processes, as the page tests measure it.
import fs from 'node:fs';
import { setTimeout as sleep } from 'node:timers/promises';

// What the browser's processes hold (proportional set size, so that shared pages count once).
export async function browserMemory(browser) {
  const cdp = await browser.newBrowserCDPSession();
  try {
    const { processInfo } = await cdp.send('SystemInfo.getProcessInfo');
    let bytes = 0;
    const pids = [];
    for (const p of processInfo) {
      try {
        const m = fs.readFileSync(`/proc/${p.id}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+) kB/m);
        if (m) bytes += Number(m[1]) * 1024;
        if (p.type === 'renderer') pids.push(p.id);
      } catch {
        // Ended meanwhile.
      }
    }
    return { bytes, pids };
  } finally {
    await cdp.detach();
  }
}

// A context's pages are gone once it is closed; a measurement taken before would count them.
export async function closeAndWait(browser, context, before) {
  const during = (await browserMemory(browser)).pids.filter((pid) => !before.includes(pid));
  await context.close();
  const deadline = Date.now() + 20000;
  while (during.some((pid) => fs.existsSync(`/proc/${pid}`))) {
    if (Date.now() >= deadline) throw new Error(`the closed page's processes ${during.join(', ')} did not end`);
    await sleep(100);
  }
}

