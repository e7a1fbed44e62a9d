// The editor in a real window, driven through WebKitWebDriver (page access) and
// the X server (real input).
import { mkdir, readFile, readlink, writeFile } from 'node:fs/promises';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { RealInput } from './input.mjs';
import { descendantPids, startProcess, stopProcess, waitUntil } from './processes.mjs';
import { Session } from './webdriver.mjs';
import { answerFileChooser, visibleWindows, waitForWindows } from './x11.mjs';
import { testDisplay } from './xvfb.mjs';

export const ROOT = fileURLToPath(new URL('../../../', import.meta.url));
export const TEST_BINARY = join(ROOT, 'build/folvane-test');
export const RELEASE_BINARY = join(ROOT, 'build/folvane');
export const OUT_DIR = join(ROOT, 'tests/e2e/out');
export const WINDOW_TITLE = 'Folvane — PDF Editor';

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// WebKitWebDriver on a free local port, ready once /status answers.
export async function startDriver(env) {
  const port = await freePort();
  const driver = startProcess('WebKitWebDriver', [`--port=${port}`], { env });
  const url = `http://127.0.0.1:${port}`;
  await waitUntil(
    async () => {
      if (driver.exitCode !== null) throw new Error(`WebKitWebDriver exited: ${driver.output.stderr}`);
      const response = await fetch(`${url}/status`);
      return response.ok;
    },
    { timeout: 15000, message: 'WebKitWebDriver to answer' },
  );
  return { url, process: driver, stop: () => stopProcess(driver) };
}

// Starts the test build under WebKitWebDriver and waits until its document has loaded.
export async function startApp({ binary = TEST_BINARY, args = ['--automation'], env = {} } = {}) {
  const display = await testDisplay();
  const driver = await startDriver({ ...process.env, ...env, DISPLAY: display });
  try {
    const session = await Session.create(driver.url, {
      'webkitgtk:browserOptions': { binary, args },
    });
    const app = new App({ session, driver, display, binary });
    await app.waitFor(() => document.readyState === 'complete', { message: 'the document to load' });
    return app;
  } catch (error) {
    error.message += `\n--- driver and program output ---\n${driver.process.output.stderr}`;
    await driver.stop();
    throw error;
  }
}

// Runs in the page: the bridge call, with an ArrayBuffer result turned into Base64
// and a rejection kept as a value, so that both cross WebDriver intact.
async function invokeInPage(command, args) {
  try {
    const value = await window.__folvaneIpc.invoke(command, args);
    if (!(value instanceof ArrayBuffer)) return { value };
    const bytes = new Uint8Array(value);
    let binary = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    }
    return { base64: btoa(binary) };
  } catch (error) {
    // Native failures are plain values; an Error object would cross as {}.
    return { error: error instanceof Error ? String(error) : error };
  }
}

// Runs in the page: every 50 ms, a one-pixel element changes from one fully
// transparent colour to another, which repaints without changing a pixel.
function startRepaintNudges() {
  const dot = document.createElement('div');
  dot.id = 'e2e-repaint-nudge';
  dot.style.cssText = 'position: fixed; left: 0; top: 0; width: 1px; height: 1px; pointer-events: none';
  document.body.append(dot);
  let flip = false;
  window.__e2eRepaintNudges = setInterval(() => {
    flip = !flip;
    dot.style.background = flip ? 'rgba(255, 255, 255, 0)' : 'rgba(0, 0, 0, 0)';
  }, 50);
}

function stopRepaintNudges() {
  clearInterval(window.__e2eRepaintNudges);
  document.getElementById('e2e-repaint-nudge')?.remove();
}

// Runs in the page: records every change of the status notice with its time.
function installNoticeRecorder() {
  if (window.__e2eNotices) return;
  const status = document.getElementById('status');
  const record = () =>
    window.__e2eNotices.push({ at: performance.now(), className: status.className, text: status.textContent });
  window.__e2eNotices = [];
  new MutationObserver(record).observe(status, { attributes: true, childList: true, characterData: true, subtree: true });
}

// Runs in the page: brings the element into view and returns its centre.
function centreOf(selector) {
  const element = document.querySelector(selector);
  if (!element) throw new Error(`no element matches ${selector}`);
  element.scrollIntoView({ block: 'nearest', inline: 'nearest' });
  const box = element.getBoundingClientRect();
  return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
}

export class App {
  constructor({ session, driver, display, binary }) {
    this.session = session;
    this.driver = driver;
    this.display = display;
    this.binary = binary;
  }

