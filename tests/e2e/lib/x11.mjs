// Driving and inspecting real X11 windows: xdotool, python3-xlib and ImageMagick.
import { mkdir } from 'node:fs/promises';
import { dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { run, startProcess, stopProcess, waitUntil } from './processes.mjs';

// Debian's interpreter has python3-xlib; another python3 first in PATH may not.
const PYTHON = '/usr/bin/python3';
const X11_HELPER = fileURLToPath(new URL('./x11.py', import.meta.url));
// Debian's ImageMagick, not a look-alike placed earlier in PATH.
const IMPORT = '/usr/bin/import';

function env(display) {
  return { ...process.env, DISPLAY: display };
}

export function xdotool(display, ...args) {
  return run('xdotool', args.map(String), { env: env(display) });
}

// Ids of the mapped windows of process `pid` (needs the window's _NET_WM_PID).
export async function visibleWindows(display, pid) {
  try {
    const out = await xdotool(display, 'search', '--onlyvisible', '--pid', pid);
    return out.split('\n').filter(Boolean).map(Number);
  } catch {
    return []; // xdotool search fails when nothing matches.
  }
}

export function waitForWindows(display, pid, { count = 1, timeout = 30000 } = {}) {
  return waitUntil(
    async () => {
      const windows = await visibleWindows(display, pid);
      return windows.length >= count && windows;
    },
    { timeout, message: `${count} window(s) of process ${pid}` },
  );
}

export function windowName(display, id) {
  return run(PYTHON, [X11_HELPER, 'name', String(id)], { env: env(display) });
}

// The window's WM_CLASS as [instance, class]: launchers match it to a desktop entry.
export async function windowClass(display, id) {
  return (await run(PYTHON, [X11_HELPER, 'class', String(id)], { env: env(display) })).split(' ');
}

// Every top-level window of the display, a line each (id, map state, pid,
// title): for the reports of tests that waited for a window in vain.
export function describeWindows(display) {
  return run(PYTHON, [X11_HELPER, 'windows'], { env: env(display) });
}

// Asks the window to close through WM_DELETE_WINDOW, as a window manager would.
export function closeWindow(display, id) {
  return run(PYTHON, [X11_HELPER, 'close', String(id)], { env: env(display) });
}

// Records every top-level window mapped on the display until `stop()`, which
// resolves to the list of their ids.
export async function watchWindowMaps(display) {
  const watcher = startProcess(PYTHON, [X11_HELPER, 'watch-maps'], { env: env(display) });
  await waitUntil(() => watcher.output.stdout.startsWith('ready\n'), { message: 'the map watcher' });
  return {
    async stop() {
      await stopProcess(watcher);
      return watcher.output.stdout.split('\n').slice(1).filter(Boolean).map(Number);
    },
  };
}

// Focuses a window of another process without a window manager (XSetInputFocus).
export function focusWindow(display, id) {
  return xdotool(display, 'windowfocus', '--sync', id);
}

export class ChooserNeverShown extends Error {}

// Answers the real GTK file chooser that process `pid` opens (a window not in
// `before`) as a person would: focus it, open its location field (a save
// chooser: select the proposed name, with `fieldKey` 'ctrl+a'), type the
// absolute path and confirm. A Return that lands while the field's completion
// is still showing only takes the completion, so it is pressed again until the
// chooser has gone.
export async function answerFileChooser(display, pid, before, path, { timeout = 20000, fieldKey = 'ctrl+l' } = {}) {
  let dialog;
  try {
    dialog = await waitUntil(
      async () => (await visibleWindows(display, pid)).find((id) => !before.includes(id)),
      { timeout, message: 'the file chooser window' },
    );
  } catch (error) {
    throw new ChooserNeverShown(`${error.message}; the display's windows:\n${await describeWindows(display)}`);
  }
  await focusWindow(display, dialog);
  await xdotool(display, 'key', '--clearmodifiers', fieldKey);
  await xdotool(display, 'type', '--delay', '20', path);
  const gone = async () => !(await visibleWindows(display, pid)).includes(dialog);
  for (let attempt = 1; ; attempt += 1) {
    await xdotool(display, 'key', 'Return');
    try {
      await waitUntil(gone, { timeout: 2000, interval: 100, message: 'the file chooser to close' });
      return;
    } catch (error) {
      if (attempt === 5) throw error;
    }
  }
}

// Pixels of a window as {width, height, rgb}, from a PPM capture.
export async function windowPixels(display, id) {
  const ppm = await captureWindow(display, id, 'ppm:-');
  const header = /^P6\s+(\d+)\s+(\d+)\s+255\s/.exec(ppm.toString('latin1', 0, 64));
  if (!header) throw new Error('unexpected window capture format');
  const [, width, height] = header.map(Number);
  return { width, height, rgb: ppm.subarray(header[0].length) };
}

export function countColor({ rgb }, hex) {
  const [r, g, b] = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
  let count = 0;
  for (let i = 0; i + 2 < rgb.length; i += 3) {
    if (rgb[i] === r && rgb[i + 1] === g && rgb[i + 2] === b) count += 1;
  }
  return count;
}

export async function saveWindowPng(display, id, file) {
  await mkdir(dirname(file), { recursive: true });
  await captureWindow(display, id, file);
}

async function captureWindow(display, id, target) {
  const child = startProcess(IMPORT, ['-window', String(id), '-depth', '8', target], {
    env: env(display),
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const chunks = [];
  child.stdout.on('data', (chunk) => chunks.push(chunk));
  const { code } = await child.exited;
  if (code !== 0) throw new Error(`capturing window ${id} failed: ${child.output.stderr}`);
  return Buffer.concat(chunks);
}
