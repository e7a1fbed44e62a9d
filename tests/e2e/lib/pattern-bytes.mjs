// Bytes made alike by a test or bench and by the page, which gets this
// function's source (so it uses nothing from outside): every byte value up and
// down again for short lengths, else an even spread of pseudo-random bytes.
export function patternBytes(length) {
  const bytes = new Uint8Array(length);
  if (length <= 512) {
    for (let i = 0; i < length; i++) bytes[i] = i < 256 ? i : 511 - i;
    return bytes;
  }
  let state = 0x9e3779b9;
  for (let i = 0; i < length; i++) {
    state ^= state << 13;
    state ^= state >>> 17;
    state ^= state << 5;
    bytes[i] = state & 0xff;
  }
  return bytes;
}
