// The memory of a browser's processes, read from /proc: all processes below the ones the driver
// started, found through their parents' ids each time, so that a process started since counts.
import fs from 'node:fs';

// Each live process's parent: a process that has ended but is not yet reaped holds nothing.
function parents() {
  const found = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      const [state, parent] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (state !== 'Z' && state !== 'X') found.set(Number(name), Number(parent));
    } catch {
      // Ended meanwhile.
    }
  }
  return found;
}

// The processes `roots` and all below them that are alive now, each with its command line as one
// text (a browser's child processes write theirs over with one such text).
export function processTree(roots) {
  const all = parents();
  const children = new Map();
  for (const [pid, parent] of all) children.set(parent, [...(children.get(parent) ?? []), pid]);
  const tree = [];
  const todo = roots.filter((pid) => all.has(pid));
  while (todo.length > 0) {
    const pid = todo.pop();
    let command;
    try {
      command = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').replaceAll('\0', ' ').trim();
    } catch {
      continue;
    }
    tree.push({ pid, command });
    todo.push(...(children.get(pid) ?? []));
  }
  return tree;
}

// What a process holds (its proportional set size, so that pages shared between the browser's
// processes count once), or 0 once it has ended.
export function pss(pid) {
  try {
    const m = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+) kB/m);
    return m ? Number(m[1]) * 1024 : 0;
  } catch {
    return 0;
  }
}

// Whether a process has not ended (one ended but not yet reaped has).
export function alive(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return !/^[ZX]/.test(stat.slice(stat.lastIndexOf(')') + 2));
  } catch {
    return false;
  }
}
