// Memory of the program's process tree, sampled from /proc while a run goes on.
import { readFile } from 'node:fs/promises';
import { descendantPids } from '../../tests/e2e/lib/processes.mjs';

const KIB = 1024;
// /proc truncates command names to 15 characters.
const WEB_PROCESS = 'WebKitWebProces';

function field(status, name) {
  const match = new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(status);
  return match ? Number(match[1]) * KIB : 0;
}

async function processMemory(pid) {
  try {
    const status = await readFile(`/proc/${pid}/status`, 'utf8');
    return { pid, name: /^Name:\s+(.*)$/m.exec(status)[1], rss: field(status, 'VmRSS'), peak: field(status, 'VmHWM') };
  } catch {
    return null; // Gone between listing and reading.
  }
}

export async function availableMemory() {
  return field(await readFile('/proc/meminfo', 'utf8'), 'MemAvailable');
}

// Samples the tree below and including `pid` every `interval` ms. Calls
// `onLimit` once when the tree passes `limitBytes` or the machine runs short
// of `reserveBytes`, so that a run too big for the machine can be stopped.
export function watchMemory(pid, { interval = 200, limitBytes, reserveBytes, onLimit }) {
  const peaks = { web: 0, total: 0 };
  let limitReached = null;
  let sampling = Promise.resolve();

  async function sample() {
    const tree = (await Promise.all([pid, ...(await descendantPids(pid))].map(processMemory))).filter(Boolean);
    const web = tree.filter(({ name }) => name === WEB_PROCESS);
    peaks.web = Math.max(peaks.web, ...web.map(({ peak }) => peak));
    const total = tree.reduce((sum, { rss }) => sum + rss, 0);
    peaks.total = Math.max(peaks.total, total);
    if (limitReached) return;
    const available = await availableMemory();
    if (total > limitBytes || available < reserveBytes) {
      limitReached = { total, available };
      onLimit(limitReached);
    }
  }

  const timer = setInterval(() => {
    sampling = sampling.then(sample);
  }, interval);
  return {
    get limitReached() {
      return limitReached;
    },
    async stop() {
      clearInterval(timer);
      await sampling.then(sample);
      return { ...peaks };
    },
  };
}
