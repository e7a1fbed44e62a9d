// The editor by keyboard and screen reader, in the real window: the role and
// name of every control, page and box as the document gives them (read from
// the DOM: this engine answers WebDriver's computed role and label only with an
// accessibility bus, which the test display has not), Tab reaching each of them
// with its focus shown, Delete on a focused image box, and the context menu
// opened with Shift+F10 or the Menu key and walked with the arrow keys, and
// F10 opening the window's menu bar, which gives the keyboard back to the page.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { fixtures } from './fixtures.mjs';
import { startApp } from './lib/app.mjs';
import { waitUntil } from './lib/processes.mjs';
import { focusWindow, visibleWindows, xdotool } from './lib/x11.mjs';

let app;
let files;
let input;

// What has the focus: an id, a page, a box, or the menu item's action.
function focused() {
  const element = document.activeElement;
  const pageNumber = [...document.querySelectorAll('#pages .layer')].indexOf(element) + 1;
  const shown = element.matches(':focus-visible') && getComputedStyle(element).outlineStyle !== 'none';
  const name =
    element.id ||
    (pageNumber ? `page ${pageNumber}` : null) ||
    (element.classList.contains('annotation') ? `${element.classList.contains('image') ? 'image' : 'text'} box` : null) ||
    element.dataset.action ||
    element.tagName;
  return { name, shown };
}

async function press(...keys) {
  await input.keys(...keys);
}

// Keys the engine takes for itself (its context-menu keys): the page sees no
// key event, only what the engine does with them.
async function pressForEngine(key) {
  await focusWindow(app.display, await app.mainWindow());
  await xdotool(app.display, 'key', '--clearmodifiers', key);
}

// Role and name from the markup: the role attribute or the element's own, and
// aria-label, the label that holds a field, or the text.
function roleAndName(selector) {
  const element = document.querySelector(selector);
  const ownRoles = { BUTTON: 'button', INPUT: { number: 'spinbutton', color: 'button' }[element.type] };
  const label = element.closest('label');
  const labelText = label ? [...label.childNodes].filter((node) => node.nodeType === Node.TEXT_NODE).map((node) => node.textContent).join('') : null;
  return [
    selector,
    element.getAttribute('role') ?? ownRoles[element.tagName] ?? '',
    (element.getAttribute('aria-label') ?? labelText ?? element.textContent).trim(),
  ];
}

// Presses Tab until the focus comes back to where it started (or `limit` presses).
async function tabRound(limit = 30) {
  const seen = [];
  for (let i = 0; i < limit; i += 1) {
    const before = await app.eval(() => document.activeElement);
    await press('Tab');
    await app.waitFor((previous) => document.activeElement !== previous, { args: [before], message: 'the focus to move' });
    const now = await app.eval(focused);
    if (seen.some((entry) => entry.name === now.name)) break;
    seen.push(now);
  }
  return seen;
}

before(async () => {
  files = await fixtures();
  app = await startApp();
  input = await app.input();
  await app.open(files.multiPage.path);
  await app.click('#add-text-btn');
  await app.eval(() => document.activeElement.blur());
  await app.click('#add-image-btn');
  await app.chooseFile(files.png.path);
  await app.waitFor(() => document.querySelectorAll('.annotation.image').length === 1, { message: 'the image box' });
  await app.eval(() => document.activeElement?.blur());
});

after(() => app?.close());

