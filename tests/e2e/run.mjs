// Runs the end-to-end test files (all of them, or those named) with node's test
// runner, on one Xvfb display shared by the whole run.
import { spawn } from 'node:child_process';
import { readdirSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startXvfb } from './lib/xvfb.mjs';

const here = fileURLToPath(new URL('.', import.meta.url));
const named = process.argv.slice(2);
const files = named.length
  ? named
  : readdirSync(here)
      .filter((name) => name.endsWith('.test.mjs'))
      .sort()
      .map((name) => join(here, name));

const xvfb = await startXvfb();
// One file at a time: the files share the display, its pointer and its focus.
const runner = spawn(
  process.execPath,
  ['--test', '--test-concurrency=1', '--test-reporter=spec', '--test-timeout=300000', ...files],
  { stdio: 'inherit', env: { ...process.env, FOLVANE_E2E_DISPLAY: xvfb.display } },
);
const status = await new Promise((resolve) => runner.on('exit', (code) => resolve(code ?? 1)));
await xvfb.stop();
process.exit(status);
