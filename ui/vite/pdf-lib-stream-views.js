// pdf-lib copies every stream's bytes out of the document it loads. A save
// loads a copy of the document taken for that save alone and lets it go with
// the loaded document, so each stream can be a view into it instead: a
// scanned book of 400 MB held once less while it is saved. pdf-lib writes new
// streams for what it changes and never writes into a loaded one.
import { applyEdits } from './pdfjs-edits.js';

const FILE = '/pdf-lib/es/core/parser/ByteStream.js';
const EDITS = [['        return this.bytes.slice(start, end);\n', '        return this.bytes.subarray(start, end);\n']];

export function pdfLibStreamViews() {
  let patched = false;
  return {
    name: 'pdf-lib-stream-views',
    transform(code, id) {
      if (!id.replaceAll('\\', '/').endsWith(FILE)) return null;
      patched = true;
      return { code: applyEdits('pdf-lib-stream-views', code, EDITS), map: null };
    },
    generateBundle() {
      if (!patched) this.error(`pdf-lib-stream-views: pdf-lib's ${FILE} was not in the bundle to patch`);
    },
  };
}
