// Opens each PDF given with PDF.js's Node build and the worker given, asks for
// every page at once (in order, then in reverse order in a fresh open) and
// prints which page each request found, or its error, as JSON. A process of
// its own per worker: PDF.js loads its worker module once per process.
//
//   node page-lookup-probe.mjs WORKER PDF…
import { readFileSync } from 'node:fs';
import { pathToFileURL } from 'node:url';
import { getDocument, GlobalWorkerOptions } from 'pdfjs-dist/legacy/build/pdf.mjs';

const [workerPath, ...pdfs] = process.argv.slice(2);
GlobalWorkerOptions.workerSrc = pathToFileURL(workerPath).href;

async function lookUp(path, order) {
  const task = getDocument({ data: new Uint8Array(readFileSync(path)), verbosity: 0 });
  try {
    const pdf = await task.promise;
    const numbers = Array.from({ length: pdf.numPages }, (_, i) => i + 1);
    if (order === 'reverse') numbers.reverse();
    const outcomes = await Promise.allSettled(numbers.map((number) => pdf.getPage(number)));
    return outcomes.map((outcome, i) => {
      if (outcome.status === 'rejected') return { number: numbers[i], error: outcome.reason.message };
      const { ref, view } = outcome.value;
      return { number: numbers[i], ref: `${ref?.num} ${ref?.gen}`, view };
    });
  } catch (error) {
    return { error: error.message };
  } finally {
    await task.destroy();
  }
}

const results = {};
for (const path of pdfs) {
  results[path] = { inOrder: await lookUp(path, 'in order'), reversed: await lookUp(path, 'reverse') };
}
process.stdout.write(JSON.stringify(results));
