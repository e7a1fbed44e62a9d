// Build-time edits of PDF.js's modules, each naming the exact text it
// replaces: when PDF.js changes, the build fails instead of silently losing
// the edit.

// `source` with each [text, replacement] of `edits` applied; throws, naming
// `name`, when a text is not found exactly once.
export function applyEdits(name, source, edits) {
  let edited = source;
  for (const [before, after] of edits) {
    const found = edited.split(before).length - 1;
    if (found !== 1) throw new Error(`${name}: expected one ${JSON.stringify(before.trim())}, found ${found}`);
    edited = edited.replace(before, () => after);
  }
  return edited;
}

// A Vite plugin applying `patch` to PDF.js's `file` (in its build folder). A
// bundle written without that module fails too: PDF.js moved or renamed it.
export function pdfjsModulePatch(name, file, patch) {
  let patched = false;
  return {
    name,
    transform(code, id) {
      if (!id.replaceAll('\\', '/').endsWith(`/pdfjs-dist/build/${file}`)) return null;
      patched = true;
      return { code: patch(code), map: null };
    },
    generateBundle() {
      if (!patched) this.error(`${name}: PDF.js's ${file} was not in the bundle to patch`);
    },
  };
}
