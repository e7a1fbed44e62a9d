// The scripts the shell runs in every page (ui/page-scripts/), each run over a
// fake window and fetch, with the wire's values read from the host's header so
// that both sides are held to the same names.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import bridgeSource from '../page-scripts/bridge.js?raw';
import globalApiSource from '../page-scripts/global-api.js?raw';
import dropsSource from '../page-scripts/drops.js?raw';
import printSource from '../page-scripts/print.js?raw';
import { commands } from './fixtures/commands.js';

const hostCore = join(dirname(fileURLToPath(import.meta.url)), '../../host/core');
const header = (path) => readFileSync(join(hostCore, path), 'utf8');
const wireHeader = header('shell/wire.hpp');
const configHeader = header('shell/app_config.hpp');

function constant(header, name) {
  const match = new RegExp(`\\b${name} = "([^"]*)"`).exec(header);
  if (!match) throw new Error(`no ${name} in the header`);
  return match[1];
}

// The values the host passes to every page script.
const wire = {
  endpoint: constant(configHeader, 'local_origin') + constant(wireHeader, 'ipc_path_prefix'),
  callHeader: constant(wireHeader, 'call_header'),
  rawQuery: constant(wireHeader, 'raw_payload_query'),
  bytesQuery: constant(wireHeader, 'body_argument_query_key'),
  argsQuery: constant(wireHeader, 'arguments_query_key'),
  partQuery: constant(wireHeader, 'part_query_key'),
  sizeQuery: constant(wireHeader, 'size_query_key'),
  handoffQuery: constant(wireHeader, 'handoff_query_key'),
  handoffType: constant(wireHeader, 'handoff_content_type'),
  pageObject: constant(wireHeader, 'page_object'),
  receiveFile: constant(wireHeader, 'receive_file_function'),
  fileReceived: constant(wireHeader, 'file_received_function'),
  commands,
};

// Runs a page-script file, as the host composes it, over `window` and `fetch`.
function runPageScript(source, window, fetch = () => Promise.reject(new Error('no fetch'))) {
  new Function('window', 'fetch', `(${source.trim().replace(/;$/, '')})(${JSON.stringify(wire)});`)(window, fetch);
}

function response(status, type, body) {
  return new Response(body, { status, headers: { 'Content-Type': type } });
}

