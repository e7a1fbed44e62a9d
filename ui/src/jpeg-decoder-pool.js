// The decoder workers the PDF rendering worker hands its JPEG pictures to.
// Drawing a page waits for its picture; the engine decodes it on the thread
// that asks, about 100 ms for a scanned page. With one decoder, a page jumped
// to waited for the picture of a page being drawn ahead of the view before
// its own decoding could start; with two, it starts at once.
const DECODER_COUNT = 2;
// Decodings set aside wait for this long without any other picture asked for
// or decoded: while the pages near the view are drawn, they would take the
// processor from them (and the page's thread, which reads the picture's bytes
// for the decoder).
const SET_ASIDE_WAIT_MS = 250;

export class DecoderPool {
  #startWorker;
  #decoders = [];
  #nextId = 0;
  // Set once a decoder worker could not be started or failed: the pictures
  // are then decoded by the thread that asks.
  #unavailable = false;
  // Decodings stopped to leave the processor to the page drawn next, each
  // with its bytes and its caller.
  #setAside = [];
  #setAsideTimer = null;

  // `startWorker` makes one decoder worker. They are started at once, so that
  // no picture waits for one to start.
  constructor(startWorker) {
    this.#startWorker = startWorker;
    while (!this.#unavailable && this.#decoders.length < DECODER_COUNT) this.#startDecoder();
  }

  // Resolves to the ImageBitmap a decoder worker made of `bytes` (which it
  // gets a copy of), or to null when no decoder worker can decode them: the
  // caller then decodes them itself. Rejects when the engine refused them.
  decode(bytes) {
    return new Promise((resolve, reject) => {
      this.#send({ bytes, resolve, reject });
      this.#waitToResume();
    });
  }

  // The page let go of the drawing these decodings were for: their workers
  // are ended (fresh ones take their place) and the decodings set aside, so
  // that the page drawn next has the processor. They are decoded later rather
  // than dropped: PDF.js may share a picture between pages, and a page drawn
  // next may await it.
  setAside() {
    const busy = this.#decoders.filter(({ pending }) => pending.size > 0);
    if (busy.length === 0) return;
    for (const decoder of busy) {
      // A fresh worker that failed to start has handed everything back.
      if (this.#unavailable) return;
      decoder.worker.terminate();
      this.#decoders.splice(this.#decoders.indexOf(decoder), 1);
      this.#setAside.push(...decoder.pending.values());
      this.#startDecoder();
    }
    this.#waitToResume();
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

  // (Re)starts the wait of the decodings set aside.
  #waitToResume() {
    if (this.#setAside.length === 0) return;
    clearTimeout(this.#setAsideTimer);
    this.#setAsideTimer = setTimeout(() => this.#resumeSetAside(), SET_ASIDE_WAIT_MS);
  }

  // A decoding still under way restarts the wait when it ends.
  #resumeSetAside() {
    this.#setAsideTimer = null;
    if (this.#decoders.some(({ pending }) => pending.size > 0)) return;
    for (const decoding of this.#setAside.splice(0)) this.#send(decoding);
  }

  // An idle decoder, or else the one with the fewest pictures waiting.
  #pick() {
    if (this.#unavailable) return null;
    const idle = this.#decoders.find(({ pending }) => pending.size === 0);
    if (idle) return idle;
    return this.#decoders.reduce((least, decoder) => (decoder.pending.size < least.pending.size ? decoder : least));
  }

  #startDecoder() {
    let worker;
    try {
      worker = this.#startWorker();
    } catch {
      this.#stop();
      return;
    }
    const decoder = { worker, pending: new Map() };
    worker.addEventListener('message', ({ data: { id, image, refused } }) => {
      const waiting = decoder.pending.get(id);
      if (!waiting) return;
      decoder.pending.delete(id);
      if (refused) waiting.reject(new DOMException(refused.message, refused.name));
      else waiting.resolve(image);
      this.#waitToResume();
    });
    // A worker whose script did not load, or that broke.
    worker.addEventListener('error', (event) => {
      event.preventDefault();
      this.#stop();
    });
    this.#decoders.push(decoder);
  }

  // Ends every decoder worker; the pictures they were decoding, and those set
  // aside, go back to their callers undecoded, as every later one does.
  #stop() {
    this.#unavailable = true;
    clearTimeout(this.#setAsideTimer);
    const undecoded = this.#setAside.splice(0);
    for (const { worker, pending } of this.#decoders.splice(0)) {
      worker.terminate();
      undecoded.push(...pending.values());
    }
    for (const { resolve } of undecoded) resolve(null);
  }
}
