import { startProcess, stopProcess } from './processes.mjs';

const READY_TIMEOUT_MS = 15000;

// Starts Xvfb on the first free display. Xvfb writes the display number to the
// -displayfd pipe only once it accepts connections, which is the readiness signal.
// -noreset: by default the server resets whenever its last client leaves, and a
// program started during the reset cannot open the display.
export async function startXvfb() {
  const server = startProcess(
    'Xvfb',
    ['-displayfd', '3', '-screen', '0', '1920x1200x24', '-nolisten', 'tcp', '-noreset'],
    { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] },
  );
  const number = await new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error('Xvfb did not become ready')), READY_TIMEOUT_MS);
    server.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) {
        clearTimeout(timer);
        resolve(text.trim());
      }
    });
    server.exited.then(({ code }) => {
      clearTimeout(timer);
      reject(new Error(`Xvfb exited with ${code}: ${server.output.stderr}`));
    });
  });
  // The server never keeps a test process alive: it is killed when the process exits.
  server.unref();
  server.stderr.unref();
  server.stdio[3].unref();
  return { display: `:${number}`, stop: () => stopProcess(server) };
}

let shared;

// The display for this test process: the one the runner started for the whole
// run, or a private one when a test file runs on its own.
export async function testDisplay() {
  if (process.env.FOLVANE_E2E_DISPLAY) return process.env.FOLVANE_E2E_DISPLAY;
  shared ??= startXvfb();
  return (await shared).display;
}