describe('bridge.js', () => {
  let window;
  let requests;
  let answers;

  const text = (body) => (typeof body === 'string' ? body : new TextDecoder().decode(body));

  beforeEach(() => {
    window = {};
    requests = [];
    answers = [];
    // As the engine does, a request takes its body's bytes when it is made.
    runPageScript(bridgeSource, window, async (url, init) => {
      const body = init.body instanceof Uint8Array ? init.body.slice() : init.body;
      requests.push({ url, headers: init.headers, body, method: init.method });
      return answers.shift()();
    });
  });

  const ipc = () => window[wire.pageObject];

  test('a call is a POST of its JSON arguments to the command under the endpoint, with the call header', async () => {
    answers.push(() => response(200, 'application/json', '"ok"'));
    await expect(ipc().invoke('plugin:dialog|open', { options: { multiple: true } })).resolves.toBe('ok');
    expect(requests).toEqual([
      {
        url: 'folvane://localhost/__ipc/plugin%3Adialog%7Copen',
        method: 'POST',
        headers: { 'Folvane-Call': '1' },
        body: new TextEncoder().encode('{"options":{"multiple":true}}'),
      },
    ]);
  });

  test.each([
    ['a Uint8Array', { path: 'p', contents: new Uint8Array([0, 9, 10, 255]) }, 'contents', '{"path":"p","contents":[]}', [0, 9, 10, 255]],
    ['an ArrayBuffer', { contents: new Uint8Array([1, 2]).buffer }, 'contents', '{"contents":[]}', [1, 2]],
    ['a view on part of a buffer', { b: new Uint8Array([7, 8, 9, 10]).subarray(1, 3) }, 'b', '{"b":[]}', [8, 9]],
    ['an empty array', { a: new Uint8Array(0), z: 'x' }, 'a', '{"a":[],"z":"x"}', []],
    ['a Map and text that needs escaping beside it', { m: new Map([['k', 1]]), 'k&=': 'a/b?c#d%e+f \u00e9', c: new Uint8Array([3]) }, 'c', '{"m":{"k":1},"k&=":"a/b?c#d%e+f \u00e9","c":[]}', [3]],
  ])('one byte array among the arguments is the body, its size and the rest go in the address: %s', async (_, args, key, json, bytes) => {
    answers.push(() => response(200, 'application/json', 'null'));
    await ipc().invoke('write_file', args);
    const url = new URL(requests[0].url);
    expect(requests[0].url.split('?')[0]).toBe('folvane://localhost/__ipc/write_file');
    expect([...url.searchParams.keys()]).toEqual([wire.bytesQuery, wire.argsQuery, wire.sizeQuery]);
    expect(url.searchParams.get(wire.bytesQuery)).toBe(key);
    expect(url.searchParams.get(wire.argsQuery)).toBe(json);
    expect(url.searchParams.get(wire.sizeQuery)).toBe(String(bytes.length));
    expect(requests[0].body).toBeInstanceOf(Uint8Array);
    expect([...requests[0].body]).toEqual(bytes);
  });

  describe('a byte argument over 4 MiB', () => {
    const MiB = 1024 * 1024;
    const large = Uint8Array.from({ length: 9 * MiB + 5 }, (_, i) => i % 251);
    const query = (request) => new URL(request.url.replace('folvane:', 'http:')).searchParams;

    test('goes ahead of its call in parts under one token, the last part with the call, and a later call after it', async () => {
      for (let i = 0; i < 4; i++) answers.push(() => response(200, 'application/json', 'null'));
      const write = ipc().invoke('write_file', { path: 'p', contents: large });
      const next = ipc().invoke('read_file', { path: 'q' });
      await Promise.all([write, next]);
      expect(requests.map((request) => request.url.split('?')[0].split('/').at(-1))).toEqual(['write_file', 'write_file', 'write_file', 'read_file']);
      const [first, second, call] = requests.map(query);
      const token = first.get(wire.partQuery);
      expect(token).toMatch(/^[0-9a-f]{8,}$/);
      expect([...first.entries()]).toEqual([
        [wire.partQuery, token],
        [wire.sizeQuery, String(large.length)],
        [wire.argsQuery, '{"path":"p","contents":[]}'],
      ]);
      expect([...second.entries()]).toEqual([...first.entries()]);
      expect([...call.entries()]).toEqual([
        [wire.bytesQuery, 'contents'],
        [wire.argsQuery, '{"path":"p","contents":[]}'],
        [wire.partQuery, token],
        [wire.sizeQuery, String(large.length)],
      ]);
      expect(requests.slice(0, 3).map((request) => request.body.length)).toEqual([4 * MiB, 4 * MiB, MiB + 5]);
      const joined = new Uint8Array(large.length);
      requests.slice(0, 3).reduce((at, request) => (joined.set(request.body, at), at + request.body.length), 0);
      expect(Buffer.from(joined).equals(Buffer.from(large))).toBe(true);
    });

    test('keeps at most two of its requests unanswered, and calls made meanwhile wait for its call', async () => {
      const unanswered = [];
      let mostUnanswered = 0;
      const sent = [];
      window = {};
      runPageScript(bridgeSource, window, (url, init) => {
        sent.push({ url, length: init.body.length });
        return new Promise((resolve) => {
          unanswered.push({ url, answer: () => resolve(response(200, 'application/json', 'null')) });
          const ofTheUpload = unanswered.filter((request) => request.url.includes('write_file'));
          mostUnanswered = Math.max(mostUnanswered, ofTheUpload.length);
        });
      });
      const contents = new Uint8Array(6 * 4 * MiB + 1);
      const write = ipc().invoke('write_file', { path: 'p', contents });
      const next = ipc().invoke('x');
      let settled = 0;
      write.then(() => settled++);
      next.then(() => settled++);
      while (settled < 2) {
        await new Promise((resolve) => setTimeout(resolve));
        unanswered.shift()?.answer();
      }
      expect(mostUnanswered).toBe(2);
      expect(sent.map(({ url }) => new URL(url.replace('folvane:', 'http:')).searchParams.has(wire.bytesQuery))).toEqual([
        ...Array(6).fill(false),
        true,
        false,
      ]);
      expect(sent.at(-1).url).toBe('folvane://localhost/__ipc/x');
      expect(sent.map(({ length }) => length).slice(0, 7)).toEqual([...Array(6).fill(4 * MiB), 1]);
    });

    test('sends no more of its bytes after a refused part, and the call rejects with its text', async () => {
      answers.push(() => response(400, 'application/json', '"Command write_file not allowed by ACL"'));
      answers.push(() => response(200, 'application/json', 'null'));
      answers.push(() => response(400, 'application/json', '"the parts of the call\'s bytes do not add up to their size"'));
      const contents = new Uint8Array(6 * 4 * MiB + 1);
      await expect(ipc().invoke('write_file', { path: 'p', contents })).rejects.toBe('Command write_file not allowed by ACL');
      expect(requests.map((request) => request.body.length)).toEqual([4 * MiB, 4 * MiB, 0]);
    });

    test.each([
      ['the gate refused them all', ['"Command write_file not allowed by ACL"', null], '"Command write_file not allowed by ACL"', 'Command write_file not allowed by ACL'],
      ['a part found no memory', ['"out of memory"', 'null'], '"the parts of the call\'s bytes do not add up to their size"', 'out of memory'],
      ['the parts were taken and the write failed', ['null', 'null'], '"No such file or directory (os error 2)"', 'No such file or directory (os error 2)'],
    ])('a refused call rejects with the first refused part\'s text, else its own: %s', async (_, parts, call, error) => {
      // null: the part's request failed without an answer.
      for (const part of parts) {
        answers.push(() => (part === null ? Promise.reject(new TypeError('Load failed')) : response(part === 'null' ? 200 : 400, 'application/json', part)));
      }
      answers.push(() => response(400, 'application/json', call));
      answers.push(() => response(200, 'application/json', '"next"'));
      await expect(ipc().invoke('write_file', { path: 'p', contents: large })).rejects.toBe(error);
      await expect(ipc().invoke('x')).resolves.toBe('next');
      expect(requests).toHaveLength(4);
    });
  });

  test.each([
    ['several arrays and a Map', { a: new Uint8Array([1]), m: new Map([['k', new Uint8Array([2])]]) }, '{"a":[1],"m":{"k":[2]}}'],
    ['an array inside another value', { o: { b: new Uint8Array([4, 5]) } }, '{"o":{"b":[4,5]}}'],
    ['an array beside arguments too long for the address', { a: new Uint8Array([6]), t: 'x'.repeat(70000) }, `{"a":[6],"t":"${'x'.repeat(70000)}"}`],
    ['text that looks like a byte marker', { t: '\u0000folvane-bytes:0' }, '{"t":"\\u0000folvane-bytes:0"}'],
  ])('other byte arrays go in the JSON body as lists of numbers: %s', async (_, args, json) => {
    answers.push(() => response(200, 'application/json', 'null'));
    await ipc().invoke('write_file', args);
    expect(requests[0].url).toBe('folvane://localhost/__ipc/write_file');
    expect(text(requests[0].body)).toBe(json);
    expect(JSON.parse(text(requests[0].body))).toEqual(JSON.parse(json));
  });

  test('raw bytes in place of arguments go as the body, flagged in the query', async () => {
    answers.push(() => response(200, 'application/json', 'null'));
    await ipc().invoke('x', new Uint8Array([5, 6]));
    expect(requests[0].url).toBe(`folvane://localhost/__ipc/x?${wire.rawQuery}`);
    expect([...requests[0].body]).toEqual([5, 6]);
  });

  test.each([
    ['a JSON value', () => response(200, 'application/json', '{"a":[1]}'), { resolves: { a: [1] } }],
    ['an empty answer', () => response(200, 'application/json', ''), { resolves: null }],
    ['a failure', () => response(400, 'application/json', '"No such file or directory (os error 2)"'), { rejects: 'No such file or directory (os error 2)' }],
    ['a refusal', () => response(400, 'application/json', '"Command x not allowed by ACL"'), { rejects: 'Command x not allowed by ACL' }],
  ])('%s settles the promise', async (_, answer, outcome) => {
    answers.push(answer);
    const call = ipc().invoke('x');
    if ('resolves' in outcome) await expect(call).resolves.toEqual(outcome.resolves);
    else await expect(call).rejects.toBe(outcome.rejects);
  });

  test('raw bytes in the answer resolve as an ArrayBuffer', async () => {
    answers.push(() => response(200, 'application/octet-stream', new Uint8Array([0, 255])));
    const value = await ipc().invoke('read_file', { path: 'p' });
    expect(value).toBeInstanceOf(ArrayBuffer);
    expect([...new Uint8Array(value)]).toEqual([0, 255]);
  });

  describe('a file handed to the page', () => {
    let inputs;
    afterEach(() => vi.restoreAllMocks());
    beforeEach(() => {
      inputs = [];
      const create = document.createElement.bind(document);
      vi.spyOn(document, 'createElement').mockImplementation((name) => {
        const element = create(name);
        element.click = () => inputs.push(element);
        return element;
      });
    });

    function choose(input, file) {
      Object.defineProperty(input, 'files', { value: [file] });
      input.dispatchEvent(new Event('change'));
    }

    test('the read resolves with the file the native side put in the input it clicked, and only then is it received', async () => {
      answers.push(() => response(200, wire.handoffType, '0123456789abcdef'));
      const settled = [];
      const read = ipc().invoke('read_file', { path: '/a.pdf' }).then((value) => (settled.push('read'), value));
      ipc()[wire.receiveFile]('0123456789abcdef');
      expect(inputs).toHaveLength(1);
      expect(inputs[0].type).toBe('file');
      expect(inputs[0].accept).toBe(`${wire.handoffType}-0123456789abcdef`);
      const received = ipc()[wire.fileReceived]('0123456789abcdef').then(() => settled.push('received'));
      choose(inputs[0], new File([new Uint8Array([1, 2, 3])], 'a.pdf'));
      expect([...new Uint8Array(await read)]).toEqual([1, 2, 3]);
      await received;
      expect(settled).toEqual(['read', 'received']);
      expect(ipc()[wire.fileReceived]('0123456789abcdef')).toBeUndefined();
    });

    test('a file the engine cannot read is asked for again under its token, with the same arguments', async () => {
      answers.push(() => response(200, wire.handoffType, 'feedfacefeedface'));
      answers.push(() => response(200, 'application/octet-stream', new Uint8Array([9])));
      const read = ipc().invoke('read_file', { path: '/a.pdf' });
      ipc()[wire.receiveFile]('feedfacefeedface');
      const received = ipc()[wire.fileReceived]('feedfacefeedface');
      const unreadable = new File([], 'a.pdf');
      unreadable.arrayBuffer = () => Promise.reject(new DOMException('changed', 'NotReadableError'));
      await vi.waitFor(() => expect(requests).toHaveLength(1));
      choose(inputs[0], unreadable);
      expect([...new Uint8Array(await read)]).toEqual([9]);
      await received;
      expect(requests[1].url).toBe(`folvane://localhost/__ipc/read_file?${wire.handoffQuery}=feedfacefeedface`);
      expect(text(requests[1].body)).toBe('{"path":"/a.pdf"}');
    });
  });

  test('the bridge object cannot be replaced, and a second run keeps the first', () => {
    const first = ipc();
    expect(Object.isFrozen(first)).toBe(true);
    expect(() => {
      'use strict';
      Object.defineProperty(window, wire.pageObject, { value: {} });
    }).toThrow(TypeError);
    runPageScript(bridgeSource, window);
    expect(ipc()).toBe(first);
  });

  test('the page reads the command names the host handed it, and cannot change them', () => {
    expect(ipc().commands).toEqual(commands);
    expect(ipc().commands.writeFile).toBe('write_file');
    expect(Object.isFrozen(ipc().commands)).toBe(true);
  });
});

