// Figures as Markdown table rows.
const GIB = 1024 ** 3;

export const seconds = (ms) => (ms === null || ms === undefined ? '—' : (ms / 1000).toFixed(2));
export const gib = (bytes) => (bytes ? (bytes / GIB).toFixed(2) : '—');

export function printRow(cells) {
  console.log(`| ${cells.join(' | ')} |`);
}

export function printHeader(cells) {
  printRow(cells);
  printRow(cells.map(() => '---'));
}
