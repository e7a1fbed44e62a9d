// Whole-file transfer through the script bridge with a 50 MB file, timed in the
// page from the call to the settled promise, beside `cat` reading the same file,
// `cp` writing it (in the same rounds as the writes, taking turns) and the
// native parse of write_file's JSON text alone. Reads are timed in the
// program as a user runs it (no WebDriver: a WebDriver session answers the
// engine's file choosers itself, so under it read_file's bytes come through the
// scheme's body, which is timed too). Prints figures only.
import { spawnSync } from 'node:child_process';
import { createHash, randomFillSync } from 'node:crypto';
import { closeSync, openSync } from 'node:fs';
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { ROOT, TEST_BINARY, startApp } from '../../tests/e2e/lib/app.mjs';
import { patternBytes } from '../../tests/e2e/lib/pattern-bytes.mjs';
import { runPageScript } from '../../tests/e2e/lib/program.mjs';

const FILE_BYTES = 50 * 1000 * 1000;
const RUNS = 5;
const WRITE_RUNS = 7;
const LIST_RUNS = 3;
const READ_TARGET_RATIO = 3;
const WRITE_TARGET_MS = 500;
const WRITE_TARGET_CP_RATIO = 5;
const WRITE_TARGET_SYNCED_RATIO = 1.5;
// Before the reads, as a person choosing the file in a dialog would leave it:
// the window's start-up work is over.
const IDLE_BEFORE_READS_MS = 2000;
// A 50 MB write takes longer than WebDriver's default script timeout of 30 s.
const SCRIPT_TIMEOUT_MS = 10 * 60 * 1000;

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

function ms(value) {
  return `${value.toFixed(1)} ms`;
}

function mbPerSecond(bytes, milliseconds) {
  return `${(bytes / 1e6 / (milliseconds / 1e3)).toFixed(0)} MB/s`;
}

// `cat file > /dev/null`, spawn included, as a person would time it.
function catMilliseconds(path) {
  const devNull = openSync('/dev/null', 'w');
  try {
    const start = process.hrtime.bigint();
    const { status } = spawnSync('cat', [path], { stdio: ['ignore', devNull, 'inherit'] });
    const elapsed = Number(process.hrtime.bigint() - start) / 1e6;
    if (status !== 0) throw new Error(`cat ${path} failed`);
    return elapsed;
  } finally {
    closeSync(devNull);
  }
}

// `cp source target`, spawn included, as a person would time it.
function cpMilliseconds(source, target) {
  const start = process.hrtime.bigint();
  const { status } = spawnSync('cp', [source, target], { stdio: 'inherit' });
  const elapsed = Number(process.hrtime.bigint() - start) / 1e6;
  if (status !== 0) throw new Error(`cp ${source} ${target} failed`);
  return elapsed;
}

// The same copy forced to disk before it ends, as write_file's safe replace
// does and cp does not: what the disk's flush adds.
function syncedCopyMilliseconds(source, target) {
  const start = process.hrtime.bigint();
  const args = [`if=${source}`, `of=${target}`, 'bs=4M', 'conv=fsync', 'status=none'];
  const { status } = spawnSync('dd', args, { stdio: 'inherit' });
  const elapsed = Number(process.hrtime.bigint() - start) / 1e6;
  if (status !== 0) throw new Error(`dd to ${target} failed`);
  return elapsed;
}

function loadAverage() {
  return loadavg().map((value) => value.toFixed(2)).join(', ');
}

// Runs in the page: read_file `runs` times, each timed from the call to the
// settled promise; the last buffer stays in window.__benchBytes for the writes.
async function timeReads(path, runs, idleMs) {
  await new Promise((resolve) => setTimeout(resolve, idleMs));
  const times = [];
  let buffer;
  for (let run = 0; run < runs; run++) {
    buffer = null;
    const start = performance.now();
    buffer = await window.__folvaneIpc.invoke('read_file', { path });
    times.push(performance.now() - start);
  }
  window.__benchBytes = new Uint8Array(buffer);
  const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', buffer));
  return { times, sha256: Array.from(digest, (byte) => byte.toString(16).padStart(2, '0')).join('') };
}

// Runs in the page: `bytes` as a raw body to a command nothing handles, which is
// refused only once the whole body has arrived: the page-to-native transport alone.
async function timeRawBody(runs) {
  const times = [];
  for (let run = 0; run < runs; run++) {
    const start = performance.now();
    await window.__folvaneIpc.invoke('bench_no_such_command', window.__benchBytes).catch(() => {});
    times.push(performance.now() - start);
  }
  return times;
}

