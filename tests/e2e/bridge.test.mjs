// The script bridge as the page sees it: bytes through the file commands, the
// error and refusal texts, calls pending together, the global script API and the
// built-in queries, in the real window of the test build.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdir, mkdtemp, readFile, readdir, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { fixtures } from './fixtures.mjs';
import { TEST_BINARY, WINDOW_TITLE, startApp } from './lib/app.mjs';
import { waitUntil } from './lib/processes.mjs';
import { ChooserNeverShown, answerFileChooser, focusWindow, waitForWindows, xdotool } from './lib/x11.mjs';
import { patternBytes } from './lib/pattern-bytes.mjs';
import { runPageScript } from './lib/program.mjs';

const SEVERAL_MB = 5 * 1024 * 1024 + 7;

function sha256(bytes) {
  return createHash('sha256').update(bytes).digest('hex');
}

// Runs in the page: write_file with `length` pattern bytes, passed as a plain list of
// numbers, a Uint8Array (as the interface does) or an ArrayBuffer.
async function writePattern(path, patternSource, length, form) {
  const bytes = new Function(`return ${patternSource}`)()(length);
  const contents = { list: () => Array.from(bytes), Uint8Array: () => bytes, ArrayBuffer: () => bytes.buffer }[form]();
  try {
    return { value: await window.__folvaneIpc.invoke('write_file', { path, contents }) };
  } catch (error) {
    return { error };
  }
}

// Runs in the page: read_file, described by the result's kind, length and SHA-256.
async function readDigest(path) {
  try {
    const value = await window.__folvaneIpc.invoke('read_file', { path });
    const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', value));
    return {
      isArrayBuffer: value instanceof ArrayBuffer,
      byteLength: value.byteLength,
      sha256: Array.from(digest, (byte) => byte.toString(16).padStart(2, '0')).join(''),
    };
  } catch (error) {
    return { error };
  }
}

// Runs in the page: from now on counts, in window.__e2eHandedFiles, the files
// that reach the page through a file input and are read there; `failReads`
// makes those reads fail, as when a file goes away after the program opened it.
function countHandedFiles(failReads) {
  const arrayBuffer = (window.__e2eArrayBuffer ??= Blob.prototype.arrayBuffer);
  window.__e2eHandedFiles = 0;
  Blob.prototype.arrayBuffer = function () {
    if (!(this instanceof File)) return arrayBuffer.call(this);
    window.__e2eHandedFiles++;
    return failReads ? Promise.reject(new DOMException('gone', 'NotFoundError')) : arrayBuffer.call(this);
  };
}

// The body of a page script that counts handed files, then returns `call(...args)`.
function countingScript(call, args, failReads = false) {
  const list = args.map((arg) => JSON.stringify(arg)).join(', ');
  return `(${countHandedFiles})(${failReads}); return (${call})(${list});`;
}

// Runs in the page: read_file, with the count of handed files.
async function readCountingHandedFiles(path) {
  const value = await window.__folvaneIpc.invoke('read_file', { path });
  return { byteLength: value.byteLength, first: new Uint8Array(value)[0] ?? null, handed: window.__e2eHandedFiles };
}

// Runs in the page: starts a call without waiting for it; its outcome lands in
// window.__e2eCalls[name].
function startCall(name, command, args) {
  window.__e2eCalls ??= {};
  window.__e2eCalls[name] = { state: 'pending' };
  window.__folvaneIpc.invoke(command, args).then(
    (value) => (window.__e2eCalls[name] = { state: 'resolved', value }),
    (error) => (window.__e2eCalls[name] = { state: 'rejected', error }),
  );
}

// Runs in the page: fires every call at once and returns every settlement,
// each tagged with its call's index.
async function callAllAtOnce(calls) {
  const settled = [];
  await Promise.all(
    calls.map(([command, args], index) =>
      window.__folvaneIpc.invoke(command, args).then(
        (value) => settled.push({ index, value: value instanceof ArrayBuffer ? value.byteLength : value }),
        (error) => settled.push({ index, error }),
      ),
    ),
  );
  return settled;
}

