// Base64 of the standard alphabet with padding, as the project format stores
// the source PDF and every image.

// A multiple of 3, so every chunk encodes without padding in the middle.
const BASE64_CHUNK_BYTES = 3 * 8192;
const ASCII_WHITESPACE = /[\t\n\f\r ]+/g;
const BASE64_BODY = /^[A-Za-z0-9+/]*$/;

export function bytesToBase64(bytes) {
  if (typeof bytes.toBase64 === 'function') return bytes.toBase64();
  const chunks = [];
  for (let start = 0; start < bytes.length; start += BASE64_CHUNK_BYTES) {
    const chunk = bytes.subarray(start, start + BASE64_CHUNK_BYTES);
    chunks.push(btoa(String.fromCharCode.apply(null, chunk)));
  }
  return chunks.join('');
}

// Forgiving Base64: the checks run here so that the native decoder and the
// atob fallback accept and refuse exactly the same texts.
function canonicalBase64(text) {
  if (typeof text !== 'string') throw new Error('Base64 text is missing');
  let body = text.replace(ASCII_WHITESPACE, '');
  if (body.length % 4 === 0) body = body.replace(/==?$/, '');
  if (body.length % 4 === 1 || !BASE64_BODY.test(body)) {
    throw new Error('Base64 text is malformed');
  }
  return body;
}

export function base64ToBytes(text) {
  const body = canonicalBase64(text);
  if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(body);
  const binary = atob(body);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}
