// Functions that run in the page through app.eval, to find where a point of a
// page is on screen.

// Scrolls the viewport so that the point (x, y) of page `pageIndex`'s layer is
// as near its middle as it goes, and returns the point in window coordinates
// once the scroll has been handled.
export async function pagePointInWindow(pageIndex, x, y) {
  const layer = document.querySelectorAll('#pages .layer')[pageIndex];
  const viewport = document.getElementById('viewport');
  const middle = viewport.getBoundingClientRect().top + viewport.clientHeight / 2;
  viewport.scrollTop += layer.getBoundingClientRect().top + y - middle;
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  const box = layer.getBoundingClientRect();
  return { x: box.left + x, y: box.top + y };
}
