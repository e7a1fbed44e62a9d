// Child processes of the tests: started in groups of their own, polled, stopped,
// and never left behind.
import { spawn } from 'node:child_process';
import { readdir, readFile, readlink } from 'node:fs/promises';
import { constants } from 'node:os';
import { setTimeout as sleep } from 'node:timers/promises';

// Every process group started here, killed on the way out whatever the reason.
const groups = new Set();

function killGroup(pid, signal) {
  try {
    process.kill(-pid, signal);
  } catch {
    // Already gone.
  }
}

process.on('exit', () => {
  for (const pid of groups) killGroup(pid, 'SIGKILL');
});
for (const signal of ['SIGINT', 'SIGTERM']) {
  process.on(signal, () => process.exit(128 + constants.signals[signal]));
}

// Polls `condition` every `interval` ms until it returns a truthy value, which is returned.
export async function waitUntil(condition, { timeout = 30000, interval = 50, message = 'condition' } = {}) {
  const deadline = Date.now() + timeout;
  let lastError;
  for (;;) {
    try {
      const value = await condition();
      if (value) return value;
    } catch (error) {
      lastError = error;
    }
    if (Date.now() > deadline) {
      const cause = lastError ? ` (last error: ${lastError.message})` : '';
      throw new Error(`timed out after ${timeout} ms waiting for ${message}${cause}`);
    }
    await sleep(interval);
  }
}

// Starts a program in a process group of its own, keeping its output for error reports.
export function startProcess(command, args, { env = process.env, cwd, stdio } = {}) {
  const child = spawn(command, args, {
    env,
    cwd,
    detached: true,
    stdio: stdio ?? ['ignore', 'pipe', 'pipe'],
  });
  groups.add(child.pid);
  child.output = { stdout: '', stderr: '' };
  child.stdout?.on('data', (chunk) => (child.output.stdout += chunk));
  child.stderr?.on('data', (chunk) => (child.output.stderr += chunk));
  child.exited = new Promise((resolve) => {
    child.on('exit', (code, signal) => {
      // The group may outlive its leader (the web processes of a window).
      killGroup(child.pid, 'SIGKILL');
      groups.delete(child.pid);
      // 'close' comes once the output is fully read. A helper that left the group
      // could hold the pipes open and keep this process alive: cut them after a while.
      const settle = () => resolve({ code, signal });
      child.on('close', settle);
      setTimeout(() => {
        child.stdout?.destroy();
        child.stderr?.destroy();
        settle();
      }, 2000).unref();
    });
  });
  return child;
}

export function isRunning(child) {
  return child.exitCode === null && child.signalCode === null;
}

// Resolves with {code, signal} once the process ends, or rejects after `timeout` ms.
export async function waitForExit(child, timeout = 10000) {
  let timer;
  const expired = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${child.spawnfile} still running after ${timeout} ms`)), timeout);
  });
  try {
    return await Promise.race([child.exited, expired]);
  } finally {
    clearTimeout(timer);
  }
}

// Ends a process group politely, then firmly.
export async function stopProcess(child, timeout = 5000) {
  if (!isRunning(child)) return child.exited;
  killGroup(child.pid, 'SIGTERM');
  try {
    return await waitForExit(child, timeout);
  } catch {
    killGroup(child.pid, 'SIGKILL');
    return child.exited;
  }
}

// Runs a short command to its end and returns its output; throws on a non-zero status.
export async function run(command, args, options = {}) {
  const child = startProcess(command, args, options);
  const { code, signal } = await waitForExit(child, options.timeout ?? 30000);
  if (code !== 0) {
    throw new Error(`${command} ${args.join(' ')} failed (${code ?? signal}): ${child.output.stderr.trim()}`);
  }
  return child.output.stdout;
}

// Every process below `pid` (depth first), read from /proc.
export async function descendantPids(pid) {
  const children = [];
  try {
    for (const task of await readdir(`/proc/${pid}/task`)) {
      const text = await readFile(`/proc/${pid}/task/${task}/children`, 'utf8');
      children.push(...text.split(' ').filter(Boolean).map(Number));
    }
  } catch {
    return [];
  }
  const below = [];
  for (const child of children) below.push(child, ...(await descendantPids(child)));
  return below;
}

// The application process of a program started as `pid` (or by a wrapper
// that execs it there): `binary` runs as a supervisor, and its child running
// `binary` too owns the window. 0 until it has started.
export async function applicationPid(pid, binary) {
  const runsBinary = async (candidate) =>
    (await readlink(`/proc/${candidate}/exe`).catch(() => '')).replace(/ \(deleted\)$/, '') === binary;
  if (!(await runsBinary(pid))) return 0;
  for (const below of await descendantPids(pid)) {
    if (await runsBinary(below)) return below;
  }
  return 0;
}
