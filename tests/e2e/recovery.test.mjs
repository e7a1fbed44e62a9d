// The web process dying (kill -9) with boxes on screen: the program reloads the
// interface, which reopens the document with every box as of the last change;
// a second death right after leaves the empty editor with an error notice.
import assert from 'node:assert/strict';
import { readFile, rm } from 'node:fs/promises';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { fixtures } from './fixtures.mjs';
import { startApp } from './lib/app.mjs';
import { descendantPids, run, waitUntil } from './lib/processes.mjs';

const TYPED = 'Kept';
const RECOVERED = /^Recovered after the editor stopped unexpectedly — 2 annotation\(s\) restored\.$/;
const GAVE_UP = 'The editor stopped again right after recovering, so the document was not reopened.';

// Once the WebDriver session is gone with the web process, this script run by
// the program after each load of the page looks at the reloaded page: after
// the first reload it saves the recovered boxes, after the second it reports
// what the editor shows.
function afterReloads(out) {
  return `
    if (load === 1) return null;
    const status = document.getElementById('status');
    const notice = (test) =>
      new Promise((resolve) => {
        const observer = new MutationObserver(() => look());
        const look = () => {
          if (!test(status)) return;
          observer.disconnect();
          resolve({ text: status.textContent, className: status.className });
        };
        observer.observe(status, { attributes: true, childList: true, subtree: true, characterData: true });
        look();
      });
    const shown = await notice((el) => el.classList.contains('show'));
    if (load === 2) {
      const restored = (${boxes})();
      await window.__folvaneIpc.invoke('test_queue_dialog_answers', { answers: [${JSON.stringify(out)}] });
      document.getElementById('save-btn').click();
      const saved = await notice((el) => el.textContent.startsWith('Saved to') || el.classList.contains('error'));
      return { load, shown, restored, saved };
    }
    return {
      load,
      shown,
      pages: document.querySelectorAll('#pages > .page').length,
      emptyState: getComputedStyle(document.getElementById('empty-state')).display,
      saveDisabled: document.getElementById('save-btn').disabled,
    };`;
}

let app;
let files;
let out;
before(async () => {
  files = await fixtures();
  out = join(files.dir, 'recovered-completed.pdf');
  app = await startApp({ args: ['--automation', '--page-script', afterReloads(out)] });
});
after(() => app?.close());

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

// The web processes below the program, by their name in /proc.
async function webProcesses() {
  const found = [];
  for (const pid of await descendantPids(await app.pid())) {
    const status = await readFile(`/proc/${pid}/status`, 'utf8').catch(() => '');
    if (/^Name:\s+WebKitWebProces/m.test(status)) found.push(pid);
  }
  return found;
}

// The result the page script printed after load `load`.
function pageScriptResult(load) {
  return waitUntil(
    () =>
      app.driver.process.output.stdout
        .split('\n')
        .filter((line) => line.startsWith('page-script result: '))
        .map((line) => JSON.parse(line.slice('page-script result: '.length)))
        .find((result) => result?.load === load),
    { timeout: 60000, interval: 200, message: `the page after load ${load}` },
  );
}

async function killWebProcess() {
  const pids = await webProcesses();
  assert.ok(pids.length > 0, 'a web process runs below the program');
  for (const pid of pids) process.kill(pid, 'SIGKILL');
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

test('boxes come back after the web process is killed, and a second death at once leaves the editor empty', async () => {
  const out = join(files.dir, 'recovered-completed.pdf');
  await rm(out, { force: true });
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
  await input.drag(centre, [{ x: centre.x + 40, y: centre.y + 20 }, { x: centre.x + 80, y: centre.y + 40 }]);
  const placed = await app.eval(boxes);
  assert.deepEqual(placed.map(({ kind, text }) => [kind, text]), [['text', TYPED], ['image', null]]);
  assert.ok(placed[1].left > 40, 'the image was moved');
  await snapshotInStep(2);

  await killWebProcess();
  const { shown: recovered, restored, saved } = await pageScriptResult(2);
  assert.match(recovered.text, RECOVERED);
  assert.equal(recovered.className, 'status show info');
  assert.deepEqual(restored, placed);
  assert.equal(saved.text, 'Saved to recovered-completed.pdf');
  assert.match(await run('pdftotext', ['-f', '1', '-l', '1', out, '-']), new RegExp(TYPED));
  const images = (await run('pdfimages', ['-list', out])).trim().split('\n').slice(2);
  assert.equal(images.length, 1, 'the image is in the saved PDF');
  await run('qpdf', ['--check', out]);

  await killWebProcess();
  const { shown: gaveUp, ...editor } = await pageScriptResult(3);
  assert.equal(gaveUp.text, GAVE_UP);
  assert.equal(gaveUp.className, 'status show error');
  assert.deepEqual(editor, { load: 3, pages: 0, emptyState: 'flex', saveDisabled: true });
});
