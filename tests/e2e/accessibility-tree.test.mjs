// What a screen reader finds, asked through AT-SPI itself: the program runs on
// a session bus of the test's own, whose accessibility bus and registry start
// as in a desktop session. The window's tree comes from the registry (libatspi);
// the page's tree from the web process, which publishes it on the accessibility
// bus apart from the window's tree (GTK 4.8 cannot embed it there).
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { fixtures } from './fixtures.mjs';
import { startApp, WINDOW_TITLE } from './lib/app.mjs';
import { accessibleTrees, findNode, listenToEvents, missingAccessibilityTools, nodesOf, startSessionBus } from './lib/atspi.mjs';
import { waitUntil } from './lib/processes.mjs';
import { focusWindow, xdotool } from './lib/x11.mjs';

const APP_ID = 'app.folvane.Editor';
const missing = await missingAccessibilityTools();
if (missing) console.log(`# skipped: the AT-SPI tools are not installed: ${missing}`);

let bus;
let listener;
let app;
let files;

const trees = () => accessibleTrees({ address: bus.address, display: app.display });

// The page's tree, once the web process has published one with a document in it.
async function pageTree() {
  return waitUntil(
    async () => {
      const { documents } = await trees();
      return documents.find((tree) => findNode([tree], (node) => node.role === 'document web'));
    },
    { timeout: 60000, message: 'the web process to publish the page\'s tree' },
  );
}

const byId = (id) => (node) => node.attributes?.id === id;
const summary = (node) => node && [node.role, node.name];

// Waits until the page's tree has a node for which `matches` holds, then returns it.
function nodeInPage(matches, message) {
  return waitUntil(async () => findNode([await pageTree()], matches), { timeout: 60000, message });
}

