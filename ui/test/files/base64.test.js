import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { base64ToBytes, bytesToBase64 } from '../../src/files/base64.js';

describe('Base64', () => {
  const engine = {
    fromBase64: Object.getOwnPropertyDescriptor(Uint8Array, 'fromBase64'),
    toBase64: Object.getOwnPropertyDescriptor(Uint8Array.prototype, 'toBase64'),
  };
  const restore = (target, key, descriptor) => {
    if (descriptor) Object.defineProperty(target, key, descriptor);
    else delete target[key];
  };
  // Engines with native Base64 answer through it; others through btoa and atob.
  // Where Node lacks it, a Buffer-backed stand-in takes the native road's place.
  const roads = {
    native: () => {
      if (!engine.fromBase64) {
        Uint8Array.fromBase64 = (text) => {
          if (!/^[A-Za-z0-9+/]*={0,2}$/.test(text)) throw new SyntaxError('bad Base64');
          return new Uint8Array(Buffer.from(text, 'base64'));
        };
      }
      if (!engine.toBase64) {
        Uint8Array.prototype.toBase64 = function toBase64() {
          return Buffer.from(this.buffer, this.byteOffset, this.byteLength).toString('base64');
        };
      }
    },
    fallback: () => {
      delete Uint8Array.fromBase64;
      delete Uint8Array.prototype.toBase64;
    },
  };
  afterEach(() => {
    restore(Uint8Array, 'fromBase64', engine.fromBase64);
    restore(Uint8Array.prototype, 'toBase64', engine.toBase64);
  });

  describe.each(Object.keys(roads))('on the %s road', (road) => {
    beforeEach(() => roads[road]());

    it.each([
      ['', []],
      ['AQID', [1, 2, 3]],
      ['AA==', [0]],
      ['AA', [0]],
      ['AAA=', [0, 0]],
      ['AAA', [0, 0]],
      ['AB', [0]],
      ['/+/+', [0xff, 0xef, 0xfe]],
      ['AQ\r\nID\n', [1, 2, 3]],
      [' \tA Q\fI D ', [1, 2, 3]],
      ['AA= =', [0]],
    ])('reads %j as %j', (text, bytes) => {
      expect(base64ToBytes(text)).toEqual(new Uint8Array(bytes));
    });

    it.each([
      'A',
      'AAAAA',
      'AQID=',
      'AA=',
      'A===',
      '====',
      'AA==AA==',
      'AQ-D',
      'AQ_D',
      'AQ\vID',
      'AQ\u00a0ID',
      undefined,
      null,
    ])('refuses %j', (text) => {
      expect(() => base64ToBytes(text)).toThrow();
    });

    it('writes what a reference encoder writes, across chunk boundaries and views', () => {
      const random = new Uint8Array(100_003).map((_, i) => (i * 7919 + (i >> 5)) % 256);
      const allValues = new Uint8Array(256).map((_, i) => i);
      const samples = [
        new Uint8Array(0),
        new Uint8Array([1]),
        new Uint8Array([1, 2]),
        allValues,
        random,
        random.subarray(5, 70_000),
      ];
      for (const bytes of samples) {
        const text = bytesToBase64(bytes);
        expect(text).toBe(Buffer.from(bytes).toString('base64'));
        expect(base64ToBytes(text)).toEqual(bytes);
      }
    });
  });
});
