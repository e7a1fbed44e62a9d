import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { runFileCommand, showingProgress, SHOW_PROGRESS_AFTER_MS } from '../../src/shell/busy.js';
import { els } from '../../src/shell/state.js';
import { setUpShell } from '../fixtures/shell.js';

// A promise with its resolve function, to end work when the test says so.
function pending() {
  let resolve;
  const promise = new Promise((done) => (resolve = done));
  return { promise, resolve };
}

const progress = () => document.getElementById('progress');
const shown = () => ({
  busy: document.documentElement.classList.contains('busy'),
  bar: progress() !== null && !progress().hidden,
});

beforeEach(() => {
  setUpShell();
  vi.useFakeTimers();
});
afterEach(() => vi.useRealTimers());

describe('long work', () => {
  test('shows the busy pointer and the bar only once it has run past the delay, until it ends', async () => {
    const work = pending();
    const done = showingProgress('Saving', () => work.promise);
    await vi.advanceTimersByTimeAsync(SHOW_PROGRESS_AFTER_MS - 1);
    expect(shown()).toEqual({ busy: false, bar: false });
    await vi.advanceTimersByTimeAsync(1);
    expect(shown()).toEqual({ busy: true, bar: true });
    expect(progress().getAttribute('role')).toBe('progressbar');
    expect(progress().getAttribute('aria-label')).toBe('Saving');
    work.resolve(7);
    expect(await done).toBe(7);
    expect(shown()).toEqual({ busy: false, bar: false });
  });

  test('shorter work shows nothing, even later, and a failure ends the showing too', async () => {
    await showingProgress('Opening', async () => {});
    await expect(showingProgress('Opening', () => Promise.reject(new Error('bad')))).rejects.toThrow('bad');
    await vi.advanceTimersByTimeAsync(SHOW_PROGRESS_AFTER_MS * 2);
    expect(shown()).toEqual({ busy: false, bar: false });
  });

  test('stays shown while any of two overlapping pieces of work runs', async () => {
    const first = pending();
    const second = pending();
    const firstDone = showingProgress('Opening', () => first.promise);
    const secondDone = showingProgress('Saving', () => second.promise);
    await vi.advanceTimersByTimeAsync(SHOW_PROGRESS_AFTER_MS);
    first.resolve();
    await firstDone;
    expect(shown()).toEqual({ busy: true, bar: true });
    second.resolve();
    await secondDone;
    expect(shown()).toEqual({ busy: false, bar: false });
  });
});

describe('file commands', () => {
  const buttons = () => [els.openBtn, els.openBtn2, els.saveBtn, els.saveProjectBtn];

  test('run one at a time: a press meanwhile is ignored, and the buttons say so until the first ends', async () => {
    const first = pending();
    const firstCommand = vi.fn(() => first.promise);
    const second = vi.fn();
    const running = runFileCommand(firstCommand);
    expect(buttons().map((button) => button.getAttribute('aria-disabled'))).toEqual(['true', 'true', 'true', 'true']);
    await runFileCommand(second);
    expect(second).not.toHaveBeenCalled();

    first.resolve();
    await running;
    expect(buttons().map((button) => button.getAttribute('aria-disabled'))).toEqual([null, null, null, null]);
    await runFileCommand(second);
    expect(second).toHaveBeenCalledOnce();
  });

  test('a command that fails frees the others and leaves the buttons\' own disabled state alone', async () => {
    await expect(runFileCommand(() => Promise.reject(new Error('bad')))).rejects.toThrow('bad');
    expect(els.saveBtn.disabled).toBe(true);
    const next = vi.fn();
    await runFileCommand(next);
    expect(next).toHaveBeenCalledOnce();
  });
});