// Runs in the page: write_file with the bytes read before, as a Uint8Array (what
// the interface passes; the bridge sends it as the request body) or as a plain
// list of numbers (sent as a JSON list), built first and timed apart.
async function timeWrite(path, form) {
  const bytes = window.__benchBytes;
  const buildStart = performance.now();
  const contents = form === 'list' ? Array.from(bytes) : bytes;
  const buildMs = performance.now() - buildStart;
  const start = performance.now();
  await window.__folvaneIpc.invoke('write_file', { path, contents });
  return { buildMs, callMs: performance.now() - start };
}

async function sameBytes(path, expected) {
  const written = await readFile(path);
  if (!written.equals(expected)) throw new Error(`${path} does not hold the bytes sent`);
}

function sha256(bytes) {
  return createHash('sha256').update(bytes).digest('hex');
}

function checkedTimes({ times, sha256: digest }, bytes) {
  if (digest !== sha256(bytes)) throw new Error('read_file gave other bytes than the file holds');
  return times;
}

// As a user runs the program: its own window, no WebDriver session.
async function readsAsShipped(source, bytes) {
  const script = `return (${timeReads})(${JSON.stringify(source)}, ${RUNS}, ${IDLE_BEFORE_READS_MS});`;
  return checkedTimes(await runPageScript(TEST_BINARY, script), bytes);
}

function reportReads(title, times, bytes) {
  const read = median(times);
  const each = times.map((time) => time.toFixed(0)).join(', ');
  console.log(`  ${title}: ${ms(read)} (${mbPerSecond(bytes.length, read)}), runs: ${each} ms`);
  return read;
}

async function benchReads(app, source, bytes, shipped) {
  catMilliseconds(source); // warms the page cache for both readers alike
  const cat = median(Array.from({ length: RUNS }, () => catMilliseconds(source)));
  const inBody = checkedTimes(await app.eval(timeReads, source, RUNS, 0), bytes);
  console.log(`read_file, ${bytes.length / 1e6} MB, call to settled ArrayBuffer (median of ${RUNS}):`);
  const read = reportReads('as shipped, the file handed to the engine', shipped, bytes);
  reportReads('bytes in the scheme\u2019s body (under WebDriver)', inBody, bytes);
  console.log(`  cat > /dev/null ${ms(cat)} (${mbPerSecond(bytes.length, cat)})`);
  console.log(`  ratio as shipped ${(read / cat).toFixed(2)}× (target < ${READ_TARGET_RATIO}×)`);
  benchFreshMemoryRead(source);
}

// What no road into a page can beat: cat reuses one small buffer, while a page
// needs the whole file in memory it never touched before.
function benchFreshMemoryRead(source) {
  const result = spawnSync(join(ROOT, 'build/fresh_memory_read_bench'), [source], { encoding: 'utf8' });
  if (result.status !== 0) throw new Error(`fresh_memory_read_bench failed: ${result.stderr}`);
  console.log('  a native program reading the file into fresh memory, for comparison:');
  console.log(result.stdout.trimEnd().replace(/^/gm, '    '));
}

// One write_file from the page, checked on disk and removed.
async function timedWrite(app, target, form, bytes) {
  const result = await app.eval(timeWrite, target, form);
  await sameBytes(target, bytes);
  await rm(target);
  return result;
}

// The list of numbers, about 0.4 GB in the page for 50 MB, in a window of its
// own, its bytes made in the page: with a read's copies beside it, it takes the
// page's process past its memory limit, which ends it. Should that happen
// anyway, the figure is missing.
async function benchListWrites(dir, length) {
  const app = await startApp();
  try {
    await app.session.command('POST', '/timeouts', { script: SCRIPT_TIMEOUT_MS });
    await app.eval((source, size) => {
      window.__benchBytes = new Function(`return ${source}`)()(size);
    }, String(patternBytes), length);
    await timeListWrites(app, dir, Buffer.from(patternBytes(length)));
  } finally {
    await app.close();
  }
}