  // Runs `fn` in the page with JSON-able `args` (or Elements) and returns its
  // result; `fn` may be async. A throw in the page rejects here with its text.
  async eval(fn, ...args) {
    const script = `const done = arguments[arguments.length - 1];
      Promise.resolve().then(() => (${fn}).apply(null, Array.prototype.slice.call(arguments, 0, -1)))
        .then((value) => done({ value }), (error) => done({ error: String(error) + '\\n' + (error && error.stack) }));`;
    const outcome = await this.session.executeAsync(script, args);
    if ('error' in outcome) throw new Error(`in the page: ${outcome.error}`);
    return outcome.value;
  }

  // Polls `predicate` in the page until it returns a truthy value, which is returned.
  // The time limit is for hangs: a busy machine may take long.
  waitFor(predicate, { args = [], timeout = 30000, interval = 50, message = String(predicate) } = {}) {
    return waitUntil(() => this.eval(predicate, ...args), { timeout, interval, message });
  }

  $(selector) {
    return this.session.findElement(selector);
  }

  $$(selector) {
    return this.session.findElements(selector);
  }

  // Real pointer and keys, in page coordinates (see input.mjs).
  async input() {
    this.realInput ??= new RealInput(this, await this.mainWindow());
    return this.realInput;
  }

  // A real click at the centre of the first element matching `selector`;
  // resolves to where the page saw the press.
  async click(selector, { button = 'left' } = {}) {
    const input = await this.input();
    return input.click(await this.eval(centreOf, selector), { button });
  }

  // Chooses `path` for the file input `selector` (the image input by default):
  // WebKit under automation answers the page's own chooser this way, never with a dialog.
  async chooseFile(path, selector = '#image-file-input') {
    await (await this.$(selector)).chooseFile(path);
  }

  // Saves a PNG of the page under tests/e2e/out/ and returns its path. The
  // engine takes the picture at its next presentation of the page, which an
  // idle page never makes (the request then waits forever): an invisible
  // change keeps presentations coming until the picture is taken.
  async screenshot(name) {
    await mkdir(OUT_DIR, { recursive: true });
    const file = join(OUT_DIR, `${name}.png`);
    await this.eval(startRepaintNudges);
    try {
      await writeFile(file, await this.session.screenshot());
    } finally {
      await this.eval(stopRepaintNudges);
    }
    return file;
  }

  // Calls a native command through the page's bridge. Resolves to {value},
  // {base64} for a binary result, or {error} with the rejection value.
  invoke(command, args = {}) {
    return this.eval(invokeInPage, command, args);
  }

