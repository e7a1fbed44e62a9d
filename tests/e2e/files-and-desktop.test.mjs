// Files that are not documents, the Edit keys on the text being edited, and
// the name the real save chooser gives a project, in the real window.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, truncateSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fixtures } from './fixtures.mjs';
import { startApp } from './lib/app.mjs';
import { answerFileChooser } from './lib/x11.mjs';

const NOT_A_DOCUMENT = 'not a regular file: a pipe, socket or device cannot be opened';
const NOT_SAVABLE = 'not a regular file: a pipe or socket cannot be saved to';
const LOADED = 'PDF loaded — add text or images, then Save As.';

describe('files, keys and the save chooser in the real window', () => {
  let app;
  let files;
  let dir;

  before(async () => {
    files = await fixtures();
    dir = mkdtempSync(join(tmpdir(), 'folvane-files-desktop-'));
    app = await startApp();
  });
  after(async () => {
    await app?.close();
    rmSync(dir, { recursive: true, force: true });
  });

  // Text of the first text annotation, without its delete handle.
  const editedText = () =>
    app.eval(() => {
      const el = document.querySelector('.annotation.text');
      return [...el.childNodes]
        .filter((node) => !(node instanceof Element && node.classList.contains('handle')))
        .map((node) => node.textContent)
        .join('');
    });

  // Each would once keep the window waiting (a pipe with no writer) or take
  // memory without end (/dev/zero); now each is answered at once.
  test('a pipe, a device or a file over the limit opens nothing and says why', async () => {
    const fifo = join(dir, 'pipe.pdf');
    assert.equal(spawnSync('mkfifo', [fifo]).status, 0);
    const huge = join(dir, 'huge.pdf');
    writeFileSync(huge, '');
    truncateSync(huge, 2 ** 31); // sparse: takes no disk
    const cases = [
      [fifo, NOT_A_DOCUMENT],
      ['/dev/zero', NOT_A_DOCUMENT],
      [huge, 'file too large: 2147483648 bytes, more than the limit of 1073741824 bytes (1 GiB)'],
    ];
    for (const [path, reason] of cases) {
      const notice = await app.open(path);
      assert.equal(notice.text, `Could not open: ${reason}`, path);
    }
    assert.deepEqual(await app.invoke('write_file', { path: fifo, contents: [1, 2] }), { error: NOT_SAVABLE });
    assert.deepEqual(await app.invoke('read_file', { path: '/dev/zero' }), { error: NOT_A_DOCUMENT });
  });

  test('the Edit keys act on the text being edited', async () => {
    assert.equal((await app.open(files.multiPage.path)).text, LOADED);
    await app.click('#add-text-btn');
    const keys = await app.input();
    await keys.type('abc');
    // Each step and the text it leaves.
    const steps = [
      [['keys', 'ctrl+a'], ['type', 'Z']], 'Z',
      [['keys', 'ctrl+z']], 'abc',
      [['keys', 'ctrl+shift+z']], 'Z',
      [['keys', 'ctrl+a'], ['keys', 'ctrl+c'], ['keys', 'End'], ['keys', 'ctrl+v']], 'ZZ',
      [['keys', 'ctrl+a'], ['keys', 'ctrl+x']], '',
      [['keys', 'ctrl+v'], ['keys', 'ctrl+v']], 'ZZZZ',
    ];
    for (let i = 0; i < steps.length; i += 2) {
      for (const [how, what] of steps[i]) await keys[how](what);
      assert.equal(await editedText(), steps[i + 1], JSON.stringify(steps[i]));
    }
    assert.equal(
      await app.eval(() => document.activeElement.classList.contains('editing')),
      true,
      'still editing, the handle still there',
    );
    assert.equal(await app.eval(() => document.querySelectorAll('.annotation.text .handle').length), 1);
  });

  test('a project saved as "myproj" in the real chooser is written as "myproj.folvane"', async () => {
    assert.equal((await app.open(files.multiPage.path)).text, LOADED);
    const saved = await app.nextNotice(async () => {
      const before = await app.windows();
      await app.click('#save-project-btn');
      await answerFileChooser(app.display, await app.pid(), before, join(dir, 'myproj'), { fieldKey: 'ctrl+a' });
    });
    assert.equal(saved.text, 'Saved to myproj.folvane');
    assert.ok(!existsSync(join(dir, 'myproj')), 'nothing under the name as typed');
    const project = JSON.parse(readFileSync(join(dir, 'myproj.folvane'), 'utf8'));
    assert.equal(typeof project.pdfBase64, 'string');
    assert.deepEqual(
      readdirSync(dir).filter((name) => name.startsWith('myproj') || name.startsWith('.myproj')),
      ['myproj.folvane'],
    );
  });
});
