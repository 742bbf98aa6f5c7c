// How much of a file the page reads: the program's limit for its name, and a read that stops
// at a limit, whatever size the other side said. Pure: tests/web/unit/ runs it under Node.

// A linked zip is read whole into memory; beyond this it is refused unread.
export const largestArchive = 1 << 30;

// The desktop's limits (`largest`: {module, picture}, from the program): the module's for the
// music, a picture file's for the rest.
export function limitFor(name, largest) {
  return name === 'ms.xm' ? largest.module : largest.picture;
}

// An answer's bytes, or only its size when that is over `limit`: the same as a chosen folder's
// file that the page will not read.
export function readUpTo(response, limit) {
  const said = Number(response.headers.get('content-length'));
  if (said > limit) {
    if (response.body) response.body.cancel().catch(() => {});
    return Promise.resolve({ size: said });
  }
  if (!response.body) {
    return response.arrayBuffer().then((buffer) => ({ bytes: new Uint8Array(buffer) }));
  }
  const reader = response.body.getReader();
  const parts = [];
  let total = 0;
  return (function more() {
    return reader.read().then((step) => {
      if (step.done) {
        const bytes = new Uint8Array(total);
        let at = 0;
        parts.forEach((part) => { bytes.set(part, at); at += part.length; });
        return { bytes: bytes };
      }
      total += step.value.length;
      if (total > limit) {
        reader.cancel().catch(() => {});
        return { size: Math.max(total, said || 0) };
      }
      parts.push(step.value);
      return more();
    });
  })();
}
