// The window, the page shell and the process's life, in real windows under Xvfb.
import assert from 'node:assert/strict';
import { copyFile, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fixtures } from './fixtures.mjs';
import { OUT_DIR, RELEASE_BINARY, ROOT, TEST_BINARY, WINDOW_TITLE, startApp } from './lib/app.mjs';
import { startProgram } from './lib/program.mjs';
import { waitUntil } from './lib/processes.mjs';
import { countColor, saveWindowPng, watchWindowMaps, windowName } from './lib/x11.mjs';
import { testDisplay } from './lib/xvfb.mjs';

const EDITING_CONTROLS = ['add-text-btn', 'add-image-btn', 'font-size', 'text-color', 'save-project-btn', 'save-btn'];
const OPEN_DIALOG_OPTIONS = {
  multiple: false,
  filters: [{ name: 'PDF or Folvane Project', extensions: ['pdf', 'folvane'] }],
};
const LOADED = 'PDF loaded — add text or images, then Save As.';
const ERROR_BACKGROUND = 'rgb(185, 28, 28)';
const INFO_BACKGROUND = 'rgb(17, 24, 39)';
const PAGE_BACKGROUND = '#f3f4f6';
// The page's own timers decide when a notice goes; this only allows for a busy machine.
const TIMER_SLACK_MS = 1500;
// A notice is recorded when the task that showed it ends (a mutation observer
// runs then), after its timer started, and the page's clock is coarsened: a
// notice up for 3000 ms may be recorded as up for a few ms less.
const RECORD_LAG_MS = 50;

// Runs in the page: what the shell shows, by element id.
function shellState(editingControls) {
  const byId = (id) => document.getElementById(id);
  const shown = (id) => getComputedStyle(byId(id)).display !== 'none' && !byId(id).hidden;
  return {
    disabled: editingControls.filter((id) => byId(id).disabled),
    openButtonsEnabled: !byId('open-btn').disabled && !byId('open-btn-2').disabled,
    emptyStateShown: shown('empty-state'),
    pageCount: byId('pages').children.length,
    docName: byId('doc-name').textContent,
    status: { className: byId('status').className, text: byId('status').textContent },
    contextMenuShown: shown('context-menu'),
  };
}

function statusBackground() {
  return getComputedStyle(document.getElementById('status')).backgroundColor;
}

describe('the test build under WebDriver', () => {
  let app;
  let files;

  before(async () => {
    files = await fixtures();
    app = await startApp();
  });
  after(() => app?.close());

  test('shows exactly one window, titled with an em dash, with a 1200 × 850 page', async () => {
    assert.equal((await app.session.windowHandles()).length, 1);
    const windows = await app.windows();
    assert.equal(windows.length, 1);
    assert.equal(await windowName(app.display, windows[0]), WINDOW_TITLE);
    assert.deepEqual(await app.eval(() => [window.innerWidth, window.innerHeight]), [1200, 850]);
  });

  test('starts with the editing controls disabled and the empty-state card shown', async () => {
    await app.screenshot('shell-initial');
    assert.deepEqual(await app.eval(shellState, EDITING_CONTROLS), {
      disabled: EDITING_CONTROLS,
      openButtonsEnabled: true,
      emptyStateShown: true,
      pageCount: 0,
      docName: '',
      status: { className: 'status', text: '' },
      contextMenuShown: false,
    });
  });

  test('a failed open shows the error notice on red for 6 s', async () => {
    const notice = await app.open(files.missing.path);
    assert.equal(notice.text, 'Could not open: No such file or directory (os error 2)');
    assert.equal(notice.className, 'status show error');
    assert.equal(await app.eval(statusBackground), ERROR_BACKGROUND);
    assert.deepEqual((await app.dialogLog()).at(-1), { command: 'plugin:dialog|open', options: OPEN_DIALOG_OPTIONS });

    const shownFor = (await app.noticeHiddenAt(notice)) - notice.at;
    assert.ok(shownFor > 6000 - RECORD_LAG_MS && shownFor < 6000 + TIMER_SLACK_MS, `shown for ${shownFor} ms`);
    const state = await app.eval(shellState, EDITING_CONTROLS);
    assert.equal(state.status.className, 'status');
    assert.deepEqual(state.disabled, EDITING_CONTROLS, 'a failed open enables nothing');
  });

  test('opening a PDF shows the info notice for 3 s and enables the editing controls', async () => {
    const notice = await app.open(files.multiPage.path);
    assert.equal(notice.text, LOADED);
    assert.equal(notice.className, 'status show info');
    assert.equal(await app.eval(statusBackground), INFO_BACKGROUND);
    await app.waitFor(() => getComputedStyle(document.getElementById('status')).opacity === '1');
    await app.screenshot('shell-pdf-loaded');

    const shownFor = (await app.noticeHiddenAt(notice)) - notice.at;
    assert.ok(shownFor > 3000 - RECORD_LAG_MS && shownFor < 3000 + TIMER_SLACK_MS, `shown for ${shownFor} ms`);
    const state = await app.eval(shellState, EDITING_CONTROLS);
    assert.deepEqual(state.disabled, []);
    assert.equal(state.emptyStateShown, false);
    // Only the pages near the view are laid out; every page is reached.
    assert.equal((await app.allPages()).length, files.multiPage.pages.length);
    assert.equal(state.docName, 'multi-page.pdf');
  });

  test('a notice that follows another replaces it at once and keeps its own full time', async () => {
    // This needs the error to come while the info notice is still up, which a busy
    // machine may not manage at the first try.
    const { info, error } = await waitUntil(
      async () => {
        const info = await app.open(files.multiPage.path);
        const error = await app.open(files.missing.path);
        return error.at - info.at < 2500 && { info, error };
      },
      { timeout: 90000, interval: 0, message: 'an error notice within 2.5 s of an info notice' },
    );
    assert.equal(error.text, 'Could not open: No such file or directory (os error 2)');

    const hiddenAt = await app.noticeHiddenAt(info);
    assert.ok(hiddenAt - error.at > 6000 - RECORD_LAG_MS, `the error went ${hiddenAt - error.at} ms after it came`);
  });
});

