// How much of a file the page reads (web/limits.js), under Node.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { limitFor, readUpTo, largestArchive, fewAtOnce } from '../../../web/limits.js';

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

test('an answer that sends more or less than it says gives what it sent, up to its limit', async () => {
  for (const [chunks, length, limit, wanted] of [
    [[3, 3], 4, 10, 6],
    [[3, 3], 9, 10, 6],
    [[5, 5], 10, 10, 10],
    [[], 0, 10, 0]
  ]) {
    const { response } = answer(chunks, length);
    const read = await readUpTo(response, limit);
    const sent = chunks.flatMap((size, n) => new Array(size).fill(n + 1));
    assert.deepEqual(read.bytes, Uint8Array.from(sent.slice(0, wanted)), `${chunks} saying ${length}`);
  }
  const { response } = answer([6, 6], 8);
  assert.deepEqual(await readUpTo(response, 10), { size: 12 });
});

test('a few at a time: never more begun than allowed, every result in its place', async () => {
  for (const [count, atOnce] of [[0, 3], [1, 3], [7, 3], [26, 3], [5, 1]]) {
    let running = 0;
    let most = 0;
    const waiting = [];
    const items = Array.from({ length: count }, (_, n) => n);
    const done = fewAtOnce(items, (n) => {
      running++;
      most = Math.max(most, running);
      return new Promise((resolve) => waiting.push(() => { running--; resolve(n * 10); }));
    }, atOnce);
    let finished = false;
    done.then(() => { finished = true; });
    // Each step lets the oldest finish, once all that may run have begun.
    while (!finished) {
      await new Promise((resolve) => setImmediate(resolve));
      if (waiting.length > 0) waiting.shift()();
    }
    assert.deepEqual(await done, items.map((n) => n * 10), `${count} at ${atOnce}`);
    assert.equal(most, Math.min(count, atOnce), `${count} at ${atOnce}: ${most} at once`);
  }
});

test('a few at a time: a failure ends it and begins nothing more', async () => {
  const begun = [];
  await assert.rejects(fewAtOnce([1, 2, 3, 4, 5, 6], (n) => {
    begun.push(n);
    return n === 2 ? Promise.reject(new Error('no')) : new Promise((resolve) => setImmediate(resolve));
  }, 2), /no/);
  // Time for any item still to begin: each that ran has ended by now.
  for (let n = 0; n < 20; n++) await new Promise((resolve) => setImmediate(resolve));
  assert.deepEqual(begun, [1, 2], 'items were begun after the failure');
});
