// Opens a project of many small records in the real window and prints how long
// the open takes, from Open… to "Project loaded", and the longest the window
// left a script call waiting meanwhile. Several programs (a build from before
// a change as the anchor) take turns in each round.
//
//   node project-bench.mjs [--binary PATH[,PATH…]] [--records 10000] [--pages 500] [--rounds 3] [--time-limit-s 600]
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { parseArgs } from 'node:util';
import { fixtures } from '../../tests/e2e/fixtures.mjs';
import { startApp, TEST_BINARY } from '../../tests/e2e/lib/app.mjs';
import { manyRecords, numberedPagesPdf, writeProject } from '../../tests/e2e/lib/records-project.mjs';

const { values } = parseArgs({
  options: {
    binary: { type: 'string', default: TEST_BINARY },
    records: { type: 'string', default: '10000' },
    pages: { type: 'string', default: '500' },
    rounds: { type: 'string', default: '3' },
    'time-limit-s': { type: 'string', default: '600' },
  },
});
const binaries = values.binary.split(',');
const records = Number(values.records);
const pages = Number(values.pages);
const timeLimitMs = Number(values['time-limit-s']) * 1000;
// The window stands idle this long before Open…, as a person choosing a file would.
const IDLE_MS = 2000;

// Runs in the page: notes the time of every notice shown.
function recordNotices() {
  window.__benchNotices = [];
  const status = document.getElementById('status');
  new MutationObserver(() => {
    if (status.className.includes('show')) window.__benchNotices.push({ at: performance.now(), text: status.textContent });
  }).observe(status, { attributes: true, childList: true, characterData: true, subtree: true });
}

async function measure(binary, project) {
  const app = await startApp({ binary });
  try {
    await app.session.command('POST', '/timeouts', { script: timeLimitMs });
    await app.eval(recordNotices);
    await new Promise((resolve) => setTimeout(resolve, IDLE_MS));
    await app.queueDialogAnswers([project]);
    const started = await app.eval(() => performance.now());
    await app.click('#open-btn');
    // Back-to-back script calls: the longest gap between two answers is the
    // longest the window kept one waiting.
    let last = started;
    let longestWait = 0;
    const deadline = Date.now() + timeLimitMs;
    for (;;) {
      const { now, notice } = await app.eval(() => ({ now: performance.now(), notice: window.__benchNotices[0] }));
      longestWait = Math.max(longestWait, now - last);
      last = now;
      if (notice) {
        if (!notice.text.startsWith('Project loaded')) throw new Error(notice.text);
        return { openMs: notice.at - started, longestWaitMs: longestWait };
      }
      if (Date.now() > deadline) return { openMs: Infinity, longestWaitMs: longestWait };
    }
  } finally {
    await app.close();
  }
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const seconds = (ms) => (Number.isFinite(ms) ? `${(ms / 1000).toFixed(2)} s` : `> ${timeLimitMs / 1000} s`);

const dir = await mkdtemp(join(tmpdir(), 'folvane-project-bench-'));
try {
  const png = await readFile((await fixtures()).png.path);
  const project = await writeProject(join(dir, 'many.folvane'), numberedPagesPdf(pages), manyRecords(records, pages, png));
  const results = new Map(binaries.map((binary) => [binary, []]));
  for (let round = 1; round <= Number(values.rounds); round++) {
    for (const binary of binaries) {
      const result = await measure(binary, project);
      results.get(binary).push(result);
      console.log(`round ${round} ${binary}: open ${seconds(result.openMs)}, longest wait for a script call ${seconds(result.longestWaitMs)}`);
    }
  }
  console.log(`\n${records} records (one in ten a small PNG) on ${pages} pages; medians; load average ${loadavg()[0].toFixed(1)}`);
  for (const [binary, runs] of results) {
    const open = median(runs.map((run) => run.openMs));
    const wait = median(runs.map((run) => run.longestWaitMs));
    console.log(`  ${binary}: Open… to "Project loaded" ${seconds(open)}, longest wait for a script call ${seconds(wait)}`);
  }
} finally {
  await rm(dir, { recursive: true, force: true });
}
