// Functions that run in the page through app.eval, to find where a point of a
// page is on screen.

// Scrolls the viewport so that the point (x, y) of page `pageIndex`'s layer is
// as near its middle as it goes, and returns the point in window coordinates
// once the scroll has been handled. Only the pages near the view are laid
// out: a page that is not is first brought near, by where the pages laid out
// stand.
export async function pagePointInWindow(pageIndex, x, y) {
  const viewport = document.getElementById('viewport');
  const pageOf = () => document.querySelector(`#pages > .page[data-page-number="${pageIndex + 1}"]`);
  const deadline = performance.now() + 30000;
  while (!pageOf() && performance.now() < deadline) {
    const pages = [...document.querySelectorAll('#pages > .page')];
    const near = pages.at(Number(pages[0].dataset.pageNumber) > pageIndex + 1 ? 0 : -1);
    viewport.scrollTop = near.offsetTop + (pageIndex + 1 - Number(near.dataset.pageNumber)) * (near.offsetHeight + 20);
    await new Promise((resolve) => requestAnimationFrame(resolve));
  }
  const layer = pageOf().querySelector('.layer');
  const middle = viewport.getBoundingClientRect().top + viewport.clientHeight / 2;
  viewport.scrollTop += layer.getBoundingClientRect().top + y - middle;
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  const box = layer.getBoundingClientRect();
  return { x: box.left + x, y: box.top + y };
}
