import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { els } from '../../src/shell/state.js';
import { enableControls, errorText, showStatus } from '../../src/shell/status.js';
import { setUpShell } from '../fixtures/shell.js';

beforeEach(() => {
  setUpShell();
  vi.useFakeTimers();
});
afterEach(() => vi.useRealTimers());

test.each([
  ['info', undefined, 'status show info', 3000],
  ['info', 'info', 'status show info', 3000],
  ['error', 'error', 'status show error', 6000],
])('a %s notice shows, then hides after its time', (_, kind, classes, hideAfter) => {
  showStatus('Saved to a.pdf', kind);
  expect(els.status.textContent).toBe('Saved to a.pdf');
  expect(els.status.className).toBe(classes);
  vi.advanceTimersByTime(hideAfter - 1);
  expect(els.status.className).toBe(classes);
  vi.advanceTimersByTime(1);
  expect(els.status.className).toBe('status');
});

test('a second notice replaces the first at once and keeps its own full time', () => {
  showStatus('first', 'error');
  vi.advanceTimersByTime(5000);
  showStatus('second');
  expect(els.status.textContent).toBe('second');
  expect(els.status.className).toBe('status show info');
  // The first notice's timer would have fired here.
  vi.advanceTimersByTime(2999);
  expect(els.status.className).toBe('status show info');
  vi.advanceTimersByTime(1);
  expect(els.status.className).toBe('status');
});

test('enableControls hides the empty state and enables exactly the six editing controls', () => {
  const editing = ['add-text-btn', 'add-image-btn', 'font-size', 'text-color', 'save-project-btn', 'save-btn'];
  const disabledBefore = [...document.querySelectorAll(':disabled')].map((el) => el.id);
  expect(disabledBefore.sort()).toEqual([...editing].sort());

  enableControls();
  expect(els.emptyState.style.display).toBe('none');
  expect(document.querySelectorAll(':disabled')).toHaveLength(0);
});

test.each([
  ['a native error string as it stands', 'No such file or directory (os error 2)', 'No such file or directory (os error 2)'],
  ['an Error as name and message', new Error('not a valid Folvane project file'), 'Error: not a valid Folvane project file'],
  ['a named library error', Object.assign(new Error('Invalid PDF structure.'), { name: 'InvalidPDFException' }), 'InvalidPDFException: Invalid PDF structure.'],
  ['a SyntaxError', new SyntaxError('Unexpected token'), 'SyntaxError: Unexpected token'],
])('errorText reads %s', (_, error, expected) => {
  expect(errorText(error)).toBe(expected);
});

test.each([
  ['info', 'status', 'polite'],
  ['error', 'alert', 'assertive'],
])('a screen reader hears a %s notice as a %s, %s', (kind, role, live) => {
  showStatus('Saved to a.pdf', 'error');
  showStatus('Could not open', kind);
  expect([els.status.getAttribute('role'), els.status.getAttribute('aria-live')]).toEqual([role, live]);
});
