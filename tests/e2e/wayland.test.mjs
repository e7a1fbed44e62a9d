// The program as a native Wayland client, under a headless Weston with no X
// server in reach: the window shown, a PDF opened, the window closed, status 0.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { fixtures } from './fixtures.mjs';
import { TEST_BINARY } from './lib/app.mjs';
import { startProcess, stopProcess, waitForExit } from './lib/processes.mjs';
import { startWeston } from './lib/weston.mjs';

const APP_ID = 'app.folvane.Editor';
const LOADED = 'PDF loaded — add text or images, then Save As.';

// Runs in the page (the body of an async function): opens `path` through the
// Open button with the dialog's answer queued, waits until the first page is
// drawn and the status says `loadedText`, then asks the program to close its
// window once this has returned.
function openAndClose(path, loadedText) {
  const invoke = (command, args = {}) => window.__folvaneIpc.invoke(command, args);
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  // The fixture's pages are mostly a light blue panel (230, 242, 255).
  const panelShown = (canvas) => {
    if (!canvas || canvas.width === 0) return false;
    const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
    let panel = 0;
    for (let i = 0; i < data.length; i += 4) {
      if (Math.abs(data[i] - 230) < 8 && Math.abs(data[i + 1] - 242) < 8 && data[i + 2] > 247) panel += 1;
    }
    return panel > data.length / 8;
  };
  return (async () => {
    // Frames come only while the compositor shows the window.
    await frame();
    const shown = { visibility: document.visibilityState, width: innerWidth, height: innerHeight };
    await invoke('test_queue_dialog_answers', { answers: [path] });
    document.getElementById('open-btn').click();
    const status = document.getElementById('status');
    const firstCanvas = () => document.querySelector('#pages > .page canvas');
    while (status.textContent !== loadedText || !panelShown(firstCanvas())) {
      if (status.classList.contains('error')) break;
      await frame();
    }
    // Only the pages near the view are laid out: the last page's number, once
    // the view is at the end and that page is laid out, is the page count.
    const viewport = document.getElementById('viewport');
    const column = document.getElementById('pages');
    viewport.scrollTop = viewport.scrollHeight;
    const columnBottom = () => column.offsetTop + column.offsetHeight;
    const lastLaidOut = () => [...column.children].find((page) => page.offsetTop + page.offsetHeight >= columnBottom() - 1);
    while (!lastLaidOut() && !status.classList.contains('error')) await frame();
    const pages = Number(lastLaidOut()?.dataset.pageNumber ?? 0);
    const result = { shown, status: status.textContent, pages };
    await invoke('test_close_windows');
    return result;
  })();
}

let weston;
before(async () => (weston = await startWeston()));
after(() => weston?.stop());

test('runs as a Wayland client: shows its window, opens a PDF, closes with status 0', async () => {
  const { multiPage } = await fixtures();
  const script = `return (${openAndClose})(${JSON.stringify(multiPage.path)}, ${JSON.stringify(LOADED)});`;
  // WAYLAND_DEBUG logs the client's side of the protocol on standard error.
  const program = startProcess(TEST_BINARY, ['--page-script', script], {
    env: { ...weston.env, WAYLAND_DEBUG: 'client' },
  });
  try {
    const { code } = await waitForExit(program, 120000);
    const { stdout, stderr } = program.output;
    const report = `${stdout}\n${stderr.split('\n').filter((line) => !line.startsWith('[')).join('\n')}`;
    assert.equal(code, 0, report);
    const [, text] = stdout.match(/^page-script result: (.*)$/m) ?? assert.fail(report);
    const { shown, status, pages } = JSON.parse(text);
    assert.equal(shown.visibility, 'visible');
    assert.deepEqual([shown.width, shown.height], [1200, 850], 'the configured inner size, title bar or not');
    assert.equal(status, LOADED);
    assert.equal(pages, multiPage.pages.length);
    // A top-level surface of its own on the compositor, named for the desktop entry.
    assert.match(stderr, new RegExp(`xdg_toplevel@\\d+\\.set_app_id\\("${APP_ID.replaceAll('.', '\\.')}"\\)`));
    assert.match(stderr, /xdg_surface@\d+\.configure\(\d+\)/);
    // The compositor draws in software here, and the program chose to as well.
    assert.match(stderr, /OpenGL renderer: .*in software: drawing without hardware acceleration|no OpenGL on this display/);
  } finally {
    await stopProcess(program);
  }
});
