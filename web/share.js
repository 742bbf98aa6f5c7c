// Sharing a demo that a visitor made of their own files: a page of it as one zip that any
// static host serves, a video of it as it plays, and a demo opened from another address
// (index.html?demo=URL). The page's own script (index.html) reads and refuses files; this one
// only hands files to it and takes what it wrote.
(function () {
  'use strict';
  if (window.location.protocol === 'file:' || !window.spritePage) return;
  var page = window.spritePage;
  var canvas = document.getElementById('canvas');
  var playOwn = document.getElementById('play-own');
  var playShipped = document.getElementById('play-shipped');
  var chosenBox = document.querySelector('#chosen .box');
  var startBox = document.querySelector('#start .box');

  // The files a page is made of. A made page holds these and its own folder of data files.
  var pageFiles = ['NOTICES.txt', 'fflate.js', 'index.html', 'share.js', 'sprite.data', 'sprite.js',
    'sprite.wasm'];
  var demoFolder = 'demo/';
  var manifestName = 'demo.json';
  // A zip entry's time holds no time zone: one built from local fields reads the same anywhere.
  var zipTime = new Date(1980, 0, 1, 0, 0, 0);
  // A linked zip is read whole into memory; beyond this it is refused unread.
  var largestArchive = 1 << 30;

  var style = document.createElement('style');
  style.textContent =
    '#share-tools { margin-top: 1em; padding-top: 0.5em; border-top: 1px solid #444; }' +
    '#share-tools input { font: inherit; padding: 0.2em 0.4em; width: 12em; }' +
    '#share-recording { position: fixed; left: 0.5em; top: 0.5em; padding: 0.2em 0.6em;' +
    ' background: rgba(20, 20, 20, 0.85); border: 1px solid #666; border-radius: 6px;' +
    ' font-size: 15px; }' +
    '#share-recording[hidden] { display: none; }' +
    '#share-recording button { margin: 0.15em 0 0.15em 0.6em; padding: 0.3em 0.9em; }' +
    '.share-dot { color: #f44; }' +
    // A made page opens on its demo alone: what it holds is its maker's business.
    '#chosen.share-made #chosen-summary, #chosen.share-made #chosen-list,' +
    ' #chosen.share-made .share-make { display: none; }';
  document.head.appendChild(style);

  function element(tag, attributes, text) {
    var made = document.createElement(tag);
    Object.keys(attributes || {}).forEach(function (key) { made.setAttribute(key, attributes[key]); });
    if (text) made.textContent = text;
    return made;
  }

  // ---- Where the tools sit --------------------------------------------------------------------

  var realTimeNote = 'A video is recorded in real time as the demo plays, picture and music ' +
    'together, and saved as WebM when you stop it or the demo ends. For an exact video made ' +
    'faster than real time, use sprite-capture.';

  var tools = element('div', { id: 'share-tools' });
  var nameLabel = element('label', {}, 'Its name: ');
  var nameInput = element('input', { id: 'share-name', type: 'text', maxlength: '80',
    autocomplete: 'off', spellcheck: 'false' });
  nameLabel.appendChild(nameInput);
  var makeButton = element('button', { id: 'share-make', type: 'button' }, 'Make a page of it');
  var recordOwn = element('button', { id: 'share-record', type: 'button' },
    'Start and record a video');
  var makeStatus = element('p', { id: 'share-status', role: 'status', 'aria-live': 'polite' });
  tools.appendChild(element('p', { class: 'share-make' }, 'Share it:'));
  var row = element('p', { class: 'share-make' });
  row.appendChild(nameLabel);
  row.appendChild(document.createTextNode(' '));
  row.appendChild(makeButton);
  tools.appendChild(row);
  tools.appendChild(element('p', { class: 'small share-make' }, 'The page is one zip: unpack it on any ' +
    'static web host, or upload it to a demo site, and it opens on this demo.'));
  tools.appendChild(makeStatus);
  var recordRow = element('p');
  recordRow.appendChild(recordOwn);
  tools.appendChild(recordRow);
  tools.appendChild(element('p', { class: 'small share-note' }, realTimeNote));
  chosenBox.appendChild(tools);

  var recordShipped = element('button', { id: 'share-record-shipped', type: 'button' },
    'Play and record a video');
  playShipped.parentNode.appendChild(document.createTextNode(' '));
  playShipped.parentNode.appendChild(recordShipped);
  playShipped.parentNode.parentNode.insertBefore(
    element('p', { class: 'small share-note' }, realTimeNote), playShipped.parentNode.nextSibling);

  // What a link or a made page brought: where it came from, and what went wrong.
  var linkLine = element('p', { id: 'share-link', role: 'status', 'aria-live': 'polite' });
  linkLine.hidden = true;
  startBox.insertBefore(linkLine, startBox.firstChild);
  var madeLine = element('p', { id: 'share-made', class: 'small' });
  madeLine.hidden = true;
  chosenBox.insertBefore(madeLine, chosenBox.querySelector('#chosen-title').nextSibling);

  var recordingBar = element('div', { id: 'share-recording', role: 'status' });
  recordingBar.hidden = true;
  var recordingText = element('span');
  var stopRecording = element('button', { id: 'share-stop-recording', type: 'button' },
    'Stop recording');
  recordingBar.appendChild(recordingText);
  recordingBar.appendChild(stopRecording);
  document.body.appendChild(recordingBar);
  var videoLine = element('p', { id: 'share-video' });
  videoLine.hidden = true;
  var endBox = document.querySelector('#end .box');
  endBox.appendChild(videoLine);
  // After a run, the page made leaves out what the run left out.
  var makeAfterRow = element('p');
  var makeAfter = element('button', { id: 'share-make-after', type: 'button' }, 'Make a page of it');
  var makeAfterStatus = element('span', { id: 'share-after-status', role: 'status' });
  makeAfterRow.appendChild(makeAfter);
  makeAfterRow.appendChild(document.createTextNode(' '));
  makeAfterRow.appendChild(makeAfterStatus);
  makeAfterRow.hidden = true;
  endBox.appendChild(makeAfterRow);

  // Without a recorder, no button that cannot work.
  if (!window.MediaRecorder || !canvas.captureStream) {
    [recordOwn, recordShipped].forEach(function (button) { button.hidden = true; });
    document.querySelectorAll('.share-note').forEach(function (note) {
      note.textContent = 'This browser cannot record a video of the page: sprite-capture makes ' +
        'one, exact and faster than real time.';
    });
  }

  // The tools stand still while the page reads a choice of files.
  new MutationObserver(function () {
    makeButton.disabled = playOwn.disabled || !current;
    recordOwn.disabled = playOwn.disabled || !current;
  }).observe(playOwn, { attributes: true, attributeFilter: ['disabled'] });

  // ---- The files a visitor chose ---------------------------------------------------------------

  // The page's last choice: the files it took, each {name, file}, under the program's names.
  var current = null;
  // The title a made page or a link gave, for the name of what is made of it again.
  var givenTitle = '';

  function titleOf(what) {
    return String(what || '').replace(/^The (folder|files?|demo)\s*/, '').trim();
  }

  function chosen(taken, what) {
    current = { taken: taken.slice() };
    if (givenTitle && what !== 'The demo ' + givenTitle) forgetTitle();
    nameInput.value = givenTitle || titleOf(what) || 'My demo';
    makeStatus.textContent = '';
    makeButton.disabled = false;
    recordOwn.disabled = false;
  }

  function bytesOf(response) {
    return response.arrayBuffer().then(function (buffer) { return new Uint8Array(buffer); });
  }

  function encodeBase64(bytes) {
    var text = '';
    for (var i = 0; i < bytes.length; i++) text += String.fromCharCode(bytes[i]);
    return btoa(text);
  }

  function decodeBase64(text) {
    var raw = atob(text);
    var bytes = new Uint8Array(raw.length);
    for (var i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i);
    return bytes;
  }

  // What the page wrote for one of the visitor's files. A file the program will refuse is kept
  // as what the page handed it (its size, and its first bytes if any), so that the made page
  // refuses it with the same line and the zip carries nothing that does not play.
  function kept(entry) {
    var FS = Module.FS;
    var bytes;
    try {
      bytes = FS.readFile('/' + entry.name);
    } catch (e) {
      return { name: entry.name, refused: { size: entry.file.size } };
    }
    if (bytes.length !== entry.file.size) {
      return { name: entry.name, refused: { size: entry.file.size, head: encodeBase64(bytes) } };
    }
    if (entry.name === 'ms.xm' && !isModule(bytes)) {
      var head = bytes.subarray(0, Math.min(bytes.length, Module._sprite_web_module_head_size()));
      return { name: entry.name, refused: { size: bytes.length, head: encodeBase64(head) } };
    }
    return { name: entry.name, bytes: bytes };
  }

  // The program's lines about the files it left out in this page's run, by file name: after a
  // run, a made page leaves those files out too and shows their lines.
  function leftOutLines() {
    var lines = {};
    document.querySelectorAll('#report-list li').forEach(function (item) {
      var line = item.textContent.replace(/^([^ :]+) \(your [^)]*\):/, '$1:');
      var name = /^([^ :]+): left out: /.exec(line);
      if (name) lines[name[1]] = line;
    });
    return lines;
  }

  function isModule(bytes) {
    var size = Math.min(bytes.length, Module._sprite_web_module_head_size());
    if (size === 0) return false;
    Module.HEAPU8.set(bytes.subarray(0, size), Module._sprite_web_head(size));
    return Module._sprite_web_is_module(size, bytes.length) !== 0;
  }

  function escapeHtml(text) {
    return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;');
  }

  // The page's own HTML, named for the demo and pointing at its folder; a made page's earlier
  // demo goes.
  function madeIndex(html, title) {
    var marker = JSON.stringify({ title: title, folder: demoFolder }).replace(/</g, '\\u003c');
    return html
      .replace(/<script type="application\/json" id="sprite-demo">[^]*?<\/script>\n/, '')
      .replace(/<title>[^<]*<\/title>/, '<title>' + escapeHtml(title) + ' · Sprite</title>')
      .replace('</head>', '<script type="application/json" id="sprite-demo">' + marker +
        '</script>\n</head>');
  }

  function slug(title) {
    var name = title.replace(/[\\/:*?"<>|\u0000-\u001f]+/g, ' ').replace(/\s+/g, ' ').trim()
      .replace(/^\.+/, '');
    return name || 'demo';
  }

  var library = null;
  function loadLibrary() {
    if (window.fflate) return Promise.resolve(window.fflate);
    if (!library) {
      library = new Promise(function (resolve, reject) {
        var script = element('script', { src: 'fflate.js' });
        script.onload = function () { resolve(window.fflate); };
        script.onerror = function () {
          library = null;
          reject(new Error('fflate.js could not be loaded'));
        };
        document.head.appendChild(script);
      });
    }
    return library;
  }

  function save(blob, name) {
    var link = element('a', { download: name });
    link.href = URL.createObjectURL(blob);
    link.textContent = 'Save ' + name + ' again (' + megabytes(blob.size) + ')';
    link.click();
    return link;
  }

  function megabytes(size) {
    return (size / 1048576).toFixed(1) + ' MB';
  }

  // The same files and name make the same bytes: sorted entries, one fixed time, no extras.
  function makePage(button, status) {
    if (!current) return;
    var title = nameInput.value.trim() || 'My demo';
    var lines = leftOutLines();
    var files = current.taken.map(function (entry) {
      return lines[entry.name] ? { name: entry.name, line: lines[entry.name] } : kept(entry);
    });
    button.disabled = true;
    status.textContent = 'Making the page…';
    Promise.all([loadLibrary()].concat(pageFiles.map(function (name) {
      return fetch(name, { cache: 'no-cache' }).then(function (response) {
        if (!response.ok) throw new Error(name + ' answered ' + response.status);
        return bytesOf(response);
      });
    }))).then(function (results) {
      var fflate = results[0];
      var entries = {};
      pageFiles.forEach(function (name, n) { entries[name] = results[n + 1]; });
      entries['index.html'] = fflate.strToU8(madeIndex(fflate.strFromU8(entries['index.html']),
        title));
      var manifest = { title: title, files: [], refused: {}, lines: [] };
      files.forEach(function (file) {
        if (file.bytes) {
          manifest.files.push(file.name);
          entries[demoFolder + file.name] = file.bytes;
        } else if (file.refused) {
          manifest.refused[file.name] = file.refused;
        } else {
          manifest.lines.push(file.line);
        }
      });
      entries[demoFolder + manifestName] = fflate.strToU8(JSON.stringify(manifest, null, 1) + '\n');
      var sorted = {};
      Object.keys(entries).sort().forEach(function (name) { sorted[name] = entries[name]; });
      return compress(fflate, sorted);
    }).then(function (zip) {
      var name = slug(title) + '.zip';
      var link = save(new Blob([zip], { type: 'application/zip' }), name);
      status.textContent = 'Made ' + name + ': ';
      status.appendChild(link);
    }).catch(function (e) {
      status.textContent = 'The page could not be made: ' + (e && e.message ? e.message : e);
    }).then(function () {
      button.disabled = button === makeButton && playOwn.disabled;
    });
  }

  // In the library's workers, so that the page still answers while large pictures are packed;
  // where a page may start no worker, on the page itself. Both make the same bytes.
  function compress(fflate, entries) {
    var options = { level: 9, mtime: zipTime, os: 3, attrs: 0o100644 << 16 };
    return new Promise(function (resolve) {
      try {
        fflate.zip(entries, options, function (error, zip) {
          resolve(error ? fflate.zipSync(entries, options) : zip);
        });
      } catch (e) {
        resolve(fflate.zipSync(entries, options));
      }
    });
  }

  makeButton.addEventListener('click', function () { makePage(makeButton, makeStatus); });
  makeAfter.addEventListener('click', function () { makePage(makeAfter, makeAfterStatus); });

  // ---- A demo from an address --------------------------------------------------------------------

  function whenReady(work) {
    if (window.spriteState === 'ready') {
      work();
      return;
    }
    var watch = new MutationObserver(function () {
      if (window.spriteState !== 'ready') return;
      watch.disconnect();
      work();
    });
    watch.observe(document.body, { attributes: true, attributeFilter: ['data-state'] });
  }

  function Unreadable(text) {
    this.message = text;
  }

  // A fetch that failed without an answer: from another site, most often a host that does not
  // let other pages read its files.
  function noAnswer(url) {
    var foreign = url.origin !== window.location.origin;
    return new Unreadable(foreign
      ? 'its host gave this page no answer it may read. Either it cannot be reached, or it ' +
        'does not let pages of other sites read its files (it must answer with the header ' +
        'Access-Control-Allow-Origin).'
      : 'it cannot be reached.');
  }

  function get(url) {
    return fetch(url.href).catch(function () { throw noAnswer(url); });
  }

  // A file's bytes, or only its size when that is over `limit`: the same as a chosen folder's
  // file that the page will not read.
  function readUpTo(response, limit) {
    var said = Number(response.headers.get('content-length'));
    if (said > limit) {
      if (response.body) response.body.cancel().catch(function () {});
      return Promise.resolve({ size: said });
    }
    if (!response.body) return bytesOf(response).then(function (bytes) { return { bytes: bytes }; });
    var reader = response.body.getReader();
    var parts = [];
    var total = 0;
    return (function more() {
      return reader.read().then(function (step) {
        if (step.done) {
          var bytes = new Uint8Array(total);
          var at = 0;
          parts.forEach(function (part) { bytes.set(part, at); at += part.length; });
          return { bytes: bytes };
        }
        total += step.value.length;
        if (total > limit) {
          reader.cancel().catch(function () {});
          return { size: Math.max(total, said || 0) };
        }
        parts.push(step.value);
        return more();
      });
    })();
  }

  // A file of `size` bytes of which only `head` (perhaps none) is at hand, as the page's
  // reading of files asks for it.
  function standIn(name, size, head) {
    var blob = new Blob(head ? [head] : []);
    return {
      name: name,
      size: size,
      slice: function (from, to) { return blob.slice(from, to); },
      arrayBuffer: function () {
        return head ? blob.arrayBuffer() : Promise.reject(new Error(name + ' is not kept'));
      }
    };
  }

  function largestFor(name) {
    return name === 'ms.xm' ? Module._sprite_web_largest_module()
      : Module._sprite_web_largest_picture_file();
  }

  function entryOf(name, read) {
    return { name: name, file: read.bytes ? new File([read.bytes], name) : standIn(name, read.size) };
  }

  // Lines of a made page about files its maker's run left out, shown as the program's own are
  // once the demo runs.
  var madeLines = [];

  function fromManifest(manifest, fetchFile) {
    madeLines = (Array.isArray(manifest.lines) ? manifest.lines : []).map(String);
    var entries = [];
    var refused = manifest.refused || {};
    Object.keys(refused).forEach(function (name) {
      var r = refused[name] || {};
      entries.push({ name: name, file: standIn(name, Number(r.size) || 0,
        r.head ? decodeBase64(r.head) : null) });
    });
    var names = (manifest.files || []).filter(function (n) { return typeof n === 'string'; });
    return Promise.all(names.map(fetchFile)).then(function (found) {
      return entries.concat(found.filter(Boolean));
    });
  }

  function readFolder(url) {
    function fetchFrom(folder) {
      return function (name) {
        return get(new URL(encodeURIComponent(name), folder)).then(function (response) {
          if (response.status === 404) return null;
          if (!response.ok) throw new Unreadable(name + ' answered ' + response.status + '.');
          return readUpTo(response, largestFor(name)).then(function (read) {
            return entryOf(name, read);
          });
        });
      };
    }
    function manifestIn(folder) {
      return get(new URL(manifestName, folder)).then(function (response) {
        if (response.status === 404) return null;
        if (!response.ok) throw new Unreadable('it answered ' + response.status + '.');
        return response.json().catch(function () { return null; }).then(function (manifest) {
          if (!manifest || typeof manifest !== 'object') {
            throw new Unreadable('its ' + manifestName + ' is damaged.');
          }
          return { folder: folder, manifest: manifest };
        });
      });
    }
    // A made page's folder of data files, a made page itself, or a plain folder that holds
    // some of the demo's names.
    return manifestIn(url).then(function (found) {
      return found || manifestIn(new URL(demoFolder, url));
    }).then(function (found) {
      if (found) {
        return { title: String(found.manifest.title || ''),
          entries: fromManifest(found.manifest, fetchFrom(found.folder)) };
      }
      var names = Module.FS.readdir('/').filter(function (name) {
        return Module.FS.isFile(Module.FS.stat('/' + name).mode);
      });
      return { title: '', entries: Promise.all(names.map(fetchFrom(url))).then(function (found) {
        return found.filter(Boolean);
      }) };
    });
  }

  function readArchive(url) {
    return Promise.all([loadLibrary(), get(url)]).then(function (both) {
      var fflate = both[0];
      var response = both[1];
      if (!response.ok) throw new Unreadable('it answered ' + response.status + '.');
      return readUpTo(response, largestArchive).then(function (read) {
        if (!read.bytes) {
          throw new Unreadable('it is larger than the ' + (largestArchive >> 20) +
            ' MiB a zip may have here.');
        }
        var listed = [];
        var manifestAt = null;
        try {
          var found = fflate.unzipSync(read.bytes, { filter: function (entry) {
            listed.push(entry);
            var base = entry.name.slice(entry.name.lastIndexOf('/') + 1);
            return base === manifestName && entry.originalSize < (1 << 20) &&
              entry.name.split('/').length <= 3;
          } });
          Object.keys(found).sort(function (a, b) { return a.length - b.length; })
            .slice(0, 1).forEach(function (name) {
              manifestAt = { folder: name.slice(0, name.length - manifestName.length),
                manifest: JSON.parse(fflate.strFromU8(found[name])) };
            });
        } catch (e) {
          throw new Unreadable('it is not a zip that can be read.');
        }
        var folder = manifestAt ? manifestAt.folder : '';
        var sizes = {};
        listed.forEach(function (entry) {
          var name = entry.name.slice(folder.length);
          if (entry.name.indexOf(folder) === 0 && name && name.indexOf('/') < 0 &&
              name !== manifestName) sizes[name] = entry.originalSize;
        });
        var wanted = Object.keys(sizes).filter(function (name) {
          return sizes[name] <= largestFor(name);
        });
        var data = fflate.unzipSync(read.bytes, { filter: function (entry) {
          return entry.name.indexOf(folder) === 0 &&
            wanted.indexOf(entry.name.slice(folder.length)) >= 0;
        } });
        function fetchFile(name) {
          if (!(name in sizes)) return Promise.resolve(null);
          var bytes = data[folder + name];
          return Promise.resolve(entryOf(name, bytes ? { bytes: bytes } : { size: sizes[name] }));
        }
        if (manifestAt) {
          return { title: String(manifestAt.manifest.title || ''),
            entries: fromManifest(manifestAt.manifest, fetchFile) };
        }
        return { title: '', entries: Promise.all(Object.keys(sizes).sort().map(fetchFile)) };
      });
    });
  }

  function lastName(url) {
    var parts = url.pathname.split('/').filter(Boolean);
    var name = parts.length ? decodeURIComponent(parts[parts.length - 1]) : url.host;
    return name.replace(/\.zip$/i, '');
  }

  // A linked demo or a made page's own: read while the program loads, then handed to the page
  // as a chosen folder is.
  function openDemo(address, made) {
    var url;
    try {
      url = new URL(address, window.location.href);
      if (url.protocol !== 'http:' && url.protocol !== 'https:') throw new Error('scheme');
    } catch (e) {
      showLinkLine('The demo at ' + address + ' could not be read: it is not a web address.');
      return;
    }
    var archive = /\.zip$/i.test(url.pathname);
    if (!archive && !/\/$/.test(url.pathname)) url.pathname += '/';
    showLinkLine(made ? 'Loading ' + (made.title || 'the demo') + '…'
      : 'Loading the demo from ' + url.href + '…');
    var names = new Promise(function (resolve) { whenReady(resolve); });
    var read = names.then(function () { return archive ? readArchive(url) : readFolder(url); });
    read.then(function (demo) {
      return demo.entries.then(function (entries) {
        var title = made && made.title ? made.title : demo.title || lastName(url);
        whenReady(function () {
          if (superseded) {
            linkLine.hidden = true;
            return;
          }
          givenTitle = title;
          linkLine.hidden = true;
          page.useFiles(entries, 'The demo ' + title);
          document.getElementById('chosen-title').textContent = title;
          madeLine.textContent = made
            ? 'Made with Sprite: music and pictures with sound, shown full screen. Escape ' +
              'ends it. Back leads to the page\'s own demo, or to your own files.'
            : 'From ' + url.href;
          document.getElementById('chosen').classList.toggle('share-made', !!made);
          madeLine.hidden = false;
        });
      });
    }).catch(function (e) {
      var why = e instanceof Unreadable ? e.message : 'it could not be read (' +
        (e && e.message ? e.message : e) + ').';
      showLinkLine('The demo at ' + url.href + ' could not be read: ' + why +
        ' The page\'s own demo and your own files still play.');
    });
  }

  // A choice the visitor made while a link's files were on their way wins over them.
  var superseded = false;
  function supersede() {
    superseded = true;
    current = null;
  }
  document.getElementById('folder').addEventListener('change', supersede);
  document.addEventListener('drop', supersede);
  playShipped.addEventListener('click', supersede);

  function showLinkLine(text) {
    linkLine.textContent = text;
    linkLine.hidden = false;
  }

  // Back on the page's own start screen, or on other files, a made page's title and line go.
  function forgetTitle() {
    givenTitle = '';
    madeLines = [];
    madeLine.hidden = true;
    document.getElementById('chosen').classList.remove('share-made');
    document.getElementById('chosen-title').textContent = 'Your files';
  }
  document.getElementById('choose-again').addEventListener('click', function () {
    forgetTitle();
    current = null;
  });

  var linked = new URLSearchParams(window.location.search).get('demo');
  var embedded = document.getElementById('sprite-demo');
  if (linked) {
    openDemo(linked, null);
  } else if (embedded) {
    var made = null;
    try {
      made = JSON.parse(embedded.textContent);
    } catch (e) {
      made = null;
    }
    if (made) {
      openDemo(String(made.folder || demoFolder), { title: String(made.title || '') });
    }
  }

  // ---- A video as it plays -------------------------------------------------------------------

  var recorder = null;
  var recordingName = '';
  var recordingStarted = 0;
  var clock = 0;

  function videoType() {
    var types = ['video/webm;codecs=vp8,opus', 'video/webm;codecs=vp9,opus', 'video/webm'];
    for (var i = 0; i < types.length; i++) {
      if (MediaRecorder.isTypeSupported(types[i])) return types[i];
    }
    return '';
  }

  // The program opens its sound on its first frames; the recorder starts once it has both.
  function soundNode() {
    var sdl = Module.SDL2;
    return sdl && sdl.audio && sdl.audio.scriptProcessorNode && sdl.audioContext
      ? { node: sdl.audio.scriptProcessorNode, context: sdl.audioContext } : null;
  }

  function record(title, play) {
    recordingName = slug(title) + '.webm';
    videoLine.hidden = true;
    play.click();
    if (window.spriteState !== 'running') return;
    recordingText.innerHTML = '';
    recordingText.appendChild(element('span', { class: 'share-dot' }, '● '));
    recordingText.appendChild(document.createTextNode('Waiting for the sound…'));
    stopRecording.hidden = false;
    recordingBar.hidden = false;
    var waited = performance.now();
    (function begin() {
      if (window.spriteState !== 'running') {
        recordingBar.hidden = true;
        return;
      }
      var sound = soundNode();
      if (!sound && performance.now() - waited < 5000) {
        requestAnimationFrame(begin);
        return;
      }
      var stream = canvas.captureStream(30);
      var out = null;
      if (sound) {
        out = sound.context.createMediaStreamDestination();
        sound.node.connect(out);
        out.stream.getAudioTracks().forEach(function (track) { stream.addTrack(track); });
      }
      var chunks = [];
      var type = videoType();
      recorder = new MediaRecorder(stream, type ? { mimeType: type } : {});
      recorder.ondataavailable = function (e) { if (e.data && e.data.size) chunks.push(e.data); };
      recorder.onstop = function () {
        stream.getTracks().forEach(function (track) { track.stop(); });
        var blob = new Blob(chunks, { type: 'video/webm' });
        var link = save(blob, recordingName);
        if (sound) {
          try {
            sound.node.disconnect(out);
          } catch (e) {
            // The program has closed its sound already.
          }
        }
        handOver(link);
      };
      recorder.start(1000);
      recordingStarted = performance.now();
      tick();
      clock = setInterval(tick, 500);
    })();
  }

  function tick() {
    var seconds = Math.floor((performance.now() - recordingStarted) / 1000);
    recordingText.lastChild.textContent = 'Recording in real time, ' + Math.floor(seconds / 60) +
      ':' + String(seconds % 60).padStart(2, '0');
  }

  function finish() {
    if (!recorder || recorder.state === 'inactive') return;
    clearInterval(clock);
    recordingText.lastChild.textContent = 'Saving the video…';
    recorder.stop();
  }

  function handOver(link) {
    recorder = null;
    videoLine.textContent = 'The video, ' + recordingName + ', is saved: ';
    videoLine.appendChild(link);
    videoLine.hidden = false;
    if (window.spriteState === 'running') {
      recordingText.textContent = '';
      recordingText.appendChild(document.createTextNode('Video saved: '));
      recordingText.appendChild(link.cloneNode(true));
      stopRecording.hidden = true;
    } else {
      recordingBar.hidden = true;
    }
  }

  stopRecording.addEventListener('click', function () {
    finish();
    canvas.focus();
  });
  recordShipped.addEventListener('click', function () {
    record(document.querySelector('#start h1').textContent || 'Sprite', playShipped);
  });
  recordOwn.addEventListener('click', function () {
    record(nameInput.value.trim() || 'My demo', playOwn);
  });

  // The demo's end ends the recording with it.
  new MutationObserver(function () {
    var state = window.spriteState;
    if (state === 'running' && madeLines.length > 0) {
      madeLines.forEach(function (line) {
        document.getElementById('report-list').appendChild(element('li', {}, line));
      });
      madeLines = [];
      document.getElementById('report').hidden = false;
    }
    if (state === 'ended') {
      makeAfterRow.hidden = !current || document.getElementById('chosen').classList.contains('share-made');
    }
    if (state === 'ended' || state === 'error') {
      finish();
      if (!recorder) recordingBar.hidden = true;
    }
  }).observe(document.body, { attributes: true, attributeFilter: ['data-state'] });

  window.spriteShare = { chosen: chosen };
})();
