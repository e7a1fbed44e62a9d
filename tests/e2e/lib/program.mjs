// An executable started directly on the test display, without WebDriver: for
// the process's own life (start, window, close, exit status).
import { applicationPid, isRunning, startProcess, stopProcess, waitForExit, waitUntil } from './processes.mjs';
import { closeWindow, countColor, visibleWindows, waitForWindows, windowName, windowPixels } from './x11.mjs';
import { testDisplay } from './xvfb.mjs';

// The primary buttons' colour: it shows once the style sheet is in.
const ACCENT = '#2563eb';
// Close requests made before giving up, and the wait for each to take effect.
const CLOSE_ATTEMPTS = 5;
const CLOSE_RETRY_MS = 5000;

// Runs the body of an async function in the page of the test build started
// without WebDriver (as a user runs it: a WebDriver session answers the
// engine's file choosers itself) and returns its result; `alongside` runs
// meanwhile with the program ({display, child}), and both must finish within
// `timeout` ms.
export async function runPageScript(binary, source, { alongside = async () => {}, timeout = PAGE_SCRIPT_TIMEOUT_MS } = {}) {
  const program = await startProgram(binary, { args: ['--page-script', source] });
  try {
    const [[, outcome, text]] = await Promise.race([
      Promise.all([pageScriptOutcome(program.child, timeout), alongside(program)]),
      program.endedEarly(),
    ]);
    if (outcome === 'error') throw new Error(`the page script failed: ${text}`);
    return JSON.parse(text);
  } finally {
    await program.stop();
  }
}

const PAGE_SCRIPT_TIMEOUT_MS = 120000;

// The program's "page-script result|error: …" line, as a match, once the whole
// line has arrived (a large result comes in several chunks). Watches the
// output rather than polling it, and its timer does not keep the test process
// alive once the program is gone.
function pageScriptOutcome(child, timeout) {
  const outcome = () => child.output.stdout.match(/^page-script (result|error): (.*)\n/m);
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      reject(new Error(`timed out after ${timeout} ms waiting for the page script to finish`));
    }, timeout);
    timer.unref();
    const look = () => {
      const match = outcome();
      if (!match) return;
      clearTimeout(timer);
      child.stdout.off('data', look);
      resolve(match);
    };
    child.stdout.on('data', look);
    look();
  });
}

export async function startProgram(binary, { args = [], env = {}, cwd, wrapper = [] } = {}) {
  const display = await testDisplay();
  const [command, ...prefix] = [...wrapper, binary];
  const child = startProcess(command, [...prefix, ...args], {
    cwd,
    env: { ...process.env, ...env, DISPLAY: display },
  });
  return new Program(child, display, binary);
}

class Program {
  constructor(child, display, binary) {
    this.binary = binary;
    this.child = child;
    this.display = display;
  }

  get stderr() {
    return this.child.output.stderr;
  }

  // Rejects once the program ends, with its status and output; for racing
  // against waits that only make sense while it runs.
  endedEarly() {
    return this.child.exited.then(({ code, signal }) => {
      throw new Error(
        `the program ended early (${code ?? signal}):\n${this.child.output.stdout}\n${this.stderr}`,
      );
    });
  }

  // The application process, which owns the window (the process started is its supervisor).
  async pid() {
    this.applicationPid ??= await Promise.race([
      waitUntil(() => applicationPid(this.child.pid, this.binary), { message: 'the application process' }),
      this.endedEarly(),
    ]);
    return this.applicationPid;
  }

  // The program's one window, once shown.
  async window() {
    const [id] = await Promise.race([waitForWindows(this.display, await this.pid()), this.endedEarly()]);
    return id;
  }

  async windowTitle() {
    return windowName(this.display, await this.window());
  }

  // The window's pixels once the interface has drawn its accent-coloured buttons.
  async drawnPixels() {
    const window = await this.window();
    return waitUntil(
      async () => {
        const pixels = await windowPixels(this.display, window);
        return countColor(pixels, ACCENT) > 2000 && pixels;
      },
      { timeout: 30000, interval: 250, message: 'the interface to be drawn' },
    );
  }

  // Closes the window as a window manager does, once the interface is drawn in
  // it. GTK drops a close request now and then on a busy machine (so does a
  // plain GTK window without our code: 4 of 24 under full load), so while the
  // window stays shown the request is made again, as a user clicks again.
  async closeWindow() {
    await this.drawnPixels();
    const window = await this.window();
    for (let attempt = 1; attempt <= CLOSE_ATTEMPTS; attempt += 1) {
      // A repeated request may find the window gone meanwhile.
      await closeWindow(this.display, window).catch((error) => {
        if (attempt === 1) throw error;
      });
      const closed = waitUntil(
        async () => !isRunning(this.child) || !(await visibleWindows(this.display, await this.pid())).includes(window),
        { timeout: CLOSE_RETRY_MS, message: 'the window to close' },
      );
      if (await closed.catch(() => false)) return;
    }
  }

  async exit(timeout = 30000) {
    try {
      return await waitForExit(this.child, timeout);
    } catch (error) {
      const windows = await visibleWindows(this.display, await this.pid());
      error.message += ` (process ${await this.pid()}, ${windows.length} window(s) still shown):\n${this.stderr}`;
      throw error;
    }
  }

  stop() {
    return stopProcess(this.child);
  }
}
