// The memory the program's processes took.
import { readFile, writeFile } from 'node:fs/promises';
import { descendantPids } from './processes.mjs';

// The sum of each process's own peak: no moment of the whole program took more.
export async function peakResidentBytes(pid) {
  let total = 0;
  for (const each of [pid, ...(await descendantPids(pid))]) {
    const status = await readFile(`/proc/${each}/status`, 'utf8').catch(() => '');
    total += Number(/^VmHWM:\s+(\d+) kB/m.exec(status)?.[1] ?? 0) * 1024;
  }
  return total;
}

// Starts each process's peak afresh from what it holds now, so that the next
// peak measured is that of what follows.
export async function resetPeakResidentBytes(pid) {
  for (const each of [pid, ...(await descendantPids(pid))]) {
    await writeFile(`/proc/${each}/clear_refs`, '5').catch(() => {});
  }
}
