import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { startWarmUp, warmUpPdf } from '../../src/viewer/warmup.js';

const pdfjs = vi.hoisted(() => ({ open: null }));
vi.mock('pdfjs-dist/build/pdf.mjs', () => ({ getDocument: (params) => pdfjs.open(params) }));

afterEach(() => vi.unstubAllGlobals());

// A stand-in loading task whose opening the test releases.
function fakeLoadingTask() {
  let open;
  const task = {
    promise: new Promise((resolve, reject) => (open = { resolve, reject })),
    destroy: vi.fn(async () => open.reject(new Error('Worker was destroyed'))),
    renders: [],
  };
  const page = {
    getViewport: ({ scale }) => ({ width: 612 * scale, height: 84 * scale, scale }),
    render: (params) => {
      task.renders.push(params);
      return { promise: Promise.resolve(), cancel: vi.fn() };
    },
  };
  task.open = () => open.resolve({ getPage: async () => page });
  pdfjs.open = () => task;
  return task;
}

describe('warm-up page', () => {
  test('is a well-formed PDF whose text other tools read', () => {
    const folder = mkdtempSync(join(tmpdir(), 'warmup-'));
    const file = join(folder, 'warmup.pdf');
    writeFileSync(file, warmUpPdf());
    // qpdf prints warnings and exits 3 for a broken cross-reference table.
    expect(execFileSync('qpdf', ['--check', file], { encoding: 'utf8' })).toContain('No syntax or stream encoding errors');
    const text = execFileSync('pdftotext', ['-layout', file, '-'], { encoding: 'utf8' });
    expect(text.match(/The quick brown fox jumps over the lazy dog 0123456789/g)).toHaveLength(5);
  });

  test('draws at the fitted width and screen ratio, then lets its document go', async () => {
    vi.stubGlobal('devicePixelRatio', 2);
    const task = fakeLoadingTask();
    const warmUp = startWarmUp(1000);
    task.open();
    await vi.waitFor(() => expect(task.destroy).toHaveBeenCalled());
    expect(task.renders).toHaveLength(1);
    expect(task.renders[0].viewport.scale).toBeCloseTo((1000 / 612) * 2);
    await warmUp.stop();
  });

  test('stopped before its document opened, it draws nothing', async () => {
    const task = fakeLoadingTask();
    await startWarmUp(1000).stop();
    expect(task.destroy).toHaveBeenCalled();
    expect(task.renders).toHaveLength(0);
  });
});
