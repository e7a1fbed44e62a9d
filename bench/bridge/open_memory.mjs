// Memory of the program's own (native) process over 20 opens (or as many as
// asked) of a 233-page PDF
// through the interface's Open…, as a user runs it: no WebDriver, so read_file
// hands each file to the engine. Prints the resident size after each open and
// the growth from the first open to the last. Prints figures only.
//
//   node bench/bridge/open_memory.mjs [test build] [opens]   (default: build/folvane-test, 20)
import { readFile } from 'node:fs/promises';
import { TEST_BINARY } from '../../tests/e2e/lib/app.mjs';
import { runPageScript } from '../../tests/e2e/lib/program.mjs';
import { benchDocument, sourceDocument } from '../render/documents.mjs';

const PAGES = 233;
const OPENS = Number(process.argv[3] ?? 20);
// After each open, before its figure is taken: the page's rendering settles.
const SETTLE_MS = 1500;
const MB = 1024 * 1024;

async function residentBytes(pid) {
  const status = await readFile(`/proc/${pid}/status`, 'utf8');
  return Number(/^VmRSS:\s+(\d+) kB/m.exec(status)[1]) * 1024;
}

// Runs in the page: Open… answered with `path`, `opens` times, each once the
// previous one's notice has shown; after each open and its settling time the
// page asks the benchmark (through a marker it writes) to take a figure, and
// waits for it to be taken.
async function openRepeatedly(path, opens, settleMs, markerDir) {
  const invoke = window.__folvaneIpc.invoke;
  const status = document.getElementById('status');
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  for (let open = 1; open <= opens; open++) {
    status.textContent = '';
    await invoke('test_queue_dialog_answers', { answers: [path] });
    document.getElementById('open-btn').click();
    while (!status.textContent.startsWith('PDF loaded')) {
      if (status.textContent.startsWith('Could not')) return { error: status.textContent };
      await pause(50);
    }
    await pause(settleMs);
    await invoke('write_file', { path: `${markerDir}/opened`, contents: new TextEncoder().encode(String(open)) });
    for (;;) {
      const taken = new TextDecoder().decode(await invoke('read_file', { path: `${markerDir}/taken` }).catch(() => new ArrayBuffer(0)));
      if (taken === String(open)) break;
      await pause(50);
    }
  }
  return { opens, pages: document.querySelectorAll('#pages > .page').length };
}

async function main() {
  const { mkdtemp, rm, writeFile } = await import('node:fs/promises');
  const { tmpdir } = await import('node:os');
  const { join } = await import('node:path');
  const document = await benchDocument(await sourceDocument(), PAGES);
  const markers = await mkdtemp(join(tmpdir(), 'folvane-open-memory-'));
  const figures = [];
  const script = `return (${openRepeatedly})(${JSON.stringify(document)}, ${OPENS}, ${SETTLE_MS}, ${JSON.stringify(markers)});`;
  try {
    const result = await runPageScript(process.argv[2] || TEST_BINARY, script, {
      alongside: async ({ child }) => {
        while (figures.length < OPENS) {
          const opened = await readFile(join(markers, 'opened'), 'utf8').catch(() => '');
          if (Number(opened) === figures.length + 1) {
            figures.push(await residentBytes(child.pid));
            await writeFile(join(markers, 'taken'), opened);
          } else {
            await new Promise((resolve) => setTimeout(resolve, 50));
          }
        }
      },
    });
    if (result.error) throw new Error(result.error);
    console.log(`${OPENS} opens of a ${result.pages}-page PDF; the program's own process, resident:`);
    figures.forEach((bytes, i) => console.log(`  after open ${String(i + 1).padStart(2)}: ${(bytes / MB).toFixed(1)} MB`));
    const growth = (figures.at(-1) - figures[0]) / MB;
    console.log(`  growth from open 1 to open ${OPENS}: ${growth.toFixed(1)} MB (${(growth / (OPENS - 1)).toFixed(2)} MB per open)`);
  } finally {
    await rm(markers, { recursive: true, force: true });
  }
}

await main();
