// An X screen of its own for the benchmark, big enough for the 1200 × 850
// window at device pixel ratio 2 (GTK's GDK_SCALE=2), which the test screen is not.
import { startProcess, stopProcess, waitUntil } from '../../tests/e2e/lib/processes.mjs';

const SCREEN = '2600x1800x24';

export async function startScreen() {
  const server = startProcess('Xvfb', ['-displayfd', '3', '-screen', '0', SCREEN, '-nolisten', 'tcp'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  let text = '';
  server.stdio[3].on('data', (chunk) => (text += chunk));
  await waitUntil(() => text.includes('\n'), { timeout: 15000, message: 'Xvfb to start' });
  // The end-to-end helpers start their programs on this display.
  process.env.FOLVANE_E2E_DISPLAY = `:${text.trim()}`;
  return { stop: () => stopProcess(server) };
}
