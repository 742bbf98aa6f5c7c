// The page's words and names (web/text.js), under Node.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { byName, named, titleOf, slug, escapeHtml, encodeBase64, decodeBase64, reportLine,
  leftOutLine, megabytes } from '../../../web/text.js';

test('names sort as the program compares them, byte by byte', () => {
  const sorted = [{ name: 'b' }, { name: 'B' }, { name: 'a' }, { name: 'a' }].sort(byName);
  assert.deepEqual(sorted.map((e) => e.name), ['B', 'a', 'a', 'b']);
});

test('a list of names in a line names three and says there are more', () => {
  for (const [list, line] of [
    [[], ''],
    [['a'], 'a'],
    [['a', 'b', 'c'], 'a, b, c'],
    [['a', 'b', 'c', 'd'], 'a, b, c, …']
  ]) assert.equal(named(list), line, JSON.stringify(list));
});

test('the title of a choice is its name without the page\'s words', () => {
  for (const [what, title] of [
    ['The folder Mine', 'Mine'],
    ['The folder', ''],
    ['The files', ''],
    ['The file', ''],
    ['The demo Rock $\' n Roll', 'Rock $\' n Roll'],
    ['The folder The folder', 'The folder'],
    [undefined, '']
  ]) assert.equal(titleOf(what), title, String(what));
});

test('a file name from a title holds nothing a system refuses, and is never empty', () => {
  for (const [title, name] of [
    ['My demo', 'My demo'],
    ['a/b\\c:d*e?f"g<h>i|j', 'a b c d e f g h i j'],
    ['  tabs\tand\nlines  ', 'tabs and lines'],
    ['...hidden', 'hidden'],
    ['///', 'demo'],
    ['', 'demo'],
    ['Rock $\' n Roll', 'Rock $\' n Roll']
  ]) assert.equal(slug(title), name, JSON.stringify(title));
});

test('text escaped for HTML keeps every character and no markup', () => {
  assert.equal(escapeHtml('<b>"R&B"</b> $\' $& $$'), '&lt;b&gt;&quot;R&amp;B&quot;&lt;/b&gt; $\' $&amp; $$');
  assert.equal(escapeHtml('&amp;'), '&amp;amp;');
});

test('bytes survive base64 both ways, all 256 values', () => {
  const bytes = Uint8Array.from({ length: 256 }, (_, n) => 255 - n);
  assert.deepEqual(decodeBase64(encodeBase64(bytes)), bytes);
  assert.equal(encodeBase64(new Uint8Array([0, 255, 1])), 'AP8B');
  assert.deepEqual(decodeBase64(''), new Uint8Array(0));
});

test('the program\'s line names the visitor\'s file where it was renamed', () => {
  const brought = { 'ms.xm': 'song.mod' };
  for (const [text, line] of [
    ['sprite: ms.xm: left out: too large', 'ms.xm (your song.mod): left out: too large'],
    ['sprite: 3.cng: left out: damaged picture', '3.cng: left out: damaged picture'],
    ['ms.xm: left out', 'ms.xm (your song.mod): left out'],
    ['sprite: constructor: left out', 'constructor: left out']
  ]) assert.equal(reportLine(text, brought), line, text);
});

test('a shown "left out" line gives its file and the program\'s own line', () => {
  for (const [shown, found] of [
    ['ms.xm (your song.mod): left out: too large', { name: 'ms.xm', line: 'ms.xm: left out: too large' }],
    ['3.cng: left out: damaged picture', { name: '3.cng', line: '3.cng: left out: damaged picture' }],
    ['3.cng: damaged picture', null],
    ['The shipped music plays', null]
  ]) assert.deepEqual(leftOutLine(shown), found, shown);
});

test('sizes read in megabytes with one decimal', () => {
  assert.equal(megabytes(0), '0.0 MB');
  assert.equal(megabytes(1048576 * 2.25), '2.3 MB');
});
