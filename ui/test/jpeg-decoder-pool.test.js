import { afterEach, describe, expect, test, vi } from 'vitest';
import { DecoderPool } from '../src/jpeg-decoder-pool.js';
import { JpegImageDecoder } from '../src/jpeg-decoder.js';

afterEach(() => {
  vi.unstubAllGlobals();
  JpegImageDecoder.decoders = null;
});

// Stands for a decoder worker: records what it is sent and answers when told,
// as jpeg-decoder-worker.js answers.
class FakeWorker extends EventTarget {
  posted = [];
  terminated = false;

  postMessage(data) {
    this.posted.push(data);
  }

  answer(index, reply) {
    this.dispatchEvent(Object.assign(new Event('message'), { data: { id: this.posted[index].id, ...reply } }));
  }

  fail() {
    this.dispatchEvent(new Event('error', { cancelable: true }));
  }

  terminate() {
    this.terminated = true;
  }
}

function fakePool(start = () => new FakeWorker()) {
  const workers = [];
  const pool = new DecoderPool(() => {
    const worker = start();
    workers.push(worker);
    return worker;
  });
  return { pool, workers };
}

const bytes = (n) => Uint8Array.of(0xff, 0xd8, n);
const sentBytes = (worker) => worker.posted.map(({ bytes }) => bytes[2]);

describe('DecoderPool', () => {
  test('gives each picture to an idle decoder, and one asked for while both decode to the less busy', async () => {
    const { pool, workers } = fakePool();
    // Both are ready before the first picture comes.
    expect(workers).toHaveLength(2);
    const first = pool.decode(bytes(1));
    const second = pool.decode(bytes(2));
    const third = pool.decode(bytes(3));
    expect(workers.map(sentBytes)).toEqual([[1, 3], [2]]);
    // Answered out of order, each picture still goes to its own caller.
    workers[1].answer(0, { image: 'picture 2' });
    const fourth = pool.decode(bytes(4));
    expect(workers.map(sentBytes)).toEqual([[1, 3], [2, 4]]);
    workers[0].answer(1, { image: 'picture 3' });
    workers[0].answer(0, { image: 'picture 1' });
    workers[1].answer(1, { image: 'picture 4' });
    expect(await Promise.all([first, second, third, fourth])).toEqual([
      'picture 1',
      'picture 2',
      'picture 3',
      'picture 4',
    ]);
    expect(workers).toHaveLength(2);
  });

  test('passes the engine refusing the bytes on, for PDF.js to decode them itself', async () => {
    const { pool, workers } = fakePool();
    const decoding = pool.decode(bytes(1));
    workers[0].answer(0, { refused: { name: 'InvalidStateError', message: 'The source image could not be decoded.' } });
    await expect(decoding).rejects.toThrow(
      expect.objectContaining({ name: 'InvalidStateError', message: 'The source image could not be decoded.' }),
    );
    // The decoder stays in use.
    pool.decode(bytes(2));
    expect(sentBytes(workers[0])).toEqual([1, 2]);
  });

  test.each([
    [
      'no worker can be started',
      () => {
        throw new ReferenceError('Worker is not defined');
      },
      () => {},
    ],
    ['the decoder script does not load', () => new FakeWorker(), (workers) => workers[0].fail()],
  ])('leaves every picture to the thread that asks when %s', async (_, start, afterStart) => {
    const { pool, workers } = fakePool(start);
    afterStart(workers);
    expect(await pool.decode(bytes(1))).toBeNull();
    expect(await pool.decode(bytes(2))).toBeNull();
    expect(workers.every((worker) => worker.terminated)).toBe(true);
    expect(workers.flatMap(sentBytes)).toEqual([]);
  });

  test('hands the pictures of a decoder that broke back undecoded, and uses no decoder after', async () => {
    const { pool, workers } = fakePool();
    const first = pool.decode(bytes(1));
    const second = pool.decode(bytes(2));
    workers[1].fail();
    expect(await Promise.all([first, second])).toEqual([null, null]);
    expect(workers.map((worker) => worker.terminated)).toEqual([true, true]);
    expect(await pool.decode(bytes(3))).toBeNull();
    expect(workers).toHaveLength(2);
  });
});

describe('JpegImageDecoder with decoder workers', () => {
  test('sends a decoder worker only the bytes of the view it was given, copied', async () => {
    const { pool, workers } = fakePool();
    JpegImageDecoder.decoders = pool;
    const buffer = Uint8Array.of(9, 9, 0xff, 0xd8, 0xff, 0xd9, 9);
    const decoder = new JpegImageDecoder({ data: buffer.subarray(2, 6), type: 'image/jpeg' });
    buffer.fill(7);
    const decoding = decoder.decode();
    const [{ bytes: sent }] = workers[0].posted;
    expect(sent).toEqual(Uint8Array.of(0xff, 0xd8, 0xff, 0xd9));
    expect(sent.buffer.byteLength).toBe(4);
    workers[0].answer(0, { image: 'picture' });
    expect(await decoding).toEqual({ image: 'picture', complete: true });
  });

  test('decodes on its own thread what no decoder worker decoded', async () => {
    const { pool, workers } = fakePool();
    JpegImageDecoder.decoders = pool;
    const decoded = [];
    vi.stubGlobal('createImageBitmap', async (blob) => {
      decoded.push(new Uint8Array(await blob.arrayBuffer()));
      return 'decoded here';
    });
    const decoding = new JpegImageDecoder({ data: bytes(5), type: 'image/jpeg' }).decode();
    workers[0].fail();
    expect(await decoding).toEqual({ image: 'decoded here', complete: true });
    expect(decoded).toEqual([bytes(5)]);
  });
});
