// Real pointer and keyboard input through the X server (XTEST, via xdotool), at
// page coordinates: CSS pixels from the top-left corner of the web view.
//
// GTK hands WebKit pointer positions through float transforms and WebKit
// truncates them, so the page sometimes sees a point one pixel above or left of
// where the pointer was put. Clicks and drags therefore report where the page saw
// the press and the release; assert against those.
import { focusWindow, xdotool } from './x11.mjs';

const BUTTONS = Object.freeze({ left: 1, middle: 2, right: 3 });
// Offsets from the window's centre of the points used to find the web view's origin.
const CALIBRATION_POINTS = [
  [0, 0],
  [37, 53],
  [-41, -29],
];

// The NAME=number lines that xdotool prints with --shell, as an object.
async function xdotoolFields(display, command, ...args) {
  const out = await xdotool(display, command, '--shell', ...args);
  return Object.fromEntries(out.trim().split('\n').map((line) => line.split('=')).map(([k, v]) => [k, Number(v)]));
}

// Runs in the page: keeps the last pointer position, every press and release
// and a count of released keys as the page sees them, ahead of its own listeners.
function installInputRecorder() {
  if (window.__e2eInput) return;
  const input = { last: null, presses: [], keysUp: 0 };
  window.__e2eInput = input;
  const modifiers = ['Shift', 'Control', 'Alt', 'Meta', 'AltGraph'];
  window.addEventListener('keyup', (event) => {
    if (!modifiers.includes(event.key)) input.keysUp += 1;
  }, true);
  window.addEventListener('pointermove', (event) => {
    input.last = { x: event.clientX, y: event.clientY, ratio: window.devicePixelRatio || 1 };
  }, true);
  for (const type of ['pointerdown', 'pointerup', 'contextmenu']) {
    window.addEventListener(type, (event) => input.presses.push({ type, x: event.clientX, y: event.clientY }), true);
  }
}

export class RealInput {
  // `app` gives eval and waitFor in the page; `windowId` is the window holding the web view.
  constructor(app, windowId) {
    this.app = app;
    this.display = app.display;
    this.windowId = windowId;
    this.origin = null;
  }

  // Finds where the web view's origin lies on the screen from where the page sees
  // the pointer at a few points. Truncation only ever lowers what the page sees,
  // so the smallest offset is the true one.
  async #calibrate() {
    await this.app.eval(installInputRecorder);
    await this.app.eval(() => (window.__e2eInput.last = null));
    const frame = await xdotoolFields(this.display, 'getwindowgeometry', this.windowId);
    const pointer = await xdotoolFields(this.display, 'getmouselocation');
    const centre = { x: frame.X + Math.round(frame.WIDTH / 2), y: frame.Y + Math.round(frame.HEIGHT / 2) };
    const offsets = [];
    let seen = null;
    for (const [dx, dy] of CALIBRATION_POINTS) {
      const target = { x: centre.x + dx, y: centre.y + dy };
      // No motion, no event: skip the point the pointer is already on.
      if (target.x === pointer.X && target.y === pointer.Y) continue;
      await xdotool(this.display, 'mousemove', target.x, target.y);
      seen = await this.app.waitFor(
        (previous) => {
          const last = window.__e2eInput.last;
          return last && (!previous || last.x !== previous.x || last.y !== previous.y) && last;
        },
        { args: [seen], message: 'the pointer calibration' },
      );
      this.ratio = seen.ratio;
      offsets.push({ x: target.x - seen.x * seen.ratio, y: target.y - seen.y * seen.ratio });
    }
    this.origin = {
      x: Math.min(...offsets.map((offset) => offset.x)),
      y: Math.min(...offsets.map((offset) => offset.y)),
    };
  }

  async toScreen({ x, y }) {
    if (!this.origin) await this.#calibrate();
    return [Math.round(this.origin.x + x * this.ratio), Math.round(this.origin.y + y * this.ratio)];
  }

  async move(point) {
    await xdotool(this.display, 'mousemove', ...(await this.toScreen(point)));
  }

  // Runs the xdotool command `args`, which presses and releases once, and returns
  // the page's view of that press and release: {down, up}.
  async #pressAndRelease(args, releaseType) {
    const before = await this.app.eval(() => window.__e2eInput.presses.length);
    await xdotool(this.display, ...args);
    const presses = await this.app.waitFor(
      (from, type) => {
        const seen = window.__e2eInput.presses.slice(from);
        return seen.some((press) => press.type === type) && seen;
      },
      { args: [before, releaseType], message: 'the page to see the press and release' },
    );
    const down = presses.find((press) => press.type === 'pointerdown');
    if (!down) throw new Error(`the page saw a ${releaseType} without a press`);
    const up = presses.findLast((press) => press.type === releaseType);
    return { down: { x: down.x, y: down.y }, up: { x: up.x, y: up.y } };
  }

  // A click at `point`; resolves to where the page saw the press.
  async click(point, { button = 'left' } = {}) {
    const at = await this.toScreen(point);
    // A right press opens the context menu: the menu event marks the end.
    const releaseType = button === 'right' ? 'contextmenu' : 'pointerup';
    const { down } = await this.#pressAndRelease(['mousemove', ...at, 'click', BUTTONS[button]], releaseType);
    return down;
  }

  // Presses at `from`, moves through every point of `path` in turn and releases
  // at the last; resolves to {down, up} as the page saw them.
  async drag(from, path, { button = 'left' } = {}) {
    const moves = [];
    for (const point of path) moves.push('mousemove', ...(await this.toScreen(point)));
    const code = BUTTONS[button];
    const start = ['mousemove', ...(await this.toScreen(from)), 'mousedown', code];
    return this.#pressAndRelease([...start, ...moves, 'mouseup', code], 'pointerup');
  }

  // Sends keys to the window and waits until the page has seen `count` of them released.
  async #sendKeys(args, count) {
    await this.app.eval(installInputRecorder);
    const before = await this.app.eval(() => window.__e2eInput.keysUp);
    await focusWindow(this.display, this.windowId);
    await xdotool(this.display, ...args);
    await this.app.waitFor((until) => window.__e2eInput.keysUp >= until, {
      args: [before + count],
      message: 'the page to see the keys',
    });
  }

  // Key names as xdotool knows them, one key each: 'Delete', 'BackSpace', 'Escape', 'ctrl+a'.
  keys(...names) {
    return this.#sendKeys(['key', '--clearmodifiers', ...names], names.length);
  }

  type(text) {
    return this.#sendKeys(['type', '--delay', '15', text], [...text].length);
  }
}
