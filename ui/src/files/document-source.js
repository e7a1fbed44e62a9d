// The open document's bytes are held once in the page's process: PDF.js's
// worker is handed them when the document opens (moved, not copied), and a
// save asks it for a copy that lives only as long as that save needs it. A
// scanned book of 400 MB held twice, once for saving and once for PDF.js,
// took the page past its memory before it was scrolled through.
import { restoreCutStreams } from '../viewer/stream-budget.js';

// The bytes of the document PDF.js shows as `pdf`, with the streams the budget
// cut before it got them (`cuts`) put back; `fingerprint` names them as read.
export function workerHeldSource(pdf, cuts, fingerprint) {
  return {
    fingerprint,
    async bytes() {
      return restoreCutStreams(await pdf.getData(), cuts);
    },
  };
}

// Empties the buffer of a copy `bytes()` gave, now rather than at the next
// collection: a save lets go of its copy of a book before it sends its output.
// Every view into the buffer is left empty too. (Node before 21, which runs
// the unit tests, leaves the buffer to the collector.)
export function releaseCopy(bytes) {
  bytes.buffer.transfer?.(0);
}
