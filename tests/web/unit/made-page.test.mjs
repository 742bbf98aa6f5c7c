// What a made page holds (web/made-page.js), under Node.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { pageFiles, demoFolder, manifestName, madeIndex, manifestOf, readManifest }
  from '../../../web/made-page.js';

const web = path.join(path.dirname(new URL(import.meta.url).pathname), '../../../web');
const page = fs.readFileSync(path.join(web, 'index.html'), 'utf8');

// The made page's own demo, as the page reads it back.
function marker(html) {
  const found = /<script type="application\/json" id="sprite-demo">([^]*?)<\/script>/.exec(html);
  return found ? JSON.parse(found[1]) : null;
}

test('a made page holds every script of the page and the program, and nothing of the tree else', () => {
  const scripts = fs.readdirSync(web).filter((name) => name.endsWith('.js'));
  assert.deepEqual([...pageFiles].sort(), [...scripts, 'NOTICES.txt', 'fflate.js', 'index.html',
    'sprite.data', 'sprite.js', 'sprite.wasm'].sort());
  assert.deepEqual(pageFiles, [...pageFiles].sort(), 'the page\'s files are not in the zip\'s order');
  assert.equal(demoFolder, 'demo/');
  assert.equal(manifestName, 'demo.json');
});

test('a made page is the page named for its demo and pointing at its folder', () => {
  const made = madeIndex(page, 'Mine');
  assert.match(made, /<title>Mine · Sprite<\/title>/);
  assert.deepEqual(marker(made), { title: 'Mine', folder: 'demo/' });
  assert.equal(made.replace(/<title>[^<]*<\/title>/, '<title>Sprite</title>')
    .replace(/<script type="application\/json" id="sprite-demo">[^]*?<\/script>\n/, ''), page,
  'more than the title and the demo changed');
});

test('a page made of a made page holds one demo, the last', () => {
  const again = madeIndex(madeIndex(page, 'First'), 'Second');
  assert.equal(again.match(/id="sprite-demo"/g).length, 1);
  assert.deepEqual(marker(again), { title: 'Second', folder: 'demo/' });
  assert.match(again, /<title>Second · Sprite<\/title>/);
});

test('the list of a made page keeps each file\'s kind', () => {
  const manifest = manifestOf('Mine', [
    { name: '0.cng', bytes: new Uint8Array([1]) },
    { name: 'ms.xm', refused: { size: 9, head: 'AA==' } },
    { name: '3.cng', line: '3.cng: left out: damaged picture' },
    { name: 'ti.cng', bytes: new Uint8Array([2]) }
  ]);
  assert.deepEqual(manifest, { title: 'Mine', files: ['0.cng', 'ti.cng'],
    refused: { 'ms.xm': { size: 9, head: 'AA==' } }, lines: ['3.cng: left out: damaged picture'] });
  assert.deepEqual(readManifest(JSON.parse(JSON.stringify(manifest))), { title: 'Mine',
    files: ['0.cng', 'ti.cng'], refused: [{ name: 'ms.xm', size: 9, head: 'AA==' }],
    lines: ['3.cng: left out: damaged picture'] });
});

test('a list from elsewhere gives only what is of the right type', () => {
  for (const [manifest, read] of [
    [{}, { title: '', files: [], refused: [], lines: [] }],
    [{ title: 7, files: 'ms.xm', refused: 'x', lines: 'y' }, { title: '7', files: [], refused: [], lines: [] }],
    [{ files: ['ms.xm', 3, null, { a: 1 }, '0.cng'] }, { title: '', files: ['ms.xm', '0.cng'], refused: [], lines: [] }],
    [{ refused: { 'ms.xm': null, '0.cng': { size: 'many' } } },
      { title: '', files: [], refused: [{ name: 'ms.xm', size: 0, head: null }, { name: '0.cng', size: 0, head: null }], lines: [] }],
    [{ lines: [1, 'a'] }, { title: '', files: [], refused: [], lines: ['1', 'a'] }]
  ]) assert.deepEqual(readManifest(manifest), read, JSON.stringify(manifest));
});
