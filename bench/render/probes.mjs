// Functions that run in the page (through WebDriver) to time what the user sees.
// They reach the editor only through the DOM and the bridge object. Each is sent
// on its own, so shared helpers live on window, set up by installOpenProbes.

// Installs the timers of one open: when read_file answered, when the first
// canvas shows content, when every page has its place (every page element
// exists, or, where only the pages near the view are laid out, the column of
// pages has its height) and when the "PDF loaded" notice came. Times are page
// milliseconds in window.__benchMarks.
export function installOpenProbes(expectedPages) {
  const marks = (window.__benchMarks = {});
  const probe = document.createElement('canvas');
  probe.width = probe.height = 96;
  const probeContext = probe.getContext('2d', { willReadFrequently: true });
  // A canvas shows content once some pixel is neither transparent nor white;
  // a downscaled copy is enough to see lines of text.
  window.__benchShowsContent = (canvas) => {
    if (!canvas || canvas.width === 0 || canvas.height === 0) return false;
    probeContext.clearRect(0, 0, probe.width, probe.height);
    probeContext.drawImage(canvas, 0, 0, probe.width, probe.height);
    const { data } = probeContext.getImageData(0, 0, probe.width, probe.height);
    for (let i = 0; i < data.length; i += 4) {
      if (data[i + 3] > 0 && (data[i] < 250 || data[i + 1] < 250 || data[i + 2] < 250)) return true;
    }
    return false;
  };

  // Resolves to the milliseconds until the canvas `canvasOf()` gives shows content, or null.
  window.__benchWaitForContent = (canvasOf, timeout) => {
    const start = performance.now();
    return new Promise((resolve) => {
      const check = () => {
        const now = performance.now();
        if (window.__benchShowsContent(canvasOf())) resolve(now - start);
        else if (now - start > timeout) resolve(null);
        else requestAnimationFrame(check);
      };
      requestAnimationFrame(check);
    });
  };

  // The bridge object is frozen; its binary answers come through Response.arrayBuffer.
  const arrayBuffer = Response.prototype.arrayBuffer;
  Response.prototype.arrayBuffer = async function timedArrayBuffer() {
    const buffer = await arrayBuffer.call(this);
    if (this.url.includes('read_file')) marks.fileRead = performance.now();
    return buffer;
  };

  const pages = document.getElementById('pages');
  new MutationObserver(() => {
    const placed = pages.children.length >= expectedPages || pages.style.height !== '';
    if (!marks.laidOut && placed) marks.laidOut = performance.now();
  }).observe(pages, { childList: true, attributes: true, attributeFilter: ['style'] });

  // Page `number` (from 1) if it is laid out: by its number where pages carry
  // one (only those near the view are laid out), else by its place.
  window.__benchPage = (number) => {
    const numbered = pages.querySelector('.page[data-page-number]') !== null;
    return numbered ? pages.querySelector(`.page[data-page-number="${number}"]`) : pages.children[number - 1] ?? null;
  };
  // Brings page `number` of `pageCount` pages of one size to the top of the
  // view, however far: to where the pages laid out say it stands, then to the
  // page once laid out. A column too tall for the engine is squeezed into a
  // shorter scroll range, over which short scrolls move the view as far as
  // they scroll and longer ones in proportion. Resolves to whether it got there.
  window.__benchGoToPage = async (number, pageCount, timeout) => {
    const viewport = document.getElementById('viewport');
    const gap = 20;
    const start = performance.now();
    for (;;) {
      const page = window.__benchPage(number);
      const { scrollTop, clientHeight, scrollHeight } = viewport;
      const scrollEnd = scrollHeight - clientHeight;
      if (page && (Math.abs(scrollTop - page.offsetTop) < 1 || scrollTop >= scrollEnd - 1)) return true;
      if (performance.now() - start > timeout) return false;
      const known = page ?? pages.querySelector('.page');
      const pitch = known.offsetHeight + gap;
      const knownNumber = page ? number : Number(known.dataset.pageNumber);
      const target = known.offsetTop + (number - knownNumber) * pitch;
      const height = pageCount * pitch - gap;
      const squeezed = pages.style.height !== '' && height > parseFloat(pages.style.height) + 1;
      const short = 1.5 * clientHeight;
      if (!squeezed) {
        viewport.scrollTop = target;
      } else if (Math.abs(target - scrollTop) <= short || page) {
        viewport.scrollTop = scrollTop + Math.max(-short, Math.min(short, target - scrollTop));
      } else {
        const origin = pages.offsetTop;
        viewport.scrollTop = (scrollEnd * ((number - 1) * pitch + origin)) / (height + 2 * origin - clientHeight);
      }
      await new Promise((resolve) => requestAnimationFrame(resolve));
    }
  };
  const status = document.getElementById('status');
  new MutationObserver(() => {
    if (!marks.loaded && status.textContent.startsWith('PDF loaded')) marks.loaded = performance.now();
    if (!marks.failed && status.textContent.startsWith('Could not open')) marks.failed = status.textContent;
  }).observe(status, { childList: true, characterData: true, subtree: true });

  const watchFirstPage = () => {
    if (marks.fileRead && window.__benchShowsContent(pages.querySelector('.page canvas'))) {
      marks.firstVisible = performance.now();
    } else {
      requestAnimationFrame(watchFirstPage);
    }
  };
  requestAnimationFrame(watchFirstPage);
}

export function openMarks() {
  return { ...window.__benchMarks, pagesShown: document.querySelectorAll('#pages > .page').length };
}

// Scrolls page `number` of `pageCount` to the top of the view; resolves to the
// milliseconds until its canvas shows content (null after `timeout`).
export async function jumpToPage(number, pageCount, timeout) {
  const start = performance.now();
  if (!(await window.__benchGoToPage(number, pageCount, timeout))) return null;
  const left = timeout - (performance.now() - start);
  const shown = await window.__benchWaitForContent(() => window.__benchPage(number)?.querySelector('canvas'), left);
  return shown === null ? null : performance.now() - start;
}

// Places a text box on page `number`, in view, as a right-click and the
// menu's "Insert text" do; resolves to whether the box stands on that page.
export function placeTextOnPage(number) {
  const layer = window.__benchPage(number)?.querySelector('.layer');
  if (!layer) return false;
  const box = layer.getBoundingClientRect();
  const at = { bubbles: true, cancelable: true, clientX: box.left + 200, clientY: box.top + 150, button: 2 };
  layer.dispatchEvent(new MouseEvent('contextmenu', at));
  document.querySelector('.context-item[data-action="insert-text"]').click();
  const placed = [...document.querySelectorAll('.annotation.text')].at(-1);
  return placed?.parentElement === layer;
}

// Counts the pages and the canvases holding pixels.
export function canvasCensus() {
  const canvases = [...document.querySelectorAll('#pages > .page canvas')];
  return {
    pages: canvases.length,
    withPixels: canvases.filter((canvas) => canvas.width > 0 && canvas.height > 0).length,
  };
}