async function timeListWrites(app, dir, bytes) {
  const times = { list: [], build: [] };
  const output = app.driver.process.output;
  const outputBefore = output.stderr.length;
  try {
    for (let run = 0; run < LIST_RUNS; run++) {
      const { buildMs, callMs } = await timedWrite(app, join(dir, 'written-list.bin'), 'list', bytes);
      times.list.push(callMs);
      times.build.push(buildMs);
    }
  } catch (error) {
    const overLimit = output.stderr.slice(outputBefore).includes('exceeded its memory limit');
    console.log(`write_file with contents as a list of numbers (a JSON list): failed after ${times.list.length} runs${overLimit ? ', the page\u2019s process went past its memory limit' : ''} (${error.message})`);
    await rm(join(dir, 'written-list.bin'), { force: true });
    return;
  }
  const list = median(times.list);
  console.log(`write_file with contents as a list of numbers (a JSON list), in a new window, median of ${LIST_RUNS}: ${ms(list)} (${mbPerSecond(bytes.length, list)}); Array.from beforehand ${ms(median(times.build))}`);
}

// Rounds taking turns between cp, the forced copy and write_file of a
// Uint8Array, so that the machine's load weighs on all of them alike. The list
// of numbers is timed in rounds of its own afterwards: the hundreds of MB of
// garbage each of its calls leaves in both processes would otherwise be
// collected during the next round's write.
async function benchWrites(app, dir, source, bytes) {
  const times = { cp: [], synced: [], Uint8Array: [] };
  console.log(`write_file, ${bytes.length / 1e6} MB, call to settled (median of ${WRITE_RUNS} rounds; load ${loadAverage()}):`);
  await timedWrite(app, join(dir, 'warm-up.bin'), 'Uint8Array', bytes);
  for (let run = 0; run < WRITE_RUNS; run++) {
    const copy = join(dir, 'copied.bin');
    times.cp.push(cpMilliseconds(source, copy));
    await rm(copy);
    times.synced.push(syncedCopyMilliseconds(source, copy));
    await rm(copy);
    times.Uint8Array.push((await timedWrite(app, join(dir, 'written.bin'), 'Uint8Array', bytes)).callMs);
  }
  const each = (values) => values.map((value) => value.toFixed(0)).join(', ');
  const cp = median(times.cp);
  const body = median(times.Uint8Array);
  console.log(`  contents as Uint8Array (the raw body): ${ms(body)} (${mbPerSecond(bytes.length, body)}), runs: ${each(times.Uint8Array)} ms`);
  console.log(`  cp ${ms(cp)}, runs: ${each(times.cp)} ms`);
  console.log(`  for comparison, a copy forced to disk (dd conv=fsync) ${ms(median(times.synced))}, runs: ${each(times.synced)} ms`);
  console.log(`  ratio to cp ${(body / cp).toFixed(2)}× (target ≤ ${WRITE_TARGET_CP_RATIO}×, and ≤ ${WRITE_TARGET_MS} ms)`);
  console.log(`  ratio to the forced copy ${(body / median(times.synced)).toFixed(2)}× (target ≤ ${WRITE_TARGET_SYNCED_RATIO}×); load ${loadAverage()}`);
  const raw = median(await app.eval(timeRawBody, RUNS));
  console.log(`  one raw body of those bytes to no command (no parts): ${ms(raw)} (${mbPerSecond(bytes.length, raw)})`);
  console.log(`  load at the end: ${loadAverage()}`);
}

function benchNativeParse() {
  const result = spawnSync(join(ROOT, 'build/json_contents_bench'), { encoding: 'utf8' });
  if (result.status !== 0) throw new Error(`json_contents_bench failed: ${result.stderr}`);
  console.log('native parse of the JSON list alone (target ≥ 300 MB/s of JSON text):');
  console.log(result.stdout.trimEnd().replace(/^/gm, '  '));
}

const dir = await mkdtemp(join(tmpdir(), 'folvane-bench-bridge-'));
const bytes = randomFillSync(Buffer.alloc(FILE_BYTES));
const source = join(dir, 'source.bin');
await writeFile(source, bytes);
const shipped = await readsAsShipped(source, bytes);
const app = await startApp();
try {
  await app.session.command('POST', '/timeouts', { script: SCRIPT_TIMEOUT_MS });
  await benchReads(app, source, bytes, shipped);
  await benchWrites(app, dir, source, bytes);
} finally {
  await app.close();
}
try {
  await benchListWrites(dir, FILE_BYTES);
  benchNativeParse();
} finally {
  await rm(dir, { recursive: true, force: true });
}
