// Puts one benchmark's printed figures into the day's results file
// (bench/results-YYYY-MM-DD.md, UTC), as a section of its own that a later
// run of the same benchmark that day replaces; the rest of the file is kept.
//
//   node bench/record.mjs NAME OUTPUT_FILE LOAD_BEFORE SECONDS
import { existsSync } from 'node:fs';
import { readFile, writeFile } from 'node:fs/promises';
import { cpus, loadavg, release, totalmem } from 'node:os';

const [name, outputFile, loadBefore, seconds] = process.argv.slice(2);
const day = new Date().toISOString().slice(0, 10);
const resultsFile = new URL(`./results-${day}.md`, import.meta.url);
const begin = `<!-- run of ${name}: begin -->`;
const end = `<!-- run of ${name}: end -->`;

const machine = `${cpus()[0]?.model ?? 'unknown processor'}, ${cpus().length} cores, ${(totalmem() / 1024 ** 3).toFixed(1)} GiB, Linux ${release()}`;
const loads = loadavg().map((load) => load.toFixed(2)).join(' ');
const output = (await readFile(outputFile, 'utf8')).trimEnd();
const section = [
  begin,
  `## ${name}: last run`,
  '',
  `Written by \`bench/run.sh\` on ${new Date().toISOString().replace(/\.\d+Z$/, 'Z')} after ${seconds} s; ${machine};`,
  `load average (1, 5, 15 min) before ${loadBefore}, after ${loads}. The benchmark's own output:`,
  '',
  '```text',
  output,
  '```',
  end,
].join('\n');

const heading = `# Benchmark results, ${day}\n\nWhat \`bench/run.sh\` printed (how each is measured: \`docs/benchmarks.md\`).\n`;
const text = existsSync(resultsFile) ? await readFile(resultsFile, 'utf8') : heading;
const at = text.indexOf(begin);
const stop = text.indexOf(end, at);
if (at !== -1 && stop === -1) throw new Error(`${resultsFile.pathname}: "${begin}" without "${end}"`);
const updated = at === -1 ? `${text.trimEnd()}\n\n${section}\n` : `${text.slice(0, at)}${section}${text.slice(stop + end.length)}`;
await writeFile(resultsFile, updated);
console.log(`${name}: figures in ${resultsFile.pathname}`);