describe('print.js and global-api.js', () => {
  test('window.print asks for the shell\u2019s print command, and window.folvane.invoke is the bridge', async () => {
    const invoke = vi.fn(async (command, args) => ({ command, args }));
    const window = { [wire.pageObject]: { invoke } };
    runPageScript(printSource, window);
    runPageScript(globalApiSource, window);
    await expect(window.print()).resolves.toEqual({ command: 'plugin:webview|print', args: {} });
    await expect(window.folvane.invoke('read_file')).resolves.toEqual({ command: 'read_file', args: {} });
    const api = window.folvane;
    runPageScript(globalApiSource, window);
    expect(window.folvane).toBe(api);
  });
});

describe('drops.js', () => {
  test.each([
    ['a file from the desktop (an address list)', ['text/uri-list', 'text/html'], true],
    ['files', ['Files'], true],
    ['plain text', ['text/plain', 'text/html'], false],
  ])('a drag carrying %s is refused: %s', (_, types, refused) => {
    const window = new EventTarget();
    runPageScript(dropsSource, window);
    for (const type of ['dragenter', 'dragover', 'drop']) {
      const event = new Event(type, { cancelable: true });
      event.dataTransfer = { types, dropEffect: 'copy' };
      window.dispatchEvent(event);
      expect(event.defaultPrevented).toBe(refused);
      expect(event.dataTransfer.dropEffect).toBe(refused ? 'none' : 'copy');
    }
  });
});
