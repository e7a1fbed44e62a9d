// @vitest-environment node
import { execFile } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { pdfText } from '../src/viewer/pdf-text.js';
import { patchPageLookup } from '../vite/pdfjs-page-lookup.js';

const PDFJS = new URL('../node_modules/pdfjs-dist/', import.meta.url).pathname;
const PROBE = new URL('./support/page-lookup-probe.mjs', import.meta.url).pathname;

// A page tree, written out as a PDF. A number is a page of that width; an
// array is a /Pages node of those kids; { kids, count } a node whose /Count
// says `count`; { inline: width } a page dict written inside its parent's
// Kids; 'missing' a reference to an object the file does not have; 'root' a
// reference back to the tree's root.
function pdfOfTree(tree) {
  const bodies = [];
  const add = () => bodies.push(null);
  const leaves = (node) => {
    if (typeof node === 'number' || node?.inline) return 1;
    if (Array.isArray(node) || node?.kids) return (node.kids ?? node).reduce((sum, kid) => sum + leaves(kid), 0);
    return 0;
  };
  const write = (node, parent) => {
    if (node === 'missing') return '999 0 R';
    if (node === 'root') return '2 0 R';
    if (node.inline) return `<< /Type /Page /Parent ${parent} 0 R /MediaBox [0 0 ${node.inline} 100] >>`;
    const number = add();
    if (typeof node === 'number') {
      bodies[number - 1] = `<< /Type /Page /Parent ${parent} 0 R /MediaBox [0 0 ${node} 100] >>`;
    } else {
      const kids = (node.kids ?? node).map((kid) => write(kid, number));
      const count = node.count ?? leaves(node);
      const up = parent ? ` /Parent ${parent} 0 R` : '';
      bodies[number - 1] = `<< /Type /Pages${up} /Count ${count} /Kids [${kids.join(' ')}] >>`;
    }
    return `${number} 0 R`;
  };
  add();
  bodies[0] = '<< /Type /Catalog /Pages 2 0 R >>';
  write(tree, 0);
  return pdfText(bodies);
}

const widths = (count, from) => Array.from({ length: count }, (_, i) => from + i);

const TREES = {
  'a flat tree': widths(40, 100),
  'nested nodes of uneven depth': [[101, 102, 103], 104, [[105, 106], [107, 108, 109, 110]], widths(5, 111)],
  'a node claiming more pages than it has': [{ kids: [201, 202], count: 4 }, [203, 204, 205]],
  'a node claiming fewer pages than it has': [{ kids: [301, 302, 303], count: 1 }, [304, 305]],
  'a root claiming more pages than the tree has': { kids: [[401, 402], 403], count: 6 },
  'page dicts written inside Kids': [501, { inline: 502 }, [503, { inline: 504 }], 505],
  'a kid pointing at nothing': [601, 'missing', [602, 603]],
  'a tree leading back to its root': [701, [702, 'root'], 703],
};

async function lookUpAll(worker, paths) {
  const { stdout } = await promisify(execFile)(process.execPath, [PROBE, worker, ...paths], {
    maxBuffer: 64 * 1024 * 1024,
  });
  return JSON.parse(stdout);
}

describe("PDF.js's page lookup, patched to jump over counted kids", () => {
  let folder;
  let paths;
  beforeAll(() => {
    folder = mkdtempSync(join(tmpdir(), 'folvane-page-lookup-'));
    const stock = readFileSync(`${PDFJS}legacy/build/pdf.worker.mjs`, 'utf8');
    writeFileSync(join(folder, 'patched.mjs'), patchPageLookup(stock));
    paths = Object.keys(TREES).map((name, i) => {
      const path = join(folder, `tree-${i}.pdf`);
      writeFileSync(path, pdfOfTree(TREES[name]), 'latin1');
      return path;
    });
  });
  afterAll(() => rmSync(folder, { recursive: true, force: true }));

  it('finds the page, or the error, that PDF.js itself finds, whatever the tree and the order of asking', async () => {
    const [stock, patched] = await Promise.all([
      lookUpAll(`${PDFJS}legacy/build/pdf.worker.mjs`, paths),
      lookUpAll(join(folder, 'patched.mjs'), paths),
    ]);
    Object.keys(TREES).forEach((name, i) => expect({ [name]: patched[paths[i]] }).toEqual({ [name]: stock[paths[i]] }));
    // Not two identical failures: the flat tree reads every page, in order.
    const flat = patched[paths[0]].inOrder;
    expect(flat.map(({ view }) => view[2])).toEqual(widths(40, 100));
  }, 60000);

  it("fails the build when PDF.js's worker is not the one the patch was written for", () => {
    const worker = readFileSync(`${PDFJS}build/pdf.worker.mjs`, 'utf8');
    expect(patchPageLookup(worker)).toContain('pagesBefore(kids)');
    const changed = worker.replace('last >= 0; last--', 'last > -1; last--');
    expect(() => patchPageLookup(changed)).toThrow(/pdfjs-page-lookup/);
    expect(() => patchPageLookup(patchPageLookup(worker))).toThrow(/pdfjs-page-lookup/);
  });
});
