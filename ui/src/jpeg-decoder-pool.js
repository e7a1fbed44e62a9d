// The decoder workers the PDF rendering worker hands its JPEG pictures to.
// Drawing a page waits for its picture; the engine decodes it on the thread
// that asks, about 100 ms for a scanned page. With one decoder, a page jumped
// to waited for the picture of a page being drawn ahead of the view before
// its own decoding could start; with two, it starts at once.
const DECODER_COUNT = 2;
// How long decodings set aside wait for a decoding asked for after them
// before they go on anyway.
const SET_ASIDE_WAIT_MS = 250;

export class DecoderPool {
  #startWorker;
  #decoders = [];
  #nextId = 0;
  // Set once a decoder worker could not be started or failed: the pictures
  // are then decoded by the thread that asks.
  #unavailable = false;
  // Decodings stopped to leave the processor to the page drawn next, each
  // with its bytes and its caller; decoded again once the decoders are idle.
  #setAside = [];
  #setAsideTimer = null;

  // `startWorker` makes one decoder worker. The first is started at once, so
  // that the first picture does not wait for it.
  constructor(startWorker) {
    this.#startWorker = startWorker;
    this.#startDecoder();
  }

  // Resolves to the ImageBitmap a decoder worker made of `bytes` (which it
  // gets a copy of), or to null when no decoder worker can decode them: the
  // caller then decodes them itself. Rejects when the engine refused them.
  decode(bytes) {
    return new Promise((resolve, reject) => this.#send({ bytes, resolve, reject }));
  }

  // The page let go of the drawing these decodings were for: their workers
  // are ended and the decodings set aside, so that the page drawn next has
  // the processor. They are decoded again later rather than dropped: PDF.js
  // may share a picture between pages, and a page drawn next may await it.
  setAside() {
    const busy = this.#decoders.filter(({ pending }) => pending.size > 0);
    if (busy.length === 0) return;
    for (const decoder of busy) {
      decoder.worker.terminate();
      this.#decoders.splice(this.#decoders.indexOf(decoder), 1);
      this.#setAside.push(...decoder.pending.values());
    }
    if (this.#decoders.length === 0) this.#startDecoder();
    clearTimeout(this.#setAsideTimer);
    this.#setAsideTimer = setTimeout(() => this.#resumeSetAside(), SET_ASIDE_WAIT_MS);
  }

  #send(decoding) {
    const decoder = this.#pick();
    if (!decoder) {
      decoding.resolve(null);
      return;
    }
    const id = ++this.#nextId;
    decoder.pending.set(id, decoding);
    decoder.worker.postMessage({ id, bytes: decoding.bytes });
  }

  // Once no decoding is under way, or the wait is over, the decodings set
  // aside go on.
  #resumeSetAside({ whenIdle = false } = {}) {
    if (this.#setAside.length === 0) return;
    if (whenIdle && this.#decoders.some(({ pending }) => pending.size > 0)) return;
    clearTimeout(this.#setAsideTimer);
    this.#setAsideTimer = null;
    for (const decoding of this.#setAside.splice(0)) this.#send(decoding);
  }

  // An idle decoder, a new one while there are fewer than DECODER_COUNT,
  // or else the one with the fewest pictures waiting.
  #pick() {
    if (this.#unavailable) return null;
    const idle = this.#decoders.find(({ pending }) => pending.size === 0);
    if (idle) return idle;
    if (this.#decoders.length < DECODER_COUNT) return this.#startDecoder();
    return this.#decoders.reduce((least, decoder) => (decoder.pending.size < least.pending.size ? decoder : least));
  }

  #startDecoder() {
    let worker;
    try {
      worker = this.#startWorker();
    } catch {
      this.#stop();
      return null;
    }
    const decoder = { worker, pending: new Map() };
    worker.addEventListener('message', ({ data: { id, image, refused } }) => {
      const waiting = decoder.pending.get(id);
      if (!waiting) return;
      decoder.pending.delete(id);
      if (refused) waiting.reject(new DOMException(refused.message, refused.name));
      else waiting.resolve(image);
      this.#resumeSetAside({ whenIdle: true });
    });
    // A worker whose script did not load, or that broke.
    worker.addEventListener('error', (event) => {
      event.preventDefault();
      this.#stop();
    });
    this.#decoders.push(decoder);
    return decoder;
  }

  // Ends every decoder worker; the pictures they were decoding go back to
  // their callers undecoded, as every later one does.
  #stop() {
    this.#unavailable = true;
    clearTimeout(this.#setAsideTimer);
    const undecoded = [...this.#setAside.splice(0)];
    for (const { worker, pending } of this.#decoders.splice(0)) {
      worker.terminate();
      undecoded.push(...pending.values());
    }
    for (const { resolve } of undecoded) resolve(null);
  }
}
