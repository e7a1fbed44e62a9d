// @vitest-environment node
import { readFileSync } from 'node:fs';
import { describe, expect, test } from 'vitest';
import { cancelTurn, hurryWaitingTurns, nextTurn, turnsBeforeNextFrame } from '../../src/viewer/drawing-turns.js';
import { patchPageForDrawingTurns } from '../../vite/pdfjs-drawing-turns.js';

const tasksLater = () => new Promise((resolve) => setTimeout(resolve, 20));

describe('drawing turns', () => {
  test('each turn runs in a task of its own, after the current one, in the order asked for', async () => {
    const ran = [];
    nextTurn(() => {
      ran.push('first');
      queueMicrotask(() => ran.push("first's follow-up"));
    });
    nextTurn(() => ran.push('second'));
    await Promise.resolve();
    expect(ran).toEqual([]);
    await tasksLater();
    expect(ran).toEqual(['first', "first's follow-up", 'second']);
  });

  test('a cancelled turn never runs; the others still do', async () => {
    const ran = [];
    const cancelled = nextTurn(() => ran.push('cancelled'));
    nextTurn(() => ran.push('kept'));
    cancelTurn(cancelled);
    await tasksLater();
    expect(ran).toEqual(['kept']);
  });

  test('turns asked for before the next frame, and turns hurried, run before any other task', async () => {
    const ran = [];
    const taskLater = new Promise((resolve) => setTimeout(resolve, 0)).then(() => ran.push('another task'));
    nextTurn(() => ran.push('hurried'));
    turnsBeforeNextFrame(() => nextTurn(() => ran.push('before the frame')));
    nextTurn(() => ran.push('also hurried'));
    hurryWaitingTurns();
    expect(ran).toEqual([]);
    await Promise.resolve();
    await Promise.resolve();
    expect(ran).toEqual(['before the frame', 'hurried', 'also hurried']);
    await taskLater;
    await tasksLater();
    expect(ran).toEqual(['before the frame', 'hurried', 'also hurried', 'another task']);
  });
});

describe("PDF.js's page side patched to take drawing turns", () => {
  const source = readFileSync(new URL('../../node_modules/pdfjs-dist/build/pdf.mjs', import.meta.url), 'utf8');

  test('waits for no animation frame, and the build fails when its text differs', () => {
    const patched = patchPageForDrawingTurns(source);
    expect(patched).not.toContain('requestAnimationFrame');
    expect(patched).toContain('folvaneDrawingTurns.nextTurn(');
    expect(patched).toContain('folvaneDrawingTurns.cancelTurn(this.#rAF)');
    expect(() => patchPageForDrawingTurns(patched)).toThrow(/pdfjs-drawing-turns/);
  });
});
