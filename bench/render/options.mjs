// Command-line options shared by the benchmark's scripts, so run.sh can hand
// the same arguments to each.
import { parseArgs } from 'node:util';
import { TEST_BINARY } from '../../tests/e2e/lib/app.mjs';

const { values } = parseArgs({
  options: {
    binary: { type: 'string', default: TEST_BINARY },
    'time-limit-s': { type: 'string', default: '900' },
    sizes: { type: 'string', default: '100,1000' },
    rounds: { type: 'string', default: '3' },
    'scroll-max-pages': { type: 'string', default: '200' },
    'sizes-max-pages': { type: 'string', default: '10000' },
    ratios: { type: 'string', default: '1,2' },
    'limit-gb': { type: 'string', default: '12' },
    'reserve-gb': { type: 'string', default: '3' },
    'no-scroll': { type: 'boolean', default: false },
    'no-alone': { type: 'boolean', default: false },
    'no-chromium': { type: 'boolean', default: false },
    'idle-s': { type: 'string', default: '2' },
    json: { type: 'string' },
  },
});

export const options = {
  // Several programs, comma-separated, are measured in turn for each case, so
  // that they meet the same load on the machine.
  binaries: values.binary.split(','),
  timeLimitMs: Number(values['time-limit-s']) * 1000,
  sizes: values.sizes.split(',').map(Number),
  // Every case is measured this many times, the programs and the anchor taking
  // turns in each round, and the medians are printed at the end.
  rounds: Number(values.rounds),
  // Larger documents are opened and jumped into but not scrolled through, which
  // would take minutes; their anchor reads every page's size without drawing.
  scrollMaxPages: Number(values['scroll-max-pages']),
  // PDF.js alone reads every page's size only in documents up to this many
  // pages; in longer ones it reads and draws the first page and the last but
  // one, as a viewer reading sizes as the view needs them does.
  sizesMaxPages: Number(values['sizes-max-pages']),
  alone: !values['no-alone'],
  // PDF.js's own viewer in Chromium, warm and cold (pdfjs-viewer.mjs).
  chromium: !values['no-chromium'],
  ratios: values.ratios.split(',').map(Number),
  limitBytes: Number(values['limit-gb']) * 1024 ** 3,
  reserveBytes: Number(values['reserve-gb']) * 1024 ** 3,
  scroll: !values['no-scroll'],
  // How long the window stands idle before Open…, as a person choosing a file
  // in the dialog would take; the editor warms its renderer up meanwhile.
  idleMs: Number(values['idle-s']) * 1000,
  json: values.json,
};
