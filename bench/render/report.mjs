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

export function median(values) {
  if (values.length === 0) return null;
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}
