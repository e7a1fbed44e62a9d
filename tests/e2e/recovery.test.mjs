// The web process dying (kill -9) with boxes on screen, once or again and again:
// the program reloads the interface, which holds the document until it has
// reopened it with every box as of the last change. A save clicked the moment
// it can be writes every box; the program outlives any number of stops.
import assert from 'node:assert/strict';
import { readdir, readFile, rm, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { afterEach, before, test } from 'node:test';
import { fixtures } from './fixtures.mjs';
import { startApp } from './lib/app.mjs';
import { answerFileChooser, waitForWindows } from './lib/x11.mjs';
import { descendantPids, run, waitUntil } from './lib/processes.mjs';

const TYPED = 'Kept';
const RECOVERED = /^Recovered after the editor stopped unexpectedly — 2 annotation\(s\) restored\.$/;

// Runs in the page: every box with its place and size in CSS px.
function boxes() {
  return [...document.querySelectorAll('.annotation')].map((el) => ({
    kind: el.classList.contains('text') ? 'text' : 'image',
    page: Number(el.closest('.page').dataset.pageNumber) - 1,
    left: el.offsetLeft,
    top: el.offsetTop,
    width: el.offsetWidth,
    height: el.offsetHeight,
    text: el.classList.contains('text') ? el.firstChild?.textContent : null,
  }));
}

// Once the WebDriver session is gone with the web process (or with the
// application process, which the supervisor starts again), this script run by
// the program after each load of the page looks at the reloaded page: it
// notes every notice shown, waits for the save button the plan file names to
// become usable, clicks it at once (with the plan's path queued as the
// dialog's answer, or none to have the real chooser shown) and reports the
// boxes there were at that moment.
function afterReloads(planPath) {
  return `
    const ipc = window.__folvaneIpc;
    const plan = JSON.parse(new TextDecoder().decode(new Uint8Array(await ipc.invoke('read_file', { path: ${JSON.stringify(planPath)} }))));
    // The first load of a program started again is a reload too.
    if (load === 1 && !plan.restarted) return null;
    const status = document.getElementById('status');
    const notices = [];
    const errors = [];
    const note = () => {
      if (!status.textContent || notices.at(-1) === status.textContent) return;
      notices.push(status.textContent);
      if (status.classList.contains('error')) errors.push(status.textContent);
    };
    new MutationObserver(note).observe(status, { attributes: true, childList: true, subtree: true, characterData: true });
    note();
    const until = (test) =>
      new Promise((resolve) => {
        const look = () => {
          const value = test();
          if (value) resolve(value);
          else setTimeout(look, 5);
        };
        look();
      });
    const button = document.getElementById(plan.save === 'project' ? 'save-project-btn' : 'save-btn');
    await until(() => !button.disabled);
    const usable = (${boxes})();
    let saved = null;
    if (plan.save) {
      // Without an answer queued the real file chooser shows, and the save waits on it.
      if (!plan.chooser) await ipc.invoke('test_queue_dialog_answers', { answers: [plan.out] });
      const before = notices.length;
      button.click();
      saved = await until(() => notices.slice(before).find((text) => /^(Saved to|Could not)/.test(text)));
    }
    await until(() => notices.some((text) => text.includes('Recovered after')));
    return { load, usable, saved, notices, errors, shown: (${boxes})() };`;
}

let app;
let files;
let planPath;
let placed;
before(async () => {
  files = await fixtures();
  planPath = join(files.dir, 'recovery-plan.json');
});
// Each case starts its own program, so that the stops of one do not lengthen
// the pauses of the next.
afterEach(async () => {
  await app?.close();
  app = null;
});

// What the page script does after the next reload.
function plan(steps) {
  return writeFile(planPath, JSON.stringify(steps));
}

// The web processes below the program (whichever application process runs
// now), by their name in /proc.
async function webProcesses() {
  const found = [];
  for (const pid of await descendantPids(await app.supervisorPid())) {
    const status = await readFile(`/proc/${pid}/status`, 'utf8').catch(() => '');
    if (/^Name:\s+WebKitWebProces/m.test(status)) found.push(pid);
  }
  return found;
}

function pageScriptResults() {
  return app.driver.process.output.stdout
    .split('\n')
    .filter((line) => line.startsWith('page-script result: '))
    .map((line) => JSON.parse(line.slice('page-script result: '.length)))
    .filter(Boolean);
}

// The result the page script prints after the next recovery that completes.
async function nextRecovery(seen) {
  return withProgramOutput(
    waitUntil(() => pageScriptResults()[seen], {
      timeout: 120000,
      interval: 200,
      message: 'the reloaded page to put the work back',
    }),
  );
}

// A wait's failure tells what the program said meanwhile.
async function withProgramOutput(waiting) {
  try {
    return await waiting;
  } catch (error) {
    error.message += `\n--- program output ---\n${app.driver.process.output.stderr.slice(-4000)}`;
    throw error;
  }
}

async function killWebProcesses() {
  const pids = await webProcesses();
  assert.ok(pids.length > 0, 'a web process runs below the program');
  for (const pid of pids) process.kill(pid, 'SIGKILL');
  return pids;
}

// Waits for a web process other than `gone` to be launched, and kills it
// while it is still starting.
async function killNextWhileStarting(gone) {
  const pid = await waitUntil(async () => (await webProcesses()).find((candidate) => !gone.includes(candidate)), {
    timeout: 60000,
    interval: 5,
    message: 'a new web process',
  });
  await withProgramOutput(
    waitUntil(() => startedEnoughToDieSafely(pid), { timeout: 60000, interval: 5, message: 'the new web process to start' }),
  );
  process.kill(pid, 'SIGKILL');
  return [...gone, pid];
}

// WebKitGTK 2.50 aborts the whole program when a web process it is launching
// dies before it has sent its process id over its new connection to the
// program. The web process starts its "EventDispatcher" thread once that
// connection is up: from then on it may die like any other.
async function startedEnoughToDieSafely(pid) {
  const threads = await readdir(`/proc/${pid}/task`).catch(() => []);
  for (const thread of threads) {
    const name = await readFile(`/proc/${pid}/task/${thread}/comm`, 'utf8').catch(() => '');
    if (name.trim() === 'EventDispatcher') return true;
  }
  return false;
}

// The application process runs (`restarts` times started again by its supervisor).
async function programAlive({ restarts = 0 } = {}) {
  const pid = await app.currentPid();
  process.kill(pid, 0);
  assert.equal(programRestarts(), restarts, app.driver.process.output.stderr);
}

// The application process ended by a signal, and the supervisor's word on it.
function programRestarts() {
  return [...app.driver.process.output.stderr.matchAll(/the program was ended by signal (\d+)/g)].length;
}

// The native copy of the work: waits until it holds `count` boxes placed where the page shows them.
async function snapshotInStep(count) {
  const { pages } = files.multiPage;
  return waitUntil(
    async () => {
      const shown = await app.eval(boxes);
      const kept = (await app.invoke('test_snapshot_summary')).value.snapshot.boxes;
      if (kept.length !== count) return false;
      return kept.every((record, i) => {
        const { pw } = pages[shown[i].page];
        return Math.abs(record.xPt - (shown[i].left * pw) / 1000) < 0.01;
      });
    },
    { message: `${count} boxes kept natively` },
  );
}

// Starts the program with a text and a moved image on the first page, kept natively.
async function startWithBoxes() {
  await plan({});
  app = await startApp({ args: ['--automation', '--page-script', afterReloads(planPath)] });
  await app.open(files.multiPage.path);
  const input = await app.input();
  await app.click('#add-text-btn');
  await input.type(TYPED);
  await app.click('#add-image-btn');
  await app.chooseFile(files.png.path);
  await app.waitFor(() => document.querySelector('.annotation.image img')?.complete);
  // The image is selected: move it, so what comes back is where it was dragged.
  const centre = await app.eval(() => {
    const box = document.querySelector('.annotation.image').getBoundingClientRect();
    return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
  });
  await input.drag(centre, [
    { x: centre.x + 40, y: centre.y + 20 },
    { x: centre.x + 80, y: centre.y + 40 },
  ]);
  placed = await app.eval(boxes);
  assert.deepEqual(
    placed.map(({ kind, text }) => [kind, text]),
    [
      ['text', TYPED],
      ['image', null],
    ],
  );
  assert.ok(placed[1].left > 40, 'the image was moved');
  await snapshotInStep(2);
}

test('Save As clicked the moment it is usable after a stop writes every box', async () => {
  await startWithBoxes();
  const out = join(files.dir, 'saved-right-after-a-stop.pdf');
  await rm(out, { force: true });
  await plan({ save: 'pdf', out });
  const seen = pageScriptResults().length;
  await killWebProcesses();
  const { usable, saved, notices, shown } = await nextRecovery(seen);
  assert.deepEqual(usable, placed, 'every box was back when Save As became usable');
  assert.deepEqual(shown, placed);
  assert.equal(saved, 'Saved to saved-right-after-a-stop.pdf');
  assert.ok(notices.some((text) => RECOVERED.test(text)), notices.join(' | '));
  assert.match(await run('pdftotext', ['-f', '1', '-l', '1', out, '-']), new RegExp(TYPED));
  const images = (await run('pdfimages', ['-list', out])).trim().split('\n').slice(2);
  assert.equal(images.length, 1, 'the image is in the saved PDF');
  await run('qpdf', ['--check', out]);
  await programAlive();
});

test('Save Project clicked the moment it is usable after a stop keeps every box', async () => {
  await startWithBoxes();
  const out = join(files.dir, 'saved-right-after-a-stop.folvane');
  await rm(out, { force: true });
  await plan({ save: 'project', out });
  const seen = pageScriptResults().length;
  await killWebProcesses();
  const { usable, saved } = await nextRecovery(seen);
  assert.deepEqual(usable, placed);
  assert.equal(saved, 'Saved to saved-right-after-a-stop.folvane');
  const project = JSON.parse(await readFile(out, 'utf8'));
  assert.deepEqual(
    project.annotations.map(({ type, text, imageBase64 }) => [type, text ?? null, Boolean(imageBase64)]),
    [
      ['text', TYPED, false],
      ['image', null, true],
    ],
  );
  await programAlive();
});

test('a save the stop cut short is reported as failed once every box is back, and writes nothing', async () => {
  await startWithBoxes();
  const out = join(files.dir, 'cut-short.pdf');
  await rm(out, { force: true });
  // After a first stop the reloaded page clicks Save As, whose chooser then waits.
  await plan({ save: 'pdf', out, chooser: true });
  const windowsBefore = await app.windows();
  await killWebProcesses();
  await waitUntil(async () => (await app.windows()).length > windowsBefore.length, {
    timeout: 60000,
    message: 'the file chooser of the save',
  });
  await plan({});
  const seen = pageScriptResults().length;
  await killWebProcesses();
  // The chooser answered after the page is gone: there is nobody left to write.
  await answerFileChooser(app.display, await app.pid(), windowsBefore, out);
  const { shown, errors } = await nextRecovery(seen);
  assert.deepEqual(shown, placed);
  assert.ok(
    errors.includes(
      'Could not save: the editor stopped unexpectedly while saving. ' +
        'Recovered after the editor stopped unexpectedly — 2 annotation(s) restored.',
    ),
    errors.join(' | '),
  );
  await assert.rejects(readFile(out), { code: 'ENOENT' });
  await programAlive();
});

test('two stops in quick succession, the second while the new web process starts, lose nothing', async () => {
  await startWithBoxes();
  await plan({});
  const seen = pageScriptResults().length;
  const gone = await killWebProcesses();
  await killNextWhileStarting(gone);
  const { shown, notices } = await nextRecovery(seen);
  assert.deepEqual(shown, placed);
  assert.ok(notices.some((text) => RECOVERED.test(text)), notices.join(' | '));
  await programAlive();
});

// What the test build prints of the window's native notice (over a page gone for long).
function nativeNotices() {
  return app.driver.process.output.stdout.split('\n').filter((line) => line.startsWith('native notice'));
}

test('five stops in a row lose nothing, the page is loaded again each time, and a long outage is told natively', async () => {
  await startWithBoxes();
  await plan({});
  const seen = pageScriptResults().length;
  let gone = await killWebProcesses();
  for (let stop = 2; stop <= 5; stop++) gone = await killNextWhileStarting(gone);
  const { shown, notices } = await nextRecovery(seen);
  assert.deepEqual(shown, placed);
  assert.ok(notices.some((text) => RECOVERED.test(text)), notices.join(' | '));
  const stderr = app.driver.process.output.stderr;
  // The pause before each reload doubles with the stops in a row, up to 30 s.
  const pauses = [...stderr.matchAll(/its page is loaded again in (\d+) ms/g)].map((match) => Number(match[1]));
  const lastFive = pauses.slice(-5);
  assert.deepEqual(
    lastFive.slice(1),
    lastFive.slice(0, -1).map((pause) => Math.min(pause * 2, 30000)),
  );
  // Once the page will have been gone for 15 s (the 4th stop at the earliest:
  // 0.5 + 1 + 2 + 4 s of pauses and four starts), the window says so itself
  // over the frozen page, until a page has loaded.
  const said = await waitUntil(() => nativeNotices().includes('native notice hidden') && nativeNotices(), {
    message: 'the native notice to be shown and hidden',
  });
  const first = /^native notice: The editor keeps stopping \((\d+) times in a row\)\. Trying again in (\d+) s — your work is kept\.$/.exec(
    said[0],
  );
  assert.ok(first, said.join(' | '));
  const [, stops, seconds] = first.map(Number);
  assert.ok(stops >= 4, said[0]);
  assert.equal(seconds * 1000, lastFive[stops - 1], said[0]);
  assert.equal(said.at(-1), 'native notice hidden');
  await programAlive();
});

// WebKitGTK's fatal g_error ends the application process with SIGTRAP; the
// supervisor above it starts the program again with the work it was sent.
test('the program ended by a signal comes back in a new window with every box, and Save As writes them', async () => {
  await startWithBoxes();
  const out = join(files.dir, 'saved-after-a-restart.pdf');
  await rm(out, { force: true });
  await plan({ restarted: true, save: 'pdf', out });
  const seen = pageScriptResults().length;
  const supervisor = await app.supervisorPid();
  const first = await app.pid();
  process.kill(first, 'SIGTRAP');
  const second = await app.restartedPid(first);
  assert.equal((await waitForWindows(app.display, second)).length, 1, 'a new window');
  const { usable, saved, notices, shown } = await nextRecovery(seen);
  assert.deepEqual(usable, placed, 'every box was back when Save As became usable');
  assert.deepEqual(shown, placed);
  assert.equal(saved, 'Saved to saved-after-a-restart.pdf');
  assert.ok(notices.some((text) => RECOVERED.test(text)), notices.join(' | '));
  assert.match(await run('pdftotext', ['-f', '1', '-l', '1', out, '-']), new RegExp(TYPED));
  const images = (await run('pdfimages', ['-list', out])).trim().split('\n').slice(2);
  assert.equal(images.length, 1, 'the image is in the saved PDF');
  await run('qpdf', ['--check', out]);
  assert.equal(await app.supervisorPid(), supervisor);
  await programAlive({ restarts: 1 });
});

test('a save under way when the program is ended by a signal is reported as failed in the new window', async () => {
  await startWithBoxes();
  // Save As with no answer queued: the real chooser shows, and the save waits on it.
  const windowsBefore = await app.windows();
  await app.click('#save-btn');
  await waitUntil(async () => (await app.windows()).length > windowsBefore.length, {
    timeout: 60000,
    message: 'the file chooser of the save',
  });
  await plan({ restarted: true });
  const seen = pageScriptResults().length;
  const first = await app.pid();
  process.kill(first, 'SIGTRAP');
  await app.restartedPid(first);
  const { shown, errors } = await nextRecovery(seen);
  assert.deepEqual(shown, placed);
  assert.deepEqual(errors, [
    'Could not save: the editor stopped unexpectedly while saving. ' +
      'Recovered after the editor stopped unexpectedly — 2 annotation(s) restored.',
  ]);
  await programAlive({ restarts: 1 });
});

// The stop that used to take the program down: each new web process killed
// the moment it appears, before it may have told WebKit its process id.
test('web processes killed the moment they appear, again and again, cost no box', async (t) => {
  await startWithBoxes();
  await plan({ restarted: true });
  let gone = await killWebProcesses();
  const kills = 6;
  for (let kill = 2; kill <= kills; kill++) {
    const pid = await waitUntil(async () => (await webProcesses()).find((candidate) => !gone.includes(candidate)), {
      timeout: 120000,
      interval: 1,
      message: 'a new web process',
    });
    process.kill(pid, 'SIGKILL');
    gone = [...gone, pid];
  }
  const seen = pageScriptResults().length;
  const { shown, notices } = await nextRecovery(seen);
  t.diagnostic(`${kills} web processes killed, the program ended and was started again ${programRestarts()} time(s)`);
  assert.deepEqual(shown, placed);
  assert.ok(notices.some((text) => RECOVERED.test(text)), notices.join(' | '));
  // Each restart follows a kill: none comes of anything else.
  const restarts = programRestarts();
  assert.ok(restarts < kills, `${restarts} restarts`);
  await programAlive({ restarts });
});
