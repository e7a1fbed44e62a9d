// Documents the editor tests need beyond the shared fixtures, made with Ghostscript.
import { writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { run } from './lib/processes.mjs';

// Square pages crossed by thousands of thin strokes: each takes PDF.js long
// enough to draw that a second open can start while the first is still drawing.
const SLOW_PAGE_SIZE = 500;
const SLOW_STROKES_PER_PAGE = 40000;

function slowPostScript(pageCount) {
  return `%!PS
<< /PageSize [${SLOW_PAGE_SIZE} ${SLOW_PAGE_SIZE}] >> setpagedevice
1 1 ${pageCount} {
  /n exch def
  0.2 setlinewidth
  0 1 ${SLOW_STROKES_PER_PAGE} {
    /i exch def
    i 37 mul 500 mod i 53 mul 500 mod moveto
    i 71 mul 500 mod i 29 mul 500 mod lineto
    i 3 mod 0.3 mul i 7 mod 0.1 mul 0.5 setrgbcolor stroke
  } for
  0 0 0 setrgbcolor /Helvetica findfont 40 scalefont setfont
  40 440 moveto (Slow page ) show n 3 string cvs show
  showpage
} for
`;
}

// A document of square pages that are slow to draw: {path, pageCount, side}.
export async function makeSlowDocument(dir, pageCount = 12) {
  const source = join(dir, 'slow.ps');
  const path = join(dir, 'slow.pdf');
  await writeFile(source, slowPostScript(pageCount));
  await run('gs', ['-q', '-dSAFER', '-dBATCH', '-dNOPAUSE', '-sDEVICE=pdfwrite', `-sOutputFile=${path}`, source]);
  return { path, pageCount, side: SLOW_PAGE_SIZE };
}
