// How much of a file the page reads: the program's limit for its name, and a read that stops
// at a limit, whatever size the other side said. Pure: tests/web/unit/ runs it under Node.

// A linked zip is read whole into memory; beyond this it is refused unread.
export const largestArchive = 1 << 30;

// The desktop's limits (`largest`: {module, picture}, from the program): the module's for the
// music, a picture file's for the rest.
export function limitFor(name, largest) {
  return name === 'ms.xm' ? largest.module : largest.picture;
}

// The largest list of a demo's files (demo.json) read: a made page's is a few hundred bytes.
export const largestList = 1 << 20;

// How many answers from another address the page waits for at once.
export const requestsAtOnce = 3;

// work(item) for each item, no more than `atOnce` at a time; the results in order. A failure
// ends it, and no item after it is begun.
export function fewAtOnce(items, work, atOnce = requestsAtOnce) {
  const results = new Array(items.length);
  let next = 0;
  let failed = false;
  function more() {
    if (failed || next >= items.length) return Promise.resolve();
    const at = next++;
    return Promise.resolve().then(() => work(items[at])).then((result) => {
      results[at] = result;
      return more();
    }, (e) => {
      failed = true;
      throw e;
    });
  }
  const runners = Array.from({ length: Math.min(atOnce, items.length) }, more);
  return Promise.all(runners).then(() => results);
}

// An answer's bytes, or only its size when that is over `limit`: the same as a chosen folder's
// file that the page will not read. What the answer says of its length is believed only up to
// the limit: the bytes are counted as they come, and the rest is cancelled once they pass it.
export function readUpTo(response, limit) {
  const said = response.headers.get('content-length') === null ? NaN
    : Number(response.headers.get('content-length'));
  if (said > limit) {
    if (response.body) response.body.cancel().catch(() => {});
    return Promise.resolve({ size: said });
  }
  if (!response.body) {
    return response.arrayBuffer().then((buffer) => buffer.byteLength > limit
      ? { size: buffer.byteLength } : { bytes: new Uint8Array(buffer) });
  }
  const reader = response.body.getReader();
  // Where the length is said, the bytes go straight to their place.
  let whole = Number.isInteger(said) && said >= 0 ? new Uint8Array(said) : null;
  const parts = [];
  let total = 0;
  return (function more() {
    return reader.read().then((step) => {
      if (step.done) {
        if (whole && total === whole.length) return { bytes: whole };
        const bytes = new Uint8Array(total);
        let at = 0;
        if (whole) {
          bytes.set(whole.subarray(0, total));
          at = total;
        }
        parts.forEach((part) => { bytes.set(part, at); at += part.length; });
        return { bytes: bytes };
      }
      if (total + step.value.length > limit) {
        reader.cancel().catch(() => {});
        return { size: total + step.value.length };
      }
      if (whole && total + step.value.length <= whole.length) whole.set(step.value, total);
      else if (whole) {
        // More than it said: what came so far goes to the parts, in order.
        parts.push(whole.slice(0, total), step.value);
        whole = null;
      } else parts.push(step.value);
      total += step.value.length;
      return more();
    });
  })();
}
