// How much of a file the page reads (web/limits.js), under Node.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { limitFor, readUpTo, largestArchive } from '../../../web/limits.js';

const largest = { module: 100, picture: 10 };

test('the music has the module\'s limit, every other name a picture file\'s', () => {
  for (const [name, limit] of [['ms.xm', 100], ['0.cng', 10], ['ti.cng', 10], ['ms.xm.bak', 10]]) {
    assert.equal(limitFor(name, largest), limit, name);
  }
  assert.equal(largestArchive, 1024 * 1024 * 1024);
});

// An answer of `chunks` (byte counts) that says `length`, counting what was pulled from it.
function answer(chunks, length) {
  const seen = { pulled: 0, cancelled: false };
  let at = 0;
  const body = new ReadableStream({
    pull(controller) {
      if (at >= chunks.length) {
        controller.close();
        return;
      }
      seen.pulled += chunks[at];
      controller.enqueue(new Uint8Array(chunks[at++]).fill(at));
    },
    cancel() { seen.cancelled = true; }
  }, { highWaterMark: 0 });
  const headers = new Headers(length === undefined ? {} : { 'content-length': String(length) });
  return { response: new Response(body, { headers }), seen };
}

test('an answer within its limit is read whole, in order', async () => {
  const { response } = answer([3, 4, 3], 10);
  const read = await readUpTo(response, 10);
  assert.deepEqual(read.bytes, Uint8Array.from([1, 1, 1, 2, 2, 2, 2, 3, 3, 3]));
});

test('an answer that says it is too large is not read', async () => {
  const { response, seen } = answer([5, 5, 5], 15);
  assert.deepEqual(await readUpTo(response, 10), { size: 15 });
  assert.equal(seen.pulled, 0);
});

test('an answer that says nothing, or too little, is read only up to its limit', async () => {
  for (const length of [undefined, 4]) {
    const { response, seen } = answer([4, 4, 4, 4, 4, 4], length);
    const read = await readUpTo(response, 10);
    assert.equal(read.bytes, undefined, `length ${length}`);
    assert.equal(read.size, 12, `length ${length}`);
    assert.ok(seen.pulled <= 12, `length ${length}: ${seen.pulled} bytes pulled`);
    assert.ok(seen.cancelled, `length ${length}: the rest was not cancelled`);
  }
});
