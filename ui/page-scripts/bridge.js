// The bridge's internal object, run in every page of the window before the
// page's own scripts. The host passes `wire`, the names and addresses both
// sides share, when it composes the script.
//
// Calls travel as POST requests under our own scheme, so the native side
// learns the calling web view from the request itself, and the engine names
// the calling page's origin in every request that carries the call header
// from anywhere else. The body is always a byte array (a Blob body does not
// reach custom schemes). When the arguments hold one byte array at their top
// level (write_file's contents), its bytes are the body as they are and the
// other arguments go in the address: as JSON text a byte takes about 3.6
// characters, and the engine moves a large body slowly. Any other byte arrays
// go as JSON lists of numbers, written straight into the body so that a large
// file never becomes an array of numbers first.
(wire) => {
  if (window[wire.pageObject]) return;
  const marker = '\u0000folvane-bytes:';
  const encoder = new TextEncoder();
  const DIGITS = Array.from({ length: 256 }, (_, n) => encoder.encode(String(n)));

  function asBytes(value) {
    if (value instanceof ArrayBuffer) return new Uint8Array(value);
    if (ArrayBuffer.isView(value)) {
      return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
    }
    return null;
  }

  // Beyond this the other arguments go in the body after all, as a list.
  const ADDRESS_ARGUMENTS_LIMIT = 65536;

  function isPlainObject(value) {
    const prototype = value !== null && typeof value === 'object' && Object.getPrototypeOf(value);
    return prototype === Object.prototype || prototype === null;
  }

  // The arguments' JSON text, maps as objects; null when a byte array is inside.
  function textWithoutBytes(args) {
    let bytesInside = false;
    const text = JSON.stringify(args, (key, value) => {
      if (value instanceof Map) return Object.fromEntries(value);
      if (asBytes(value)) bytesInside = true;
      return value;
    });
    return bytesInside ? null : text;
  }

  // The one byte array at the top level of the arguments, to be sent as the
  // body, with the other arguments' text in which it stands as an empty list.
  function bodyArgument(args) {
    if (!isPlainObject(args)) return null;
    const keys = Object.keys(args).filter((key) => asBytes(args[key]));
    if (keys.length !== 1) return null;
    const [key] = keys;
    const text = textWithoutBytes({ ...args, [key]: [] });
    if (text === null || text.length > ADDRESS_ARGUMENTS_LIMIT) return null;
    return { key, text, bytes: asBytes(args[key]) };
  }

  function listLength(bytes) {
    let length = 2 + Math.max(bytes.length - 1, 0);
    for (let i = 0; i < bytes.length; i++) length += DIGITS[bytes[i]].length;
    return length;
  }

  function writeList(bytes, out, at) {
    out[at++] = 0x5b;
    for (let i = 0; i < bytes.length; i++) {
      if (i) out[at++] = 0x2c;
      const digits = DIGITS[bytes[i]];
      for (let k = 0; k < digits.length; k++) out[at++] = digits[k];
    }
    out[at++] = 0x5d;
    return at;
  }

  function jsonBody(args) {
    const buffers = [];
    const text = JSON.stringify(args, (key, value) => {
      if (value instanceof Map) return Object.fromEntries(value);
      const bytes = asBytes(value);
      if (!bytes) return value;
      buffers.push(bytes);
      return marker + (buffers.length - 1);
    });
    if (buffers.length === 0) return encoder.encode(text);
    const parts = text.split(/"\\u0000folvane-bytes:(\d+)"/);
    const texts = parts.filter((_, i) => i % 2 === 0).map((part) => encoder.encode(part));
    const lists = parts.filter((_, i) => i % 2 === 1).map((n) => buffers[Number(n)]);
    let size = 0;
    for (const part of texts) size += part.length;
    for (const list of lists) size += listLength(list);
    const body = new Uint8Array(size);
    let at = 0;
    texts.forEach((part, i) => {
      body.set(part, at);
      at += part.length;
      if (i < lists.length) at = writeList(lists[i], body, at);
    });
    return body;
  }

  // read_file answered with a token instead of bytes: the native side has had
  // receiveFile(token) run, and the engine is reading the file into the page.
  // The native side holds the program's later commands until
  // fileReceived(token) settles, so a write that follows at once cannot change
  // the file under this read, and the read settles first.
  const arrivals = new Map();

  function arrival(token) {
    let entry = arrivals.get(token);
    if (!entry) {
      entry = {};
      entry.promise = new Promise((resolve, reject) => Object.assign(entry, { resolve, reject }));
      entry.done = new Promise((done) => (entry.finish = done));
      arrivals.set(token, entry);
    }
    return entry;
  }

  // Run by the native side: its script counts as the user gesture that a file
  // input needs, and it answers the chooser with the file itself. The token in
  // `accept` tells that chooser from those of the page's own inputs. The entry
  // holds the input until it has its file: a detached input nothing refers to
  // would be collected, and its change event never come.
  function receiveFile(token) {
    const entry = arrival(token);
    const input = document.createElement('input');
    input.type = 'file';
    input.accept = wire.handoffType + '-' + token;
    entry.input = input;
    input.addEventListener('change', () => {
      entry.input = null;
      input.files[0].arrayBuffer().then(entry.resolve, entry.reject);
    });
    input.addEventListener('cancel', () => {
      entry.input = null;
      arrivals.delete(token);
      entry.finish();
    });
    input.click();
  }

  // Settles once the read of `token` has settled in the page, whichever road
  // its bytes took.
  function fileReceived(token) {
    return arrivals.get(token)?.done;
  }

  // A file that changed since the native side opened it cannot be read by the
  // engine; the native side then sends the bytes of the file as it opened it.
  async function handedFile(command, args, response) {
    const token = await response.text();
    const entry = arrival(token);
    try {
      return await entry.promise;
    } catch {
      const retry = '?' + wire.handoffQuery + '=' + encodeURIComponent(token);
      return await answer(command, args, await post(endpointOf(command) + retry, request(args).body));
    } finally {
      arrivals.delete(token);
      // After the caller's own continuations: the native side answers the
      // commands that came after this read only once this has settled.
      setTimeout(entry.finish);
    }
  }

  // The query and body of a call; `inParts` when its bytes may go ahead of
  // the call in parts.
  function request(args) {
    const raw = asBytes(args);
    if (raw) return { query: '?' + wire.rawQuery, body: raw };
    const argument = bodyArgument(args);
    if (!argument) return { query: '', body: jsonBody(args) };
    const query = '?' + wire.bytesQuery + '=' + encodeURIComponent(argument.key) +
      '&' + wire.argsQuery + '=' + encodeURIComponent(argument.text);
    return { query, body: argument.bytes, inParts: true, argsText: argument.text };
  }

  const endpointOf = (command) => wire.endpoint + encodeURIComponent(command);

  function post(url, body) {
    return fetch(url, { method: 'POST', headers: { [wire.callHeader]: '1' }, body });
  }

  // The engine hands a large body to the native side more slowly than
  // several smaller ones, so a large byte argument goes ahead of its call in
  // parts of this size, the last one with the call.
  const PART_BYTES = 4 * 1024 * 1024;
  // The engine keeps a copy of a request's body until it is answered: an
  // upload makes its next request only while fewer than this many of its
  // requests are unanswered, so it never holds a copy of the whole argument.
  const REQUESTS_IN_FLIGHT = 2;

  function newToken() {
    return Array.from(crypto.getRandomValues(new Uint32Array(4)), (n) => n.toString(16)).join('');
  }

  const refusedOrLost = (response) => response === null || !response.ok;

  // Posts the parts of `bytes` but the last, a few at a time, then the call
  // with the last part; resolves once the call has been made, with its
  // answer to come and the parts' answers. Each part names the call's other
  // arguments too, so that the native side can write the parts where the
  // call will put them (write_file's replacement) while the rest still
  // crosses. After a part that was refused or lost the call is made at once,
  // without the rest: it is refused, and lets the parts go.
  async function sendInParts(command, query, bytes, argsText) {
    const parts = wire.partQuery + '=' + newToken() + '&' + wire.sizeQuery + '=' + bytes.length;
    const partQuery = '?' + parts + '&' + wire.argsQuery + '=' + encodeURIComponent(argsText);
    const answers = [];
    const unanswered = [];
    const roomForOneMore = async () => {
      let refused = false;
      while (unanswered.length >= REQUESTS_IN_FLIGHT) refused ||= refusedOrLost(await unanswered.shift());
      return !refused;
    };
    let at = 0;
    let going = true;
    for (; bytes.length - at > PART_BYTES; at += PART_BYTES) {
      going = await roomForOneMore();
      if (!going) break;
      const part = post(endpointOf(command) + partQuery, bytes.subarray(at, at + PART_BYTES)).catch(() => null);
      answers.push(part);
      unanswered.push(part);
    }
    if (going) going = await roomForOneMore();
    // A call refused anyway carries no bytes: they would not add up.
    const last = going ? bytes.subarray(at) : bytes.subarray(0, 0);
    return { answers, response: post(endpointOf(command) + query + '&' + parts, last) };
  }

  // Makes the requests of a call: its answer to come, or a promise of it
  // once its last request has been made.
  function makeRequests(command, args) {
    const { query, body, inParts, argsText } = request(args);
    if (inParts && body.length > PART_BYTES) return sendInParts(command, query, body, argsText);
    const url = endpointOf(command) + query + (inParts ? '&' + wire.sizeQuery + '=' + body.length : '');
    return { answers: [], response: post(url, body) };
  }

  // A call whose part was refused is refused too, mostly because its parts do
  // not add up; the part's refusal says why.
  async function firstRefusedPart(answers) {
    for (const response of await Promise.all(answers)) {
      if (response && !response.ok) return JSON.parse(await response.text());
    }
    return null;
  }

  // Settles once the last request of the latest call still sending its parts
  // has been made; null when every call's requests have been made. The native
  // side takes requests in the order they were made, so a call waits here for
  // the calls before it: calls reach it in the order they came, and a window
  // has one upload under way at a time. A request reads its body's bytes only
  // when it is made, so the caller leaves the bytes as they are until the call
  // settles.
  let sending = null;

  function inTurn(command, args) {
    const made = sending ? sending.then(() => makeRequests(command, args)) : makeRequests(command, args);
    if (made instanceof Promise) {
      const mine = made.then(
        () => {},
        () => {},
      );
      sending = mine;
      mine.then(() => {
        if (sending === mine) sending = null;
      });
    }
    return made;
  }

  async function send(command, args) {
    const { answers, response: answered } = await inTurn(command, args);
    const response = await answered;
    const refused = response.ok ? null : await firstRefusedPart(answers);
    if (refused !== null) throw refused;
    return answer(command, args, response);
  }

  async function answer(command, args, response) {
    const type = response.headers.get('Content-Type') || '';
    if (response.ok && type.startsWith('application/octet-stream')) {
      return response.arrayBuffer();
    }
    if (response.ok && type.startsWith(wire.handoffType)) {
      return handedFile(command, args, response);
    }
    const text = await response.text();
    const value = text === '' ? null : JSON.parse(text);
    if (!response.ok) throw value;
    return value;
  }

  const invoke = (command, args = {}) => send(command, args);

  Object.defineProperty(window, wire.pageObject, {
    value: Object.freeze({
      invoke,
      // The program's command names, which the page calls by these keys.
      commands: Object.freeze({ ...wire.commands }),
      [wire.receiveFile]: receiveFile,
      [wire.fileReceived]: fileReceived,
    }),
    writable: false,
    configurable: false,
  });
};