// Runs in the page, handed over as source: a call's outcome kept as a value,
// an ArrayBuffer answer as the SHA-256 of its bytes in hex.
function callOutcome(promise) {
  const digest = async (buffer) =>
    Array.from(new Uint8Array(await crypto.subtle.digest('SHA-256', buffer)), (byte) => byte.toString(16).padStart(2, '0')).join('');
  return promise.then(
    async (value) => ({ value: value instanceof ArrayBuffer ? await digest(value) : value }),
    (error) => ({ error }),
  );
}

// Runs in the page: a write of `length` pattern bytes (large enough to go in
// parts), then at once a read of the file, a small write to it and another
// read, made while the write still sends its parts. Each call's outcome, a read's as
// the SHA-256 of its bytes: what each read holds tells in which order the
// native side ran the calls.
async function largeWriteThenMoreCalls(path, patternSource, outcomeSource, length) {
  const bytes = new Function(`return ${patternSource}`)()(length);
  const outcome = new Function(`return ${outcomeSource}`)();
  const calls = [outcome(window.__folvaneIpc.invoke('write_file', { path, contents: bytes }))];
  calls.push(outcome(window.__folvaneIpc.invoke('read_file', { path })));
  calls.push(outcome(window.__folvaneIpc.invoke('write_file', { path, contents: new Uint8Array([1, 2, 3]) })));
  calls.push(outcome(window.__folvaneIpc.invoke('read_file', { path })));
  return Promise.all(calls);
}

// Runs in the page: two writes of `length` bytes to `path` (large enough to go
// in parts), the pattern and then its bytes reversed, made at once with a read
// between them; each outcome, the read's as the SHA-256 of its bytes.
async function twoLargeWrites(path, patternSource, outcomeSource, length) {
  const first = new Function(`return ${patternSource}`)()(length);
  const second = first.slice().reverse();
  const outcome = new Function(`return ${outcomeSource}`)();
  return Promise.all([
    outcome(window.__folvaneIpc.invoke('write_file', { path, contents: first })),
    outcome(window.__folvaneIpc.invoke('read_file', { path })),
    outcome(window.__folvaneIpc.invoke('write_file', { path, contents: second })),
  ]);
}

// Runs in the page: the outcome of an expression that yields a promise.
async function outcomeOf(source) {
  try {
    return { value: await new Function(`return ${source}`)() };
  } catch (error) {
    return { error: typeof error === 'string' ? error : `${error.name}: ${error.message}` };
  }
}

