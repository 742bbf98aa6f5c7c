// What a made page is: the page's own files, its HTML named for the demo, and the list of its
// demo's files (demo/demo.json). Pure: no page, no program; tests/web/unit/ runs it under Node.
import { escapeHtml } from './text.js';

// The files a page is made of, each module of its script among them. A made page holds these
// and its own folder of data files.
export const pageFiles = ['NOTICES.txt', 'fflate.js', 'index.html', 'limits.js', 'made-page.js', 'main.js',
  'program.js', 'screens.js', 'share-link.js', 'share-record.js', 'share-zip.js', 'share.js',
  'sprite.data', 'sprite.js', 'sprite.wasm', 'text.js', 'visitor-files.js'];
export const demoFolder = 'demo/';
export const manifestName = 'demo.json';

// The page's own HTML, named for the demo and pointing at its folder; a made page's earlier
// demo goes.
export function madeIndex(html, title) {
  const marker = JSON.stringify({ title: title, folder: demoFolder }).replace(/</g, '\\u003c');
  return html
    .replace(/<script type="application\/json" id="sprite-demo">[^]*?<\/script>\n/, '')
    .replace(/<title>[^<]*<\/title>/, '<title>' + escapeHtml(title) + ' · Sprite</title>')
    .replace('</head>', '<script type="application/json" id="sprite-demo">' + marker +
      '</script>\n</head>');
}

// The list of a made page's demo, from what the page kept of each file: its bytes
// ({name, bytes}), what the program was handed of a refused one ({name, refused}), or the
// program's line about one its run left out ({name, line}).
export function manifestOf(title, files) {
  const manifest = { title: title, files: [], refused: {}, lines: [] };
  for (const file of files) {
    if (file.bytes) manifest.files.push(file.name);
    else if (file.refused) manifest.refused[file.name] = file.refused;
    else manifest.lines.push(file.line);
  }
  return manifest;
}

// What a list read from elsewhere names, in the forms the page uses; nothing of another type.
export function readManifest(manifest) {
  const refused = manifest.refused && typeof manifest.refused === 'object' ? manifest.refused : {};
  return {
    title: String(manifest.title || ''),
    files: (Array.isArray(manifest.files) ? manifest.files : [])
      .filter((name) => typeof name === 'string'),
    refused: Object.keys(refused).map((name) => {
      const r = refused[name] || {};
      return { name: name, size: Number(r.size) || 0, head: r.head ? String(r.head) : null };
    }),
    lines: (Array.isArray(manifest.lines) ? manifest.lines : []).map(String)
  };
}
