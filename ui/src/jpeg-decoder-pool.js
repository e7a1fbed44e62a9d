// The decoder workers the PDF rendering worker hands its JPEG pictures to.
// Drawing a page waits for its picture; the engine decodes it on the thread
// that asks, about 100 ms for a scanned page. With one decoder, a page jumped
// to waited for the picture of a page being drawn ahead of the view before
// its own decoding could start; with two, it starts at once. A decoding under
// way is left to finish: ending its worker for the page drawn next (tried)
// made that page no sooner, and the picture had to be decoded again later.
const DECODER_COUNT = 2;

export class DecoderPool {
  #startWorker;
  #decoders = [];
  #nextId = 0;
  // Set once a decoder worker could not be started or failed: the pictures
  // are then decoded by the thread that asks.
  #unavailable = false;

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
    const decoder = this.#pick();
    if (!decoder) return Promise.resolve(null);
    const id = ++this.#nextId;
    return new Promise((resolve, reject) => {
      decoder.pending.set(id, { resolve, reject });
      decoder.worker.postMessage({ id, bytes });
    });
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
    });
    // A worker whose script did not load, or that broke.
    worker.addEventListener('error', (event) => {
      event.preventDefault();
      this.#stop();
    });
    this.#decoders.push(decoder);
  }

  // Ends every decoder worker; the pictures they were decoding go back to
  // their callers undecoded, as every later one does.
  #stop() {
    this.#unavailable = true;
    for (const { worker, pending } of this.#decoders.splice(0)) {
      worker.terminate();
      for (const { resolve } of pending.values()) resolve(null);
    }
  }
}