describe('the script bridge in the real window', () => {
  let app;
  let dir;

  before(async () => {
    dir = await mkdtemp(join(tmpdir(), 'folvane-bridge-'));
    app = await startApp();
  });
  after(async () => {
    await app?.close();
    await rm(dir, { recursive: true, force: true });
  });

  describe('bytes through write_file and read_file', () => {
    // One path for all cases, largest first: each write must replace the whole
    // previous file, not leave its tail behind.
    const cases = [
      { name: 'several MB of pseudo-random bytes', length: SEVERAL_MB, forms: ['list', 'Uint8Array'] },
      { name: 'every byte value', length: 512, forms: ['list', 'Uint8Array', 'ArrayBuffer'] },
      { name: 'an empty file', length: 0, forms: ['list'] },
    ];

    test('what the page writes is on disk byte for byte, and reads back the same', async (t) => {
      const path = join(dir, 'round-trip.bin');
      for (const { name, length, forms } of cases) {
        const expected = patternBytes(length);
        for (const form of forms) {
          await t.test(`${name}, contents as ${form}`, async () => {
            const written = await app.eval(writePattern, path, String(patternBytes), length, form);
            assert.deepEqual(written, { value: null });
            assert.ok(Buffer.from(expected).equals(await readFile(path)), 'the file holds exactly the bytes sent');

            const read = await app.eval(readDigest, path);
            assert.deepEqual(read, { isArrayBuffer: true, byteLength: length, sha256: sha256(expected) });
          });
        }
      }
    });

    test('a file written outside the program reads as those exact bytes', async () => {
      const path = join(dir, 'from-outside.bin');
      const bytes = patternBytes(512).reverse();
      await writeFile(path, bytes);
      assert.deepEqual(await app.invoke('read_file', { path }), { base64: Buffer.from(bytes).toString('base64') });
    });

    test('a WebDriver session answers file choosers itself, so the bytes come in the body instead', async () => {
      const path = join(dir, 'not-handed.bin');
      await writeFile(path, Buffer.from([7, 8, 9]));
      await app.eval(countHandedFiles, false);
      assert.deepEqual(await app.eval(readCountingHandedFiles, path), { byteLength: 3, first: 7, handed: 0 });
    });
  });

  describe('failures reach the page as the command\u2019s text', () => {
    const ORIGINAL = 'the previous contents\n';
    let existing;
    let fresh;

    before(async () => {
      existing = join(dir, 'existing.txt');
      fresh = join(dir, 'fresh.bin');
      await mkdir(join(dir, 'a-folder'));
    });

    // `path` is 'existing' (a file holding ORIGINAL), 'fresh' (nothing there) or literal.
    const cases = [
      { command: 'read_file', path: 'missing.pdf', error: 'No such file or directory (os error 2)' },
      { command: 'read_file', path: 'a-folder', error: 'Is a directory (os error 21)' },
      { command: 'read_file', path: 'bad\u0000name', error: 'file name contained an unexpected NUL byte' },
      { command: 'write_file', path: 'no-such-folder/a.pdf', contents: [1], error: 'No such file or directory (os error 2)' },
      { command: 'write_file', path: 'bad\u0000name', contents: [1], error: 'file name contained an unexpected NUL byte' },
      { command: 'write_file', path: 'a-folder', contents: [1], error: 'Is a directory (os error 21)' },
      {
        command: 'read_file',
        args: {},
        error: 'invalid args `path` for command `read_file`: command read_file missing required key path',
      },
      {
        command: 'read_file',
        args: { path: 5 },
        error: 'invalid args `path` for command `read_file`: invalid type: integer `5`, expected a string',
      },
      ...['existing', 'fresh'].flatMap((path) =>
        [
          [[1, 2, 256], 'invalid value: integer `256`, expected u8'],
          [[-1], 'invalid value: integer `-1`, expected u8'],
          [[1.5], 'invalid type: floating point `1.5`, expected u8'],
          ['bytes', 'invalid type: string "bytes", expected a sequence'],
          [undefined, 'command write_file missing required key contents'],
        ].map(([contents, reason]) => ({
          command: 'write_file',
          path,
          contents,
          error: `invalid args \`contents\` for command \`write_file\`: ${reason}`,
        })),
      ),
    ];

    test('each failure rejects with its exact text and leaves the files as they were', async (t) => {
      for (const { command, path, contents, args, error } of cases) {
        const label = `${command} ${JSON.stringify(args ?? { path, contents })}`;
        await t.test(label, async () => {
          await writeFile(existing, ORIGINAL);
          await rm(fresh, { force: true });
          const target = { existing, fresh }[path] ?? join(dir, path ?? '');
          const callArgs = args ?? (contents === undefined ? { path: target } : { path: target, contents });

          const entries = await readdir(dir);
          assert.deepEqual(await app.invoke(command, callArgs), { error });
          assert.equal(await readFile(existing, 'utf8'), ORIGINAL);
          assert.deepEqual(await readdir(dir), entries, 'no file, folder or temporary file was left');
        });
      }
    });

    test('a byte array sent as the body gets the same argument checks and texts, and touches no file', async () => {
      const entries = await readdir(dir);
      const contents = 'new Uint8Array([1, 2])';
      const cases = [
        ['{ path: 5, contents: CONTENTS }', 'invalid type: integer `5`, expected a string', 'path'],
        ['{ contents: CONTENTS }', 'command write_file missing required key path', 'path'],
        ['{ path: CONTENTS, contents: CONTENTS }', 'invalid type: sequence, expected a string', 'path'],
      ];
      for (const [args, reason, key] of cases) {
        const outcome = await app.eval(outcomeOf, `window.__folvaneIpc.invoke("write_file", ${args.replaceAll('CONTENTS', contents)})`);
        assert.deepEqual(outcome, { error: `invalid args \`${key}\` for command \`write_file\`: ${reason}` }, args);
      }
      assert.deepEqual(await readdir(dir), entries);
    });

    // The page's request made by hand, as the bridge makes it but with the
    // size it declares not that of the body the engine hands on.
    test('a byte array whose body is not the size its call says is refused and touches no file', async () => {
      await writeFile(existing, ORIGINAL);
      const entries = await readdir(dir);
      const cases = [
        ['one byte fewer than said', '&size=4', "the call's bytes did not arrive whole"],
        ['no size', '', "the call's bytes have no size"],
      ];
      for (const [name, size, error] of cases) {
        const query = `bytes=contents&args=${encodeURIComponent(JSON.stringify({ path: existing, contents: [] }))}${size}`;
        const source = `fetch('folvane://localhost/__ipc/write_file?${query}', {
          method: 'POST', headers: { 'Folvane-Call': '1' }, body: new Uint8Array([1, 2, 3]),
        }).then(async (response) => ({ status: response.status, text: JSON.parse(await response.text()) }))`;
        assert.deepEqual(await app.eval(outcomeOf, source), { value: { status: 400, text: error } }, name);
        assert.equal(await readFile(existing, 'utf8'), ORIGINAL, name);
      }
      assert.deepEqual(await readdir(dir), entries);
    });

    test('a byte array large enough to go in parts is refused with the same texts, and touches no file', async () => {
      const entries = await readdir(dir);
      const large = 'new Uint8Array(9 * 1024 * 1024)';
      const cases = [
        [`{ path: 5, contents: ${large} }`, 'invalid args `path` for command `write_file`: invalid type: integer `5`, expected a string'],
        [`{ path: ${JSON.stringify(join(dir, 'no-such-folder/a.bin'))}, contents: ${large} }`, 'No such file or directory (os error 2)'],
        [`{ path: ${JSON.stringify(join(dir, 'a-folder'))}, contents: ${large} }`, 'Is a directory (os error 21)'],
      ];
      for (const [args, error] of cases) {
        assert.deepEqual(await app.eval(outcomeOf, `window.__folvaneIpc.invoke("write_file", ${args})`), { error }, args);
      }
      assert.deepEqual(await readdir(dir), entries);
      assert.deepEqual(await readdir(join(dir, 'a-folder')), []);
    });

    test('a byte array is written to a path holding characters an address escapes', async () => {
      const path = join(dir, 'a&b=c %25+#d?é€.bin');
      assert.deepEqual(await app.eval(writePattern, path, String(patternBytes), 300, 'Uint8Array'), { value: null });
      assert.ok(Buffer.from(patternBytes(300)).equals(await readFile(path)));
      await rm(path);
    });

    test('raw bytes in place of an argument object are refused before any file is opened', async () => {
      const outcome = await app.eval(outcomeOf, 'window.__folvaneIpc.invoke("read_file", new Uint8Array([47, 101]))');
      assert.deepEqual(outcome, {
        error:
          'invalid args `path` for command `read_file`: ' +
          'command read_file expected a value for key path but the IPC call used a bytes payload',
      });
    });
  });

  describe('refusals', () => {
    // Names that differ from a command only in letter case or a trailing space
    // are not that command; plug-in commands outside the grant are refused.
    const cases = [
      ['Read_File', 'not found'],
      ['read_file ', 'not found'],
      ['plugin:dialog|nothing', 'not allowed by ACL'],
      ['plugin:window|set_title', 'not allowed by ACL'],
      ['plugin:opener|open_path', 'not allowed by ACL'],
      ['plugin:webview|print', 'not allowed by ACL'],
    ];

    test('names that nothing handles, and commands the rules do not grant, reject with the exact text', async (t) => {
      for (const [command, reason] of cases) {
        await t.test(command, async () => {
          const args = { path: '/etc/hostname', value: 'Other' };
          assert.deepEqual(await app.invoke(command, args), { error: `Command ${command} ${reason}` });
        });
      }
      assert.deepEqual(await app.invoke('plugin:window|title', {}), { value: WINDOW_TITLE }, 'the title did not change');
    });

    test('window.print() is refused and opens no print dialog', async () => {
      const windows = await app.windows();
      assert.deepEqual(await app.eval(outcomeOf, 'window.print()'), {
        error: 'Command plugin:webview|print not allowed by ACL',
      });
      assert.deepEqual(await app.windows(), windows);
    });
  });

  describe('several calls at once', () => {
    test('calls fired together each settle exactly once, with their own result', async () => {
      const ok = join(dir, 'together.bin');
      await writeFile(ok, patternBytes(300));
      const written = join(dir, 'together-written.bin');
      const settled = await app.eval(callAllAtOnce, [
        ['read_file', { path: ok }],
        ['read_file', { path: join(dir, 'absent') }],
        ['write_file', { path: written, contents: [7, 8, 9] }],
        ['plugin:app|version', {}],
        ['read_file', { path: dir }],
        ['Write_file', {}],
        ['read_file', { path: ok }],
      ]);
      assert.deepEqual(
        settled.sort((a, b) => a.index - b.index),
        [
          { index: 0, value: 300 },
          { index: 1, error: 'No such file or directory (os error 2)' },
          { index: 2, value: null },
          { index: 3, value: '0.1.2' },
          { index: 4, error: 'Is a directory (os error 21)' },
          { index: 5, error: 'Command Write_file not found' },
          { index: 6, value: 300 },
        ],
      );
      assert.deepEqual([...(await readFile(written))], [7, 8, 9]);
    });

    test('a large write goes ahead of the calls made while it still sends its parts', async () => {
      const path = join(dir, 'large-then-more.bin');
      const length = 3 * 4 * 1024 * 1024 + 11;
      const outcomes = await app.eval(largeWriteThenMoreCalls, path, String(patternBytes), String(callOutcome), length);
      assert.deepEqual(outcomes, [
        { value: null },
        { value: sha256(patternBytes(length)) },
        { value: null },
        { value: sha256(Buffer.from([1, 2, 3])) },
      ]);
      await rm(path);
    });

    test('two large writes to one file made at once land in order, leaving nothing beside it', async () => {
      const folder = join(dir, 'two-large-writes');
      await mkdir(folder);
      const path = join(folder, 'twice.bin');
      const length = 2 * 4 * 1024 * 1024 + 5;
      const outcomes = await app.eval(twoLargeWrites, path, String(patternBytes), String(callOutcome), length);
      const first = Buffer.from(patternBytes(length));
      const second = Buffer.from(first).reverse();
      assert.deepEqual(outcomes, [{ value: null }, { value: sha256(first) }, { value: null }]);
      assert.ok(second.equals(await readFile(path)));
      assert.deepEqual(await readdir(folder), ['twice.bin']);
      await rm(folder, { recursive: true });
    });

    test('an open dialog keeps its call pending while file calls settle; Escape resolves it with null', async () => {
      const before = await app.windows();
      await app.eval(startCall, 'dialog', 'plugin:dialog|open', { options: { multiple: false } });
      const dialog = await waitUntil(async () => (await app.windows()).find((id) => !before.includes(id)), {
        timeout: 20000,
        message: 'the real file chooser',
      });

      const path = join(dir, 'while-dialog.bin');
      assert.deepEqual(await app.invoke('write_file', { path, contents: [0, 255] }), { value: null });
      assert.deepEqual(await app.invoke('read_file', { path }), { base64: Buffer.from([0, 255]).toString('base64') });
      assert.deepEqual(await app.eval(() => window.__e2eCalls.dialog), { state: 'pending' });

      // A chooser that has only just appeared may miss the first key press.
      const outcome = await waitUntil(
        async () => {
          const call = await app.eval(() => window.__e2eCalls.dialog);
          if (call.state !== 'pending') return call;
          await focusWindow(app.display, dialog);
          await xdotool(app.display, 'key', 'Escape');
          return null;
        },
        { timeout: 20000, interval: 1000, message: 'Escape to cancel the chooser' },
      );
      assert.deepEqual(outcome, { state: 'resolved', value: null });
      await waitUntil(async () => (await app.windows()).length === before.length, { message: 'the chooser to close' });
      assert.deepEqual((await app.dialogLog()).at(-1), { command: 'plugin:dialog|open', options: { multiple: false } });
    });
  });

  describe('the global script API', () => {
    test('window.folvane.dialog passes its options to the dialog commands and resolves with the answer', async () => {
      await app.queueDialogAnswers(['/tmp/chosen.pdf', null]);
      const options = { multiple: false, filters: [{ name: 'PDF', extensions: ['pdf'] }] };
      assert.deepEqual(await app.eval(outcomeOf, `window.folvane.dialog.open(${JSON.stringify(options)})`), {
        value: '/tmp/chosen.pdf',
      });
      assert.deepEqual(await app.eval(outcomeOf, 'window.folvane.dialog.save({ defaultPath: "/tmp/out.pdf" })'), {
        value: null,
      });
      assert.deepEqual((await app.dialogLog()).slice(-2), [
        { command: 'plugin:dialog|open', options },
        { command: 'plugin:dialog|save', options: { defaultPath: '/tmp/out.pdf' } },
      ]);
    });

    test('window.folvane.opener refuses addresses outside its scope', async (t) => {
      for (const url of ['file:///etc/passwd', 'javascript:alert(1)', 'ftp://example.com/']) {
        await t.test(url, async () => {
          const { error } = await app.eval(outcomeOf, `window.folvane.opener.openUrl(${JSON.stringify(url)})`);
          assert.ok(error.startsWith('Not allowed to open url'), error);
        });
      }
    });

    test('window.folvane.invoke is the same bridge', async () => {
      assert.deepEqual(await app.eval(outcomeOf, 'window.folvane.invoke("plugin:app|version")'), { value: '0.1.2' });
      assert.deepEqual(await app.eval(outcomeOf, 'window.folvane.invoke("read_file", {})'), {
        error: 'invalid args `path` for command `read_file`: command read_file missing required key path',
      });
    });
  });

  test('the built-in queries answer for the calling window', async (t) => {
    const cases = [
      ['plugin:app|version', '0.1.2'],
      ['plugin:app|name', 'Folvane'],
      ['plugin:window|title', WINDOW_TITLE],
      ['plugin:window|inner_size', { width: 1200, height: 850 }],
      ['plugin:window|is_maximized', false],
    ];
    for (const [command, value] of cases) {
      await t.test(command, async () => {
        assert.deepEqual(await app.invoke(command, {}), { value });
      });
    }
  });
});