describe('the real GTK file chooser', () => {
  let app;
  let files;

  before(async () => {
    files = await fixtures();
    app = await startApp();
  });
  after(() => app?.close());

  test('Open… with no scripted answer asks the user, and the typed path is opened', async () => {
    const notice = await app.nextNotice(() =>
      app.answerFileChooser(() => app.click('#open-btn'), files.multiPage.path),
    );
    assert.equal(notice.text, LOADED);
    assert.deepEqual(await app.dialogLog(), [{ command: 'plugin:dialog|open', options: OPEN_DIALOG_OPTIONS }]);
    const state = await app.eval(shellState, EDITING_CONTROLS);
    assert.equal(state.docName, 'multi-page.pdf');
    assert.equal((await app.allPages()).length, files.multiPage.pages.length);
    assert.equal((await app.windows()).length, 1, 'the chooser has closed');
  });
});

describe('the process started directly', () => {
  test('closing the window ends the process with status 0', async (t) => {
    for (const binary of [RELEASE_BINARY, TEST_BINARY]) {
      await t.test(binary, async () => {
        const program = await startProgram(binary);
        try {
          assert.equal(await program.windowTitle(), WINDOW_TITLE);
          await program.closeWindow();
          assert.deepEqual(await program.exit(), { code: 0, signal: null });
        } finally {
          await program.stop();
        }
      });
    }
  });

  test('each start is a process of its own with its own window; arguments change nothing', async () => {
    const first = await startProgram(RELEASE_BINARY);
    const second = await startProgram(RELEASE_BINARY, { args: ['--automation', '--help', '/tmp/x.pdf'] });
    try {
      const windows = [await first.window(), await second.window()];
      assert.notEqual(windows[0], windows[1]);
      assert.equal(await second.windowTitle(), WINDOW_TITLE);
      await second.closeWindow();
      assert.equal((await second.exit()).code, 0);
      assert.equal(await first.windowTitle(), WINDOW_TITLE, 'the first window outlives the second');
      await first.closeWindow();
      assert.equal((await first.exit()).code, 0);
    } finally {
      await Promise.all([first.stop(), second.stop()]);
    }
  });

  test('a forced start-up failure ends with status 101 and a report, before any window', async (t) => {
    const failures = [
      { step: 'context', report: /the generated context failed during its creation/ },
      { step: 'thread', report: /unable to create thread with 8MiB stack: .+ \(os error \d+\)/ },
      { step: 'app', report: /running the application: .+/ },
      { step: 'window', report: /Failed to setup app: .+/ },
    ];
    for (const { step, report } of failures) {
      await t.test(`FOLVANE_TEST_FAIL_AT=${step}`, async () => {
        const maps = await watchWindowMaps(await testDisplay());
        const program = await startProgram(TEST_BINARY, { env: { FOLVANE_TEST_FAIL_AT: step } });
        const { code } = await program.exit();
        assert.equal(code, 101, program.stderr);
        assert.match(program.stderr, report);
        assert.deepEqual(await maps.stop(), [], 'no window was shown');
      });
    }
  });

  test('the release build has no failure switch', async () => {
    const program = await startProgram(RELEASE_BINARY, { env: { FOLVANE_TEST_FAIL_AT: 'context' } });
    try {
      assert.equal(await program.windowTitle(), WINDOW_TITLE);
      await program.closeWindow();
      assert.equal((await program.exit()).code, 0);
    } finally {
      await program.stop();
    }
  });

  test('the release build shows its interface from another folder with dist/ hidden', async () => {
    const folder = await mkdtemp(join(tmpdir(), 'folvane-elsewhere-'));
    const binary = join(folder, 'folvane');
    await copyFile(RELEASE_BINARY, binary);
    // A private mount namespace hides the built interface from this process only.
    const hideDist = [
      'unshare', '--mount', 'sh', '-c',
      'if [ -d "$1" ]; then mount -t tmpfs tmpfs "$1" || exit 1; fi; shift; exec "$@"',
      'sh', join(ROOT, 'dist'),
    ];
    const program = await startProgram(binary, { cwd: folder, wrapper: hideDist });
    try {
      const pixels = await program.drawnPixels();
      assert.ok(countColor(pixels, PAGE_BACKGROUND) > 500000, 'the page background fills the window');
      await saveWindowPng(program.display, await program.window(), join(OUT_DIR, 'release-window.png'));
      await program.closeWindow();
      assert.equal((await program.exit()).code, 0);
    } finally {
      await program.stop();
      await rm(folder, { recursive: true, force: true });
    }
  });
});