describe('the editor by keyboard and screen reader', () => {
  test('every control, page and box has a role and a name; notices are a live region', async () => {
    const expected = [
      ['#open-btn', 'button', 'Open…'],
      ['#open-btn-2', 'button', 'Open a PDF or Project…'],
      ['#add-text-btn', 'button', '+ Text'],
      ['#add-image-btn', 'button', '+ Image'],
      ['#font-size', 'spinbutton', 'Size'],
      ['#text-color', 'button', 'Color'],
      ['#save-project-btn', 'button', 'Save Project…'],
      ['#save-btn', 'button', 'Save As…'],
      ['#pages .layer', 'group', 'Page 1'],
      ['.annotation.text', 'textbox', 'Text box'],
      ['.annotation.image', 'img', 'Image box'],
      ['#context-menu', 'menu', 'Insert'],
      ['[data-action="insert-text"]', 'menuitem', 'Insert text here'],
      ['[data-action="insert-image"]', 'menuitem', 'Insert image here…'],
    ];
    const actual = [];
    for (const [selector] of expected) actual.push(await app.eval(roleAndName, selector));
    assert.deepEqual(actual, expected);
    const status = await app.eval(() => ['role', 'aria-live'].map((name) => document.getElementById('status').getAttribute(name)));
    assert.deepEqual(status, ['status', 'polite']);
    const error = await app.open('/nonexistent/missing.pdf');
    assert.match(error.text, /^Could not open/);
    const errorStatus = await app.eval(() => ['role', 'aria-live'].map((name) => document.getElementById('status').getAttribute(name)));
    assert.deepEqual(errorStatus, ['alert', 'assertive']);
  });

  test('Tab reaches every control, every page and every box, and shows where the focus is', async () => {
    await app.eval(() => document.getElementById('open-btn').focus());
    const round = await tabRound();
    const names = round.map((entry) => entry.name);
    const pages = files.multiPage.pages.map((_, i) => `page ${i + 1}`);
    for (const name of ['add-text-btn', 'add-image-btn', 'font-size', 'text-color', 'save-project-btn', 'save-btn', ...pages, 'text box', 'image box']) {
      assert.ok(names.includes(name), `${name} in ${names}`);
    }
    assert.deepEqual(round.filter((entry) => !entry.shown).map((entry) => entry.name), [], 'focus not shown');
  });

  // Every context-menu key on every kind of focused element. Before the window
  // took these keys for the page, the engine opened a menu of its own on them
  // as well, which took the keyboard: the arrows never reached the page.
  const menuKeys = [
    ['Shift+F10', 'shift+F10'],
    ['the Menu key', 'Menu'],
  ];
  const focusedTargets = [
    ['page', '#pages .layer', 'page 1'],
    ['text box', '.annotation.text', 'text box'],
    ['image box', '.annotation.image', 'image box'],
  ];
  for (const [keyName, key] of menuKeys) {
    for (const [targetName, selector, focusName] of focusedTargets) {
      test(`${keyName} on a focused ${targetName} opens the menu, the arrows walk it, Escape gives the focus back`, async () => {
        await app.eval((target) => document.querySelector(target).focus(), selector);
        await pressForEngine(key);
        await app.waitFor(() => !document.getElementById('context-menu').hidden, { message: 'the menu' });
        const walked = [(await app.eval(focused)).name];
        for (const arrow of ['Down', 'Down', 'Up']) {
          await press(arrow);
          walked.push((await app.eval(focused)).name);
        }
        assert.deepEqual(walked, ['insert-text', 'insert-image', 'insert-text', 'insert-image']);
        await press('Escape');
        await app.waitFor(() => document.getElementById('context-menu').hidden, { message: 'the menu to close' });
        assert.equal((await app.eval(focused)).name, focusName);
      });
    }
  }

  test('plain F10 opens the window\'s menu bar, not the page\'s menu, and Escape gives the keyboard back to the page', async () => {
    const pid = await app.pid();
    const main = await app.mainWindow();
    const popups = async () => (await visibleWindows(app.display, pid)).filter((id) => id !== main);
    assert.deepEqual(await popups(), [], 'no popup before F10');
    await app.eval(() => document.querySelector('#pages .layer').focus());
    await pressForEngine('F10');
    await waitUntil(async () => (await popups()).length === 1, { message: 'the menu bar\'s first menu' });
    assert.equal(await app.eval(() => document.getElementById('context-menu').hidden), true);
    await xdotool(app.display, 'key', '--clearmodifiers', 'Escape');
    await waitUntil(async () => (await popups()).length === 0, { message: 'the menu bar\'s menu to close' });
    await app.waitFor(() => document.hasFocus(), { message: 'the page to have the keyboard again' });
    await pressForEngine('Menu');
    await app.waitFor(() => !document.getElementById('context-menu').hidden, { message: 'the page\'s menu' });
    await press('Escape');
    await app.waitFor(() => document.getElementById('context-menu').hidden, { message: 'the menu to close' });
  });

  test('a pointer passing over the menu bar leaves the keyboard with the page', async () => {
    await app.eval(() => document.querySelector('#pages .layer').focus());
    // Above the page's top-left corner: the menu bar's first item.
    await input.move({ x: 20, y: -12 });
    await input.move({ x: 200, y: 200 });
    await press('Escape');
    assert.equal((await app.eval(focused)).name, 'page 1');
  });

  test('a focused image box is selected and goes with Delete', async () => {
    await app.eval(() => document.querySelector('.annotation.image').focus());
    assert.equal(await app.eval(() => document.querySelector('.annotation.image').classList.contains('selected')), true);
    await press('Delete');
    await app.waitFor(() => document.querySelectorAll('.annotation.image').length === 0, { message: 'the image box to go' });
  });

  test('"Insert text here" from the keyboard puts a text box at the focused page\'s corner in view', async () => {
    const before = await app.eval(() => document.querySelectorAll('.annotation.text').length);
    await app.eval(() => document.querySelector('#pages .layer').focus());
    await pressForEngine('Menu');
    await app.waitFor(() => !document.getElementById('context-menu').hidden, { message: 'the menu' });
    await press('Return');
    await app.waitFor((count) => document.querySelectorAll('.annotation.text').length === count + 1, {
      args: [before],
      message: 'a new text box',
    });
    assert.equal((await app.eval(focused)).name, 'text box');
  });
});
