// The page's words about files and demos, and the forms names take in a file or in HTML.
// Pure: no page, no program; tests/web/unit/ runs it under Node.

export function byName(a, b) {
  return a.name < b.name ? -1 : a.name > b.name ? 1 : 0;
}

// The first few of a list of names, for a line that must stay one line.
export function named(list) {
  return list.slice(0, 3).join(', ') + (list.length > 3 ? ', …' : '');
}

// The title a choice's description gives: "The folder Mine" is Mine.
export function titleOf(what) {
  return String(what || '').replace(/^The (folder|files?|demo)\s*/, '').trim();
}

// A file name for a title that any system takes.
export function slug(title) {
  const name = String(title).replace(/[\\/:*?"<>|\u0000-\u001f]+/g, ' ').replace(/\s+/g, ' ')
    .trim().replace(/^\.+/, '');
  return name || 'demo';
}

export function escapeHtml(text) {
  return String(text).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;');
}

export function megabytes(size) {
  return (size / 1048576).toFixed(1) + ' MB';
}

export function encodeBase64(bytes) {
  let text = '';
  for (let i = 0; i < bytes.length; i++) text += String.fromCharCode(bytes[i]);
  return btoa(text);
}

export function decodeBase64(text) {
  const raw = atob(text);
  const bytes = new Uint8Array(raw.length);
  for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
  return bytes;
}

// The program's line about a data file it left out, as the desktop writes it to its standard
// error stream, with the visitor's name for a renamed file (`broughtAs`: program's name ->
// the visitor's).
export function reportLine(text, broughtAs) {
  let line = String(text).replace(/^sprite: /, '');
  const name = line.slice(0, line.indexOf(':'));
  if (Object.hasOwn(broughtAs, name) && broughtAs[name]) {
    line = name + ' (your ' + broughtAs[name] + ')' + line.slice(name.length);
  }
  return line;
}

// The file a shown "left out" line is about, and the line under the program's name alone;
// null for any other line.
export function leftOutLine(shown) {
  const line = String(shown).replace(/^([^ :]+) \(your [^)]*\):/, '$1:');
  const name = /^([^ :]+): left out: /.exec(line);
  return name ? { name: name[1], line: line } : null;
}
