// PDF.js draws a page in turns of about 15 ms and, on screen, waits for an
// animation frame before each turn. In this engine, drawing without
// accelerated compositing, the next frame comes only once the window has
// taken in the last one: at pixel ratio 2 that is about 45 ms whenever
// anything on the page changed. So a page drawn while the view scrolled or a
// notice faded waited that long before every turn, and a scanned page's
// picture, once decoded, waited for a frame before it was drawn. PDF.js
// (patched at build time, vite/pdfjs-drawing-turns.js) takes its turns here
// instead, as tasks of their own: the engine still paints and handles input
// between two turns, but no turn waits for a frame.

// Callbacks waiting for their turn, by id, in the order they were asked for.
const waiting = new Map();
let lastId = 0;
// Set while turns are asked for that should run before the next frame.
let beforeNextFrame = false;

function runTurn(id) {
  const callback = waiting.get(id);
  waiting.delete(id);
  callback?.();
}

// A message is a task without the minimum delay nested timers get.
const turns = new MessageChannel();
turns.port1.onmessage = ({ data: id }) => runTurn(id);

// Runs `callback` in a task of its own, or right after the current task when
// asked for within turnsBeforeNextFrame; returns an id for cancelTurn.
export function nextTurn(callback) {
  lastId += 1;
  const id = lastId;
  waiting.set(id, callback);
  if (beforeNextFrame) queueMicrotask(() => runTurn(id));
  else turns.port2.postMessage(id);
  return id;
}

// Calls `ask`; the turns it asks for run right after the current task, before
// the engine paints again: for a page in view that shows nothing yet, a frame
// showing it blank is worth less than the frame coming a little later.
export function turnsBeforeNextFrame(ask) {
  beforeNextFrame = true;
  try {
    ask();
  } finally {
    beforeNextFrame = false;
  }
}

// Moves the turns waiting now to right after the current task.
export function hurryWaitingTurns() {
  for (const id of waiting.keys()) queueMicrotask(() => runTurn(id));
}

// Keeps the turn `id` from running, if it has not yet.
export function cancelTurn(id) {
  waiting.delete(id);
}

globalThis.folvaneDrawingTurns = { nextTurn, cancelTurn };
