// What the page reads a visitor's file from, whatever way it came: a file of theirs, bytes at
// hand, a file of which only its size and first bytes are known, or (share-link.js) an answer
// from another address or a zip's entry. Each is {size, head(count), read(limit)}: size is a
// count of bytes, or null where not known before reading; head gives at most the first count
// bytes; read gives {bytes} when the file holds no more than limit, else {size} counted so far,
// and fails where the file cannot be read.

export function fileSource(file) {
  return {
    size: file.size,
    head: (count) => file.slice(0, count).arrayBuffer().then((bytes) => new Uint8Array(bytes)),
    read: (limit) => file.size > limit ? Promise.resolve({ size: file.size })
      : file.arrayBuffer().then((bytes) => ({ bytes: new Uint8Array(bytes) }))
  };
}

export function heldSource(bytes) {
  return {
    size: bytes.length,
    head: (count) => Promise.resolve(bytes.subarray(0, count)),
    read: (limit) => Promise.resolve(bytes.length > limit ? { size: bytes.length }
      : { bytes: bytes })
  };
}

// A file of `size` bytes of which only `head` (perhaps none) is kept: its reading gives that
// head, as the page handed it to the program when it refused the file.
export function standIn(size, head) {
  const kept = head || new Uint8Array(0);
  return {
    size: size,
    head: (count) => Promise.resolve(kept.subarray(0, count)),
    read: (limit) => head ? Promise.resolve(kept.length > limit ? { size: size } : { bytes: kept })
      : Promise.reject(new Error('not kept'))
  };
}
