// Reading a zip from elsewhere (web/zip-read.js), under Node, with the page's own zip library.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { listZip, inflateUpTo, largestEntryCount } from '../../../web/zip-read.js';

const fflate = createRequire(import.meta.url)('../../../web/node_modules/fflate');

const zero = (size) => new Uint8Array(size);
const counting = (size) => Uint8Array.from({ length: size }, (_, n) => n % 251);

test('the list of a zip names each entry, its sizes and where its data are', () => {
  const zip = fflate.zipSync({ 'demo/ms.xm': counting(5000), 'a.txt': fflate.strToU8('hi'),
    'demo/demo.json': [fflate.strToU8('{}'), { level: 0 }] });
  const entries = listZip(zip);
  assert.deepEqual(entries.map((e) => [e.name, e.size, e.method]),
    [['demo/ms.xm', 5000, 8], ['a.txt', 2, 8], ['demo/demo.json', 2, 0]]);
  assert.deepEqual(inflateUpTo(fflate, zip, entries[0], 5000),
    { bytes: counting(5000), whole: true, size: 5000 });
  assert.equal(fflate.strFromU8(inflateUpTo(fflate, zip, entries[2], 100).bytes), '{}');
});

test('bytes that are no zip, or a zip cut short, have no list', () => {
  const zip = fflate.zipSync({ 'x': counting(100) });
  for (const [what, bytes] of [
    ['nothing', new Uint8Array(0)],
    ['text', fflate.strToU8('not a zip at all, just some words')],
    ['its end alone', zip.subarray(zip.length - 22)],
    ['cut before its list', zip.subarray(0, zip.length - 30)],
    ['an entry said to go past the list', (() => {
      const lying = zip.slice();
      const list = new DataView(lying.buffer).getUint32(lying.length - 22 + 16, true);
      new DataView(lying.buffer).setUint32(list + 20, 1 << 30, true);
      return lying;
    })()]
  ]) assert.equal(listZip(bytes), null, what);
});

test('a list of more entries than a made page can hold is not read', () => {
  const many = {};
  for (let n = 0; n <= largestEntryCount; n++) many[`f${n}`] = [new Uint8Array(0), { level: 0 }];
  assert.equal(listZip(fflate.zipSync(many)), null);
});

test('an entry that inflates past its limit is inflated only a little past it', () => {
  // 64 MiB of zeros packs to about 64 kB.
  const zip = fflate.zipSync({ 'bomb': [zero(64 << 20), { level: 9 }] });
  const [entry] = listZip(zip);
  assert.equal(entry.size, 64 << 20);
  for (const limit of [0, 8, 1000, 1 << 20]) {
    const read = inflateUpTo(fflate, zip, entry, limit);
    assert.equal(read.whole, false, `limit ${limit}`);
    assert.equal(read.bytes.length, limit, `limit ${limit}`);
    assert.ok(read.size > limit && read.size <= limit + (4 << 20), `limit ${limit}: ${read.size} bytes inflated`);
  }
  const all = inflateUpTo(fflate, zip, entry, 64 << 20);
  assert.equal(all.whole, true);
  assert.equal(all.bytes.length, 64 << 20);
});

test('a stored entry gives its first bytes, and says whether that is all', () => {
  const zip = fflate.zipSync({ 'a': [counting(300), { level: 0 }] });
  const [entry] = listZip(zip);
  assert.equal(entry.method, 0);
  assert.deepEqual(inflateUpTo(fflate, zip, entry, 8), { bytes: counting(8), whole: false, size: 300 });
  assert.deepEqual(inflateUpTo(fflate, zip, entry, 300), { bytes: counting(300), whole: true, size: 300 });
});
