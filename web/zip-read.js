// Reading a zip that came from elsewhere: its list of entries from its central directory, and
// one entry's bytes inflated only up to a limit, however much the entry would inflate to.
// Pure: the zip library is handed in; tests/web/unit/ runs it under Node.

// The largest list of entries read: a made page holds a few dozen.
export const largestEntryCount = 4096;

function u16(bytes, at) {
  return bytes[at] | (bytes[at + 1] << 8);
}

function u32(bytes, at) {
  return (bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16)) + bytes[at + 3] * 0x1000000;
}

// The entries, each {name, method, packed, size, at: where its data begin}, or null for bytes
// that are no zip this reads (one of several disks, over largestEntryCount entries, an entry
// that lies outside the archive). A size of 0xffffffff (a zip64 one) reads as that: too large.
export function listZip(bytes) {
  let end = -1;
  for (let at = bytes.length - 22; at >= Math.max(0, bytes.length - 22 - 0xffff); at--) {
    if (u32(bytes, at) === 0x06054b50) {
      end = at;
      break;
    }
  }
  if (end < 0) return null;
  const count = u16(bytes, end + 10);
  if (u16(bytes, end + 4) !== 0 || count !== u16(bytes, end + 8) || count > largestEntryCount) {
    return null;
  }
  const decoder = new TextDecoder();
  const entries = [];
  let at = u32(bytes, end + 16);
  for (let n = 0; n < count; n++) {
    if (at + 46 > end || u32(bytes, at) !== 0x02014b50) return null;
    const nameLength = u16(bytes, at + 28);
    const local = u32(bytes, at + 42);
    if (local + 30 > end || u32(bytes, local) !== 0x04034b50 || at + 46 + nameLength > end) {
      return null;
    }
    const entry = {
      name: decoder.decode(bytes.subarray(at + 46, at + 46 + nameLength)),
      method: u16(bytes, at + 10),
      packed: u32(bytes, at + 20),
      size: u32(bytes, at + 24),
      at: local + 30 + u16(bytes, local + 26) + u16(bytes, local + 28)
    };
    if (entry.at + entry.packed > end) return null;
    entries.push(entry);
    at += 46 + nameLength + u16(bytes, at + 30) + u16(bytes, at + 32);
  }
  return entries;
}

// An entry's bytes up to `limit`: {bytes, whole}, whole when the entry holds no more, and
// {size} its count of bytes so far (past the limit when not whole). Inflating stops once the
// count passes the limit, so an entry that would inflate to gigabytes costs little.
export function inflateUpTo(fflate, zip, entry, limit) {
  const packed = zip.subarray(entry.at, entry.at + entry.packed);
  if (entry.method === 0) {
    return { bytes: packed.slice(0, limit), whole: packed.length <= limit, size: packed.length };
  }
  if (entry.method !== 8) throw new Error(entry.name + ' is packed in a way this does not read');
  const parts = [];
  let total = 0;
  let kept = 0;
  const inflater = new fflate.Inflate((part) => {
    total += part.length;
    if (kept < limit) {
      const some = part.subarray(0, limit - kept);
      parts.push(some);
      kept += some.length;
    }
  });
  // A step of 1 kB inflates to at most about 1 MB.
  const step = 1024;
  if (packed.length === 0) inflater.push(packed, true);
  for (let at = 0; at < packed.length && total <= limit; at += step) {
    inflater.push(packed.subarray(at, at + step), at + step >= packed.length);
  }
  const bytes = new Uint8Array(kept);
  let at = 0;
  for (const part of parts) {
    bytes.set(part, at);
    at += part.length;
  }
  return { bytes: bytes, whole: total <= limit, size: total };
}
