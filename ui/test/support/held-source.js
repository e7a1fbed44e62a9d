// A document source as document-source.js makes one, over bytes the test holds.
export const heldSource = (bytes, fingerprint = 'a fingerprint') => ({ fingerprint, bytes: async () => bytes.slice() });