before(async () => {
  if (missing) return;
  files = await fixtures();
  bus = await startSessionBus();
  listener = await listenToEvents({ address: bus.address });
  app = await startApp({ env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
});

after(async () => {
  await app?.close();
  await listener?.stop();
  await bus?.stop();
});

describe('the accessibility tree, read through AT-SPI', { skip: missing ? `the AT-SPI tools are not installed: ${missing}` : false }, () => {
  test('the registry lists the program with its window, the web view and the menu bar', async () => {
    const program = await waitUntil(
      async () => (await trees()).applications.find((application) => application.name === APP_ID),
      { timeout: 60000, message: `the registry to list ${APP_ID}` },
    );
    assert.equal(program.role, 'application');
    const frame = findNode([program], (node) => node.role === 'frame');
    assert.equal(frame?.name, WINDOW_TITLE);
    assert.ok(findNode([frame], (node) => node.name === 'WebKitWebView'), 'the web view in the window');
    const menuBar = findNode([frame], (node) => node.role === 'menu bar');
    assert.deepEqual(
      menuBar?.children.map(summary),
      ['Folvane', 'File', 'Edit', 'View', 'Window', 'Help'].map((name) => ['menu item', name]),
    );
  });

  test('with no document, the page offers its open button by role and name', async () => {
    const tree = await pageTree();
    assert.deepEqual(summary(findNode([tree], (node) => node.role === 'document web')), ['document web', 'Folvane']);
    assert.deepEqual(summary(findNode([tree], byId('open-btn-2'))), ['push button', 'Open a PDF or Project…']);
  });

  test('every control, the live region, the pages and the placed boxes have their roles and names', async () => {
    await app.open(files.multiPage.path);
    await app.click('#add-text-btn');
    await app.click('#add-image-btn');
    await app.chooseFile(files.png.path);
    await app.waitFor(() => document.querySelectorAll('.annotation.image').length === 1, { message: 'the image box' });
    await app.eval(() => document.activeElement?.blur());
    await nodeInPage((node) => node.name === 'Image box', 'the image box in the page\'s tree');
    const tree = await pageTree();
    const controls = [
      ['open-btn', 'push button', 'Open…'],
      ['add-text-btn', 'push button', '+ Text'],
      ['add-image-btn', 'push button', '+ Image'],
      // WebKitGTK gives a number field the role of an editable text field.
      ['font-size', 'entry', 'Size'],
      ['text-color', 'push button', 'Color'],
      ['save-project-btn', 'push button', 'Save Project…'],
      ['save-btn', 'push button', 'Save As…'],
    ];
    assert.deepEqual(
      controls.map(([id]) => [id, ...(summary(findNode([tree], byId(id))) ?? ['missing'])]),
      controls,
    );
    for (const [id] of controls) {
      assert.ok(findNode([tree], byId(id)).states.includes('enabled'), `${id} enabled`);
    }

    const status = findNode([tree], byId('status'));
    assert.deepEqual([status?.role, status?.attributes.live], ['status bar', 'polite']);

    const pages = findNode([tree], byId('viewport'));
    assert.deepEqual(summary(pages), ['landmark', 'Pages']);
    // Only the pages near the view are laid out, and so in the tree.
    const laidOut = await app.eval(() => [...document.querySelectorAll('#pages .layer')].map((page) => page.getAttribute('aria-label')));
    assert.ok(laidOut.includes('Page 1') && laidOut.length > 1, `pages laid out: ${laidOut}`);
    const pageNodes = [...nodesOf(pages)].filter((node) => /^Page \d+$/.test(node.name));
    assert.deepEqual(
      pageNodes.map(summary),
      laidOut.map((name) => ['panel', name]),
    );
    assert.ok(pageNodes.every((page) => page.states.includes('focusable')), 'every page focusable');
    const boxes = [...nodesOf(pageNodes[0])].filter((node) => /box$/.test(node.name));
    assert.deepEqual(boxes.map(summary), [
      ['entry', 'Text box'],
      ['image', 'Image box'],
    ]);
    assert.ok(boxes[0].states.includes('editable'), 'the text box is editable');
    assert.ok(boxes.every((box) => box.states.includes('focusable')), 'every box focusable');
  });

  // What has the focus is what a screen reader reads out: each is asked of
  // the toolkit after the page moved the focus there, and the move must also
  // reach a listening screen reader as an event of that very object.
  const focusTargets = [
    ['the text box', '.annotation.text', 'Text box'],
    ['the image box', '.annotation.image', 'Image box'],
    ['a page', '#pages .layer', 'Page 1'],
    ['the colour field', '#text-color', 'Color'],
  ];
  for (const [what, selector, name] of focusTargets) {
    test(`${what}, focused, is reported focused, in its state and by an event, and nothing else in the page is`, async () => {
      await app.eval((target) => document.querySelector(target).focus(), selector);
      const focused = await waitUntil(
        async () => {
          const nodes = [...nodesOf(await pageTree())].filter((node) => node.states.includes('focused'));
          return nodes.some((node) => node.name === name) && nodes;
        },
        { timeout: 60000, message: `${name} to be reported focused` },
      );
      // The document and the scroll area that hold the focus report it too.
      const [target, ...others] = focused.filter((node) => !['document web', 'scroll pane'].includes(node.role));
      assert.deepEqual([target.name, others.map((node) => node.name)], [name, []]);
      await waitUntil(
        () => listener.events().some((event) => event.path === target.path && event.event === 'StateChanged:focused' && event.detail === 1),
        { timeout: 60000, message: `the focus event of ${name}` },
      );
    });
  }

  // The region's role, politeness and text, as a screen reader reads them.
  // (This engine sends no event when the region's text changes: see
  // docs/accessibility.md.)
  test('a notice is in the live region: its text, an error as an alert', async () => {
    const notice = await app.open('/nonexistent/missing.pdf');
    assert.match(notice.text, /^Could not open/);
    const status = await nodeInPage(
      (node) => node.attributes?.id === 'status' && node.text === notice.text,
      'the error notice in the live region',
    );
    // AT-SPI's word for an alert is a notification.
    assert.deepEqual([status.role, status.attributes.live], ['notification', 'assertive']);
  });

  test('the context menu opened from the keyboard is a menu of menu items', async () => {
    await app.eval(() => document.querySelector('.annotation.image').focus());
    await focusWindow(app.display, await app.mainWindow());
    await xdotool(app.display, 'key', '--clearmodifiers', 'shift+F10');
    await app.waitFor(() => !document.getElementById('context-menu').hidden, { message: 'the menu' });
    const menu = await nodeInPage((node) => node.role === 'menu', 'the menu in the page\'s tree');
    assert.deepEqual(menu.name, 'Insert');
    assert.deepEqual(menu.children.map(summary), [
      ['menu item', 'Insert text here'],
      ['menu item', 'Insert image here…'],
    ]);
    const first = await nodeInPage(
      (node) => node.name === 'Insert text here' && node.states.includes('focused'),
      'the first menu item to be reported focused',
    );
    assert.equal(first.role, 'menu item');
  });
});
