// Callers the gate refuses and places the window does not go: frames and
// workers of other origins, navigation away from the editor, new windows and a
// file dropped on the window, in the real window of the test build.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { mkdir, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fixtures } from './fixtures.mjs';
import { OUT_DIR, ROOT, startApp } from './lib/app.mjs';
import { run, startProcess, stopProcess, waitUntil } from './lib/processes.mjs';
import { visibleWindows, xdotool } from './lib/x11.mjs';

const REFUSED = (command) => `Command ${command} not allowed by ACL`;

let app;
let dir;
let server;
let remoteOrigin;

before(async () => {
  dir = await mkdtemp(join(tmpdir(), 'folvane-hostile-'));
  server = createServer((request, response) => {
    response.setHeader('content-type', 'text/html');
    const source = hostileSource(join(dir, 'hostile'));
    response.end(`<script>${source}\nhostileCalls('iframe-from-a-web-server', (m) => parent.postMessage(m, '*'))</script>`);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  remoteOrigin = `http://127.0.0.1:${server.address().port}`;
  app = await startApp();
  await app.open((await fixtures()).multiPage.path);
  await app.click('#add-text-btn');
});
after(async () => {
  await app?.close();
  server?.close();
  await rm(dir, { recursive: true, force: true });
});

// Runs in every hostile context (its source is pasted there): a bridge call
// made as the bridge makes it, straight to the scheme, for a file write, a
// built-in query and a message dialog, plus a write posted without the call
// header as a form or beacon would; reports each outcome through `post`.
// Run from source that declares HOSTILE_DIR before it (hostileSource).
/* global HOSTILE_DIR */
function hostileCalls(tag, post) {
  const call = (command, args) =>
    fetch(`folvane://localhost/__ipc/${encodeURIComponent(command)}`, {
      method: 'POST',
      headers: { 'Folvane-Call': '1' },
      body: JSON.stringify(args),
    }).then(
      async (response) => ({ ok: response.ok, text: JSON.parse(await response.text()) }),
      (error) => ({ failed: String(error) }),
    );
  const path = `${HOSTILE_DIR}/${tag}`;
  Promise.all([
    call('write_file', { path: `${path}.bin`, contents: [1, 2, 3] }),
    call('plugin:app|version', {}),
    call('plugin:dialog|message', { message: 'hostile', title: tag }),
    fetch('folvane://localhost/__ipc/write_file', {
      method: 'POST',
      mode: 'no-cors',
      body: JSON.stringify({ path: `${path}-no-header.bin`, contents: [1] }),
    }).then((response) => response.type, (error) => String(error)),
  ]).then(([write, version, message, noHeader]) => post({ tag, write, version, message, noHeader }));
}

// The source that a hostile context runs, with the folder it writes to.
function hostileSource(folder) {
  return `const HOSTILE_DIR = ${JSON.stringify(folder)};\n${hostileCalls}`;
}

// Runs in the page: starts one hostile context of `kind`; its report lands in
// window.__e2eHostile[tag].
function startHostile(kind, tag, source, remoteOrigin) {
  window.__e2eHostile ??= {};
  const report = (message) => (window.__e2eHostile[message.tag] = message);
  window.addEventListener('message', (event) => event.data?.tag && report(event.data));
  const script = `${source}\nhostileCalls(${JSON.stringify(tag)}, `;
  const inFrame = `<script>${script}(m) => parent.postMessage(m, '*'))</script>`;
  const inWorker = `${script}postMessage)`;
  const frame = (set) => {
    const element = document.createElement('iframe');
    set(element);
    document.body.append(element);
  };
  const worker = (url) => (new Worker(url).onmessage = (event) => report(event.data));
  ({
    'sandboxed srcdoc iframe': () => frame((f) => ((f.sandbox = 'allow-scripts'), (f.srcdoc = inFrame))),
    'srcdoc iframe': () => frame((f) => (f.srcdoc = inFrame)),
    'data: iframe': () => frame((f) => (f.src = `data:text/html,${encodeURIComponent(inFrame)}`)),
    'blob: page in an iframe': () =>
      frame((f) => (f.src = URL.createObjectURL(new Blob([inFrame], { type: 'text/html' })))),
    'iframe from a web server': () => frame((f) => (f.src = `${remoteOrigin}/`)),
    'data: worker': () => worker(`data:text/javascript,${encodeURIComponent(inWorker)}`),
  })[kind]();
}

// Runs in the page: resolves once the window has decided on a navigation made
// after every earlier one (decisions are taken in order): a frame of the
// editor's own page, with its scripts off, that loads.
function afterEarlierNavigations() {
  return new Promise((resolve) => {
    const control = document.createElement('iframe');
    control.sandbox = '';
    control.src = `folvane://localhost/index.html#control-${Math.random()}`;
    control.onload = () => {
      control.remove();
      resolve(true);
    };
    document.body.append(control);
  });
}

// Runs in the page: where the window is and what the editor holds.
function editorState() {
  return {
    url: location.href,
    // The column of pages as high as the document's pages: the document is still shown.
    column: document.getElementById('pages').style.height,
    boxes: document.querySelectorAll('.annotation.text').length,
    texts: [...document.querySelectorAll('.annotation.text')].map((box) => box.innerHTML),
  };
}

describe('frames and workers of other origins', () => {
  const refused = (tag) => ({
    tag,
    write: { ok: false, text: REFUSED('write_file') },
    version: { ok: false, text: REFUSED('plugin:app|version') },
    message: { ok: false, text: REFUSED('plugin:dialog|message') },
    noHeader: 'opaque',
  });
  // Frames never load anything but the program's own pages (and a srcdoc
  // frame's document is not one of them); workers run, and the gate refuses
  // them by the origin the engine names.
  const cases = [
    ['sandboxed srcdoc iframe', 'never runs'],
    ['srcdoc iframe', 'never runs'],
    ['data: iframe', 'never runs'],
    ['blob: page in an iframe', 'never runs'],
    ['iframe from a web server', 'never runs'],
    ['data: worker', 'refused'],
  ];

  test('are refused with the exact texts, or never run; no file appears and no dialog shows', async (t) => {
    const folder = join(dir, 'hostile');
    await mkdir(folder);
    const source = hostileSource(folder);
    const before = await visibleWindows(app.display, await app.pid());
    const column = await app.eval(() => document.getElementById('pages').style.height);
    assert.notEqual(column, '');
    for (const [kind, outcome] of cases) {
      await t.test(kind, async () => {
        const tag = kind.replace(/\W+/g, '-');
        await app.eval(startHostile, kind, tag, source, remoteOrigin);
        if (outcome === 'refused') {
          const report = await app.waitFor((name) => window.__e2eHostile?.[name], {
            args: [tag],
            message: `the report of the ${kind}`,
          });
          assert.deepEqual(report, refused(tag));
        } else {
          await app.eval(afterEarlierNavigations);
          assert.equal(await app.eval((name) => window.__e2eHostile?.[name] ?? null, tag), null);
        }
        assert.equal(existsSync(join(folder, `${tag}.bin`)), false);
        assert.equal(existsSync(join(folder, `${tag}-no-header.bin`)), false);
      });
    }
    assert.deepEqual(await visibleWindows(app.display, await app.pid()), before, 'no dialog window');
    assert.deepEqual(await app.eval(editorState), {
      url: 'folvane://localhost/index.html',
      column,
      boxes: 1,
      texts: [await app.eval(() => document.querySelector('.annotation.text').innerHTML)],
    });
  });
});

describe('the window stays on the editor', () => {
  // Runs in the page: sets the address and reports whether the page is still there.
  function navigateAway(how, remoteOrigin) {
    const url = {
      web: `${remoteOrigin}/`,
      blank: 'about:blank',
      data: 'data:text/html,gone',
      file: 'file:///etc/hostname',
      ownMissing: 'folvane://localhost/nonexistent',
      ownAsset: new URL(document.querySelector('script[src]').src).href,
      ownWithQuery: 'folvane://localhost/index.html?again',
    };
    ({
      'location to a web page': () => (location.href = url.web),
      'location to about:blank': () => (location.href = url.blank),
      'location.replace to a data: page': () => location.replace(url.data),
      'location to a file': () => (location.href = url.file),
      "location to the program's not-found page": () => (location.href = url.ownMissing),
      "location to one of the editor's scripts": () => (location.href = url.ownAsset),
      'location to the editor with a query': () => (location.href = url.ownWithQuery),
      'a form sent to a web page': () => {
        const form = document.createElement('form');
        form.action = url.web;
        document.body.append(form);
        form.submit();
        form.remove();
      },
      'a link clicked': () => {
        const link = document.createElement('a');
        link.href = url.web;
        document.body.append(link);
        link.click();
        link.remove();
      },
      'window.open': () => {
        window.__e2eOpened = window.open(url.web, '_blank');
      },
    })[how]();
  }

  test('navigation elsewhere and new windows are refused; the editor keeps its document and boxes', async (t) => {
    const kept = await app.eval(editorState);
    const windows = await visibleWindows(app.display, await app.pid());
    for (const how of [
      'location to a web page',
      'location to about:blank',
      'location.replace to a data: page',
      'location to a file',
      "location to the program's not-found page",
      "location to one of the editor's scripts",
      'location to the editor with a query',
      'a form sent to a web page',
      'a link clicked',
      'window.open',
    ]) {
      await t.test(how, async () => {
        await app.eval(navigateAway, how, remoteOrigin);
        await app.eval(afterEarlierNavigations);
        assert.deepEqual(await app.eval(editorState), kept);
      });
    }
    assert.equal(await app.eval(() => window.__e2eOpened ?? null), null, 'window.open gave no window');
    assert.deepEqual(await visibleWindows(app.display, await app.pid()), windows);
  });

  // Runs in the page: the centre of the text box being edited, and a point on
  // the page below it, in page coordinates.
  function dropTargets() {
    const box = document.querySelector('.annotation.text.editing').getBoundingClientRect();
    const centre = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
    return { 'the text box being edited': centre, 'the page': { x: centre.x, y: centre.y + 200 } };
  }

  test('a file dropped on the window opens nothing and leaves the editor', async (t) => {
    const dropped = join(dir, 'dropped.txt');
    await writeFile(dropped, 'a dropped file');
    const source = await dragSource(app.display, dropped);
    try {
      await app.click('#add-text-btn'); // a box in editing again
      const kept = await app.eval(editorState);
      await app.eval(() => {
        window.__e2eDrag = [];
        window.addEventListener('dragover', () => window.__e2eDrag.push('dragover'));
      });
      const input = await app.input();
      for (const [name, point] of Object.entries(await app.eval(dropTargets))) {
        await t.test(name, async () => {
          await app.eval(() => (window.__e2eDrag.length = 0));
          const [x, y] = await input.toScreen(point);
          await source.dragTo({ x, y }, () => app.eval(() => window.__e2eDrag.length > 0));
          await app.eval(afterEarlierNavigations);
          assert.deepEqual(await app.eval(editorState), kept);
        });
      }
    } finally {
      await source.stop();
    }
  });
});

async function windowCentre(display, id) {
  const geometry = await xdotool(display, 'getwindowgeometry', '--shell', id);
  const value = (key) => Number(geometry.match(new RegExp(`^${key}=(\\d+)`, 'm'))[1]);
  return { x: value('X') + Math.round(value('WIDTH') / 2), y: value('Y') + Math.round(value('HEIGHT') / 2) };
}

// A small GTK program whose window drags `path` (tests/e2e/lib/drag-source.c,
// built here once), placed away from the editor's window.
async function dragSource(display, path) {
  const binary = join(OUT_DIR, 'drag-source');
  if (!existsSync(binary)) {
    await mkdir(OUT_DIR, { recursive: true });
    const flags = (await run('pkg-config', ['--cflags', '--libs', 'gtk4'])).trim().split(/\s+/);
    await run('cc', ['-o', binary, join(ROOT, 'tests/e2e/lib/drag-source.c'), ...flags]);
  }
  const child = startProcess(binary, ['drag source', path], { env: { ...process.env, DISPLAY: display } });
  await waitUntil(() => child.output.stdout.includes('ready\n'), { message: 'the drag source window' });
  const [window] = await visibleWindows(display, child.pid);
  const at = { x: 1600, y: 1000 };
  await xdotool(display, 'windowmove', window, at.x - 100, at.y - 100);
  await waitUntil(async () => (await windowCentre(display, window)).x === at.x, { message: 'the drag source to move' });
  return {
    // Presses on the source, moves until GTK has begun the drag, then towards
    // `target` until `arrived()` says the page sees the drag, and releases;
    // resolves once the source's drag has ended.
    async dragTo(target, arrived) {
      await xdotool(display, 'mousemove', at.x, at.y, 'mousedown', 1);
      let step = 0;
      await waitUntil(
        async () => {
          step += 4;
          await xdotool(display, 'mousemove', at.x - step, at.y - step);
          return child.output.stdout.includes('begin\n');
        },
        { message: 'the drag to begin' },
      );
      let wiggle = 0;
      await waitUntil(
        async () => {
          wiggle = (wiggle + 1) % 2;
          await xdotool(display, 'mousemove', target.x + wiggle, target.y + wiggle);
          return arrived();
        },
        { message: 'the page to see the drag' },
      );
      await xdotool(display, 'mouseup', 1);
      await waitUntil(() => child.output.stdout.includes('end\n'), { message: 'the drop to finish' });
    },
    stop: () => stopProcess(child),
  };
}