// Runs in the page: reads each path at once, all pending together, and
// describes each outcome.
async function readAllDescribed(paths) {
  const describe = async (path) => {
    try {
      const value = await window.__folvaneIpc.invoke('read_file', { path });
      const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', value));
      return { byteLength: value.byteLength, sha256: Array.from(digest, (b) => b.toString(16).padStart(2, '0')).join('') };
    } catch (error) {
      return { error };
    }
  };
  return { outcomes: await Promise.all(paths.map(describe)), handed: window.__e2eHandedFiles };
}

describe('read_file without a WebDriver session', () => {
  let dir;
  let files;

  before(async () => {
    dir = await mkdtemp(join(tmpdir(), 'folvane-handed-'));
    files = [
      { path: join(dir, 'several-mb.bin'), bytes: patternBytes(SEVERAL_MB) },
      { path: join(dir, 'every-byte.bin'), bytes: patternBytes(512) },
      { path: join(dir, 'empty.bin'), bytes: new Uint8Array(0) },
    ];
    for (const { path, bytes } of files) await writeFile(path, bytes);
  });
  after(() => rm(dir, { recursive: true, force: true }));

  const expected = () => [
    ...files.map(({ bytes }) => ({ byteLength: bytes.length, sha256: sha256(bytes) })),
    { error: 'No such file or directory (os error 2)' },
  ];
  const paths = () => [...files.map(({ path }) => path), join(dir, 'missing.pdf')];

  test('files with bytes reach the page through the engine’s file input, several pending at once', async () => {
    const result = await runPageScript(TEST_BINARY, countingScript(readAllDescribed, [paths()]));
    assert.deepEqual(result, { outcomes: expected(), handed: 2 }, 'the empty file comes in the body');
  });

  test('when the engine cannot read a handed file, the page gets the bytes in the body', async () => {
    const result = await runPageScript(TEST_BINARY, countingScript(readAllDescribed, [paths()], true));
    assert.deepEqual(result, { outcomes: expected(), handed: 2 });
  });

  // Runs in the page: read_file and, at once (not awaited), write_file of the
  // same file; what the read holds and the order in which the two settled.
  async function readThenWrite(path) {
    const settled = [];
    const read = window.__folvaneIpc.invoke('read_file', { path }).then((value) => {
      settled.push('read');
      return new TextDecoder().decode(value);
    });
    const write = window.__folvaneIpc
      .invoke('write_file', { path, contents: new TextEncoder().encode('NEW') })
      .then((value) => {
        settled.push('write');
        return value;
      });
    const [text, written] = await Promise.all([read, write]);
    return { text, written, settled, handed: window.__e2eHandedFiles };
  }

  test('a read followed at once by a write of the same file holds the old bytes and settles first', async () => {
    const path = join(dir, 'read-then-write.txt');
    await writeFile(path, 'OLD contents');
    const result = await runPageScript(TEST_BINARY, countingScript(readThenWrite, [path]));
    assert.deepEqual(result, { text: 'OLD contents', written: null, settled: ['read', 'write'], handed: 1 });
    assert.equal(await readFile(path, 'utf8'), 'NEW');
  });

  // Runs in the page: opens the image input's chooser, then reads a file while
  // that chooser is still open.
  async function readWhileImageChooserOpen(path) {
    const images = document.getElementById('image-file-input');
    images.click();
    const value = await window.__folvaneIpc.invoke('read_file', { path });
    return { byteLength: value.byteLength, imageFiles: images.files.length };
  }

  test('the page\u2019s own file input keeps its chooser, and a read meanwhile still settles', async () => {
    const [{ path, bytes }] = files;
    const result = await runPageScript(TEST_BINARY, `return (${readWhileImageChooserOpen})(${JSON.stringify(path)});`, {
      alongside: async (program) => waitForWindows(program.display, await program.pid(), { count: 2 }),
    });
    assert.deepEqual(result, { byteLength: bytes.length, imageFiles: 0 });
  });

  // Runs in the page: Open…, answered with `path` from the script when it is
  // given, else by whoever answers the real chooser; the outcome once the
  // loaded notice shows (or after 60 s).
  async function openThroughInterface(path) {
    if (path) await window.__folvaneIpc.invoke('test_queue_dialog_answers', { answers: [path] });
    document.getElementById('open-btn').click();
    const status = document.getElementById('status');
    const deadline = performance.now() + 60000;
    while (!status.textContent.startsWith('PDF loaded') && performance.now() < deadline) {
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    // Only the pages near the view are laid out: the last page's number, once
    // the view is at the end and that page is laid out, is the page count.
    const viewport = document.getElementById('viewport');
    const column = document.getElementById('pages');
    viewport.scrollTop = viewport.scrollHeight;
    const columnBottom = () => column.offsetTop + column.offsetHeight;
    const lastLaidOut = () => [...column.children].find((page) => page.offsetTop + page.offsetHeight >= columnBottom() - 1);
    while (!lastLaidOut() && performance.now() < deadline) {
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    const pages = Number(lastLaidOut()?.dataset.pageNumber ?? 0);
    return { notice: status.textContent, pages, handed: window.__e2eHandedFiles };
  }

  test('a PDF opened through the interface arrives this way and is shown, chosen in the real GTK chooser too', async (t) => {
    const { multiPage } = await fixtures();
    const shown = {
      notice: 'PDF loaded \u2014 add text or images, then Save As.',
      pages: multiPage.pages.length,
      handed: 1,
    };
    await t.test('answer scripted', async () => {
      const script = countingScript(openThroughInterface, [multiPage.path]);
      assert.deepEqual(await runPageScript(TEST_BINARY, script), shown);
    });
    await t.test('answered in the real chooser', async (t) => {
      const script = countingScript(openThroughInterface, [null]);
      const alongside = async (program) => {
        const { display, child } = program;
        const pid = await program.pid();
        const [main] = await waitForWindows(display, pid);
        try {
          await answerFileChooser(display, pid, [main], multiPage.path, { timeout: 30000 });
        } catch (error) {
          error.message += `\n--- program output ---\n${child.output.stdout}\n${program.stderr}`;
          throw error;
        }
      };
      // In two of six CI runs the GTK chooser never appeared for a program
      // started this way, with nothing in its output to say why; dozens of
      // runs elsewhere, some under full load, never showed it. A chooser that
      // never shows says nothing about the road under test, so that case gets
      // one more program, and its report is kept.
      for (let attempt = 1; ; attempt += 1) {
        try {
          assert.deepEqual(await runPageScript(TEST_BINARY, script, { alongside }), shown);
          return;
        } catch (error) {
          if (!(error instanceof ChooserNeverShown) || attempt === 2) throw error;
          t.diagnostic(`no chooser in the first program: ${error.message}`);
        }
      }
    });
  });
});
