// A headless Weston: a Wayland compositor with no screen and no input, for
// running the program as a native Wayland client.
import { chmod, mkdtemp, rm, stat } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startProcess, stopProcess, waitUntil } from './processes.mjs';

const SOCKET = 'wayland-folvane';

// Starts Weston with a runtime folder of its own; `env` is what a client
// needs to reach it (and nothing of X11).
export async function startWeston({ width = 1920, height = 1200 } = {}) {
  const runtime = await mkdtemp(join(tmpdir(), 'folvane-wayland-'));
  // Wayland libraries refuse a runtime folder others can read.
  await chmod(runtime, 0o700);
  const env = { ...process.env, XDG_RUNTIME_DIR: runtime, WAYLAND_DISPLAY: SOCKET };
  delete env.DISPLAY;
  const server = startProcess(
    'weston',
    ['--backend=headless-backend.so', `--socket=${SOCKET}`, '--idle-time=0', `--width=${width}`, `--height=${height}`],
    { env },
  );
  // The socket is there once Weston listens; a client that connects before
  // it has set up its shell waits for it.
  await waitUntil(
    async () => {
      if (server.exitCode !== null) throw new Error(`weston exited: ${server.output.stderr}`);
      return (await stat(join(runtime, SOCKET))).isSocket();
    },
    { timeout: 15000, message: 'weston to listen' },
  );
  return {
    env,
    get log() {
      return server.output.stderr;
    },
    async stop() {
      await stopProcess(server);
      await rm(runtime, { recursive: true, force: true });
    },
  };
}
