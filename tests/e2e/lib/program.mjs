// An executable started directly on the test display, without WebDriver: for
// the process's own life (start, window, close, exit status).
import { startProcess, stopProcess, waitForExit } from './processes.mjs';
import { closeWindow, waitForWindows, windowName } from './x11.mjs';
import { testDisplay } from './xvfb.mjs';

export async function startProgram(binary, { args = [], env = {}, cwd, wrapper = [] } = {}) {
  const display = await testDisplay();
  const [command, ...prefix] = [...wrapper, binary];
  const child = startProcess(command, [...prefix, ...args], {
    cwd,
    env: { ...process.env, ...env, DISPLAY: display },
  });
  return new Program(child, display);
}

class Program {
  constructor(child, display) {
    this.child = child;
    this.display = display;
  }

  get stderr() {
    return this.child.output.stderr;
  }

  // The program's one window, once shown.
  async window() {
    const shown = waitForWindows(this.display, this.child.pid);
    const ended = this.child.exited.then(({ code, signal }) => {
      throw new Error(`the program ended (${code ?? signal}) before showing a window:\n${this.stderr}`);
    });
    const [id] = await Promise.race([shown, ended]);
    return id;
  }

  async windowTitle() {
    return windowName(this.display, await this.window());
  }

  // Closes the window as a window manager does.
  async closeWindow() {
    await closeWindow(this.display, await this.window());
  }

  exit(timeout = 15000) {
    return waitForExit(this.child, timeout);
  }

  stop() {
    return stopProcess(this.child);
  }
}