  async #invokeOrThrow(command, args) {
    const outcome = await this.invoke(command, args);
    if ('error' in outcome) throw new Error(`${command} failed: ${JSON.stringify(outcome.error)}`);
    return outcome.value;
  }

  // Answers for the next dialog calls, in order: a path, a list of paths, or null (cancel).
  queueDialogAnswers(answers) {
    return this.#invokeOrThrow('test_queue_dialog_answers', { answers });
  }

  // Every dialog call so far, as [{command, options}].
  dialogLog() {
    return this.#invokeOrThrow('test_dialog_log', {});
  }

  // Every change of the status notice since recording began (at the first call
  // of this or `nextNotice`), as [{at, className, text}], `at` in page milliseconds.
  async noticeLog() {
    await this.eval(installNoticeRecorder);
    return this.eval(() => window.__e2eNotices);
  }

  // Runs `action` and returns the first notice shown after it began. The limit
  // is for a hang: an open on a busy 2-core machine can take many seconds.
  async nextNotice(action, { timeout = 60000 } = {}) {
    const before = (await this.noticeLog()).length;
    await action();
    return this.waitFor(
      (from) => window.__e2eNotices.slice(from).find((entry) => entry.className.split(' ').includes('show')),
      { args: [before], timeout, message: 'a status notice' },
    );
  }

  // Waits until the notice shown at `shown.at` is hidden again; returns the page time it went.
  async noticeHiddenAt(shown, { timeout = 30000 } = {}) {
    const hidden = await this.waitFor(
      (at) => window.__e2eNotices.find((entry) => entry.at > at && entry.className === 'status'),
      { args: [shown.at], timeout, interval: 100, message: 'the notice to hide' },
    );
    return hidden.at;
  }

  // Open… with the dialog answered by `answer`; resolves to the notice that follows.
  async open(answer) {
    await this.queueDialogAnswers([answer]);
    return this.nextNotice(() => this.click('#open-btn'));
  }

  // Every page of the document, in page order, as pages() gives them: only the
  // pages near the view are laid out, so the view goes through the document a
  // screen at a time, each time until the pages in it are drawn (their sizes
  // read), and comes back to where it was.
  allPages() {
    return this.eval(async () => {
      const viewport = document.getElementById('viewport');
      const column = document.getElementById('pages');
      const laidOut = () => [...column.querySelectorAll('.page')];
      const inView = (page) =>
        page.offsetTop < viewport.scrollTop + viewport.clientHeight && page.offsetTop + page.offsetHeight > viewport.scrollTop;
      const drawnInView = () => {
        const shown = laidOut().filter(inView);
        return shown.length > 0 && shown.every((page) => page.querySelector('canvas').width > 0);
      };
      const seen = new Map();
      if (parseFloat(column.style.height || '0') === 0) return [];
      const start = viewport.scrollTop;
      const deadline = performance.now() + 60000;
      for (let top = 0; ; top += viewport.clientHeight) {
        viewport.scrollTop = top;
        while (!drawnInView() && performance.now() < deadline) {
          await new Promise((resolve) => requestAnimationFrame(resolve));
        }
        for (const page of laidOut()) {
          const canvas = page.querySelector('canvas');
          seen.set(Number(page.dataset.pageNumber), {
            width: parseFloat(page.style.width),
            height: parseFloat(page.style.height),
            canvasWidth: canvas?.width,
            canvasHeight: canvas?.height,
          });
        }
        if (viewport.scrollTop < top || top >= viewport.scrollHeight - viewport.clientHeight) break;
      }
      viewport.scrollTop = start;
      return [...seen.keys()].sort((a, b) => a - b).map((number) => seen.get(number));
    });
  }

  // Size of each page element laid out now and its canvas, in page order.
  pages() {
    return this.eval(() =>
      [...document.querySelectorAll('#pages > .page')].map((page) => {
        const canvas = page.querySelector('canvas');
        return {
          width: parseFloat(page.style.width),
          height: parseFloat(page.style.height),
          canvasWidth: canvas?.width,
          canvasHeight: canvas?.height,
        };
      }),
    );
  }

  // The program's application process, which owns the window: below the
  // driver the binary runs as a supervisor, and below that as the application.
  async pid() {
    this.programPid ??= await waitUntil(() => this.#applicationPid(), { message: 'the program process' });
    return this.programPid;
  }

  // The supervisor: the process running the binary right below the driver.
  async supervisorPid() {
    return (await this.#binaryPids()).find(({ parent }) => parent === this.driver.process.pid)?.pid;
  }

  // The application process running now (after any restart), from now on the program's process.
  async currentPid() {
    this.programPid = await waitUntil(() => this.#applicationPid(), { message: 'the program process' });
    return this.programPid;
  }

  // Waits for an application process other than `previous` (one the
  // supervisor started again) and makes it the program's process from now on.
  async restartedPid(previous, { timeout = 120000 } = {}) {
    this.programPid = await waitUntil(async () => {
      const pid = await this.#applicationPid();
      return pid !== previous && pid;
    }, { timeout, message: 'the program to be started again' });
    this.mainWindowId = undefined;
    this.realInput = undefined;
    return this.programPid;
  }

  async #applicationPid() {
    const found = await this.#binaryPids();
    return found.find(({ parent }) => found.some(({ pid }) => pid === parent))?.pid ?? 0;
  }

  // Every process below the driver running the binary, with its parent.
  async #binaryPids() {
    const found = [];
    for (const pid of await descendantPids(this.driver.process.pid)) {
      // A rebuild while the program runs leaves its link marked " (deleted)".
      const exe = await readlink(`/proc/${pid}/exe`).catch(() => '');
      if (exe.replace(/ \(deleted\)$/, '') !== this.binary) continue;
      const status = await readFile(`/proc/${pid}/status`, 'utf8').catch(() => '');
      const parent = Number(/^PPid:\s+(\d+)/m.exec(status)?.[1]);
      found.push({ pid, parent });
    }
    return found;
  }

  async windows() {
    return visibleWindows(this.display, await this.pid());
  }

  // The program's window: the first one it showed.
  async mainWindow() {
    this.mainWindowId ??= (await waitForWindows(this.display, await this.pid()))[0];
    return this.mainWindowId;
  }

  // Runs `action`, which makes the program open its real GTK file chooser, then
  // answers the chooser as a person would (see answerFileChooser in x11.mjs).
  async answerFileChooser(action, path) {
    const before = await this.windows();
    await action();
    await answerFileChooser(this.display, await this.pid(), before, path);
  }

  async close() {
    try {
      await this.session.delete();
    } catch {
      // The program may already be gone.
    }
    await this.driver.stop();
  }
}
