// Functions that run in the page (through WebDriver) to time what the user sees.
// They reach the editor only through the DOM and the bridge object. Each is sent
// on its own, so shared helpers live on window, set up by installOpenProbes.

// Installs the timers of one open: when read_file answered, when the first
// canvas shows content, when every page element exists and when the "PDF
// loaded" notice came. Times are page milliseconds in window.__benchMarks.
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
    if (!marks.laidOut && pages.children.length >= expectedPages) marks.laidOut = performance.now();
  }).observe(pages, { childList: true });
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

// Scrolls page `index` to the top of the view; resolves to the milliseconds
// until its canvas shows content (null after `timeout`).
export function jumpToPage(index, timeout) {
  const viewport = document.getElementById('viewport');
  const page = document.querySelectorAll('#pages > .page')[index];
  viewport.scrollTop = page.offsetTop - 24;
  return window.__benchWaitForContent(() => page.querySelector('canvas'), timeout);
}

export function scrollToTop() {
  document.getElementById('viewport').scrollTop = 0;
}

// Moves down by `screens` screens at a time, up to `steps` times, each time
// waiting until the page at the centre of the view shows content. Returns
// whether it reached the end and how often the centre page stayed blank.
export async function scrollDown(steps, screens, timeout) {
  const viewport = document.getElementById('viewport');
  const pages = [...document.querySelectorAll('#pages > .page')];
  const centrePage = () => {
    const centre = viewport.scrollTop + viewport.clientHeight / 2;
    return pages.find((page) => page.offsetTop + page.offsetHeight >= centre) ?? pages.at(-1);
  };
  let blank = 0;
  for (let step = 0; step < steps; step++) {
    const page = centrePage();
    if ((await window.__benchWaitForContent(() => page.querySelector('canvas'), timeout)) === null) blank += 1;
    const before = viewport.scrollTop;
    viewport.scrollTop += screens * viewport.clientHeight;
    if (viewport.scrollTop === before) return { atEnd: true, blank };
  }
  return { atEnd: false, blank };
}

// Counts the pages and the canvases holding pixels.
export function canvasCensus() {
  const canvases = [...document.querySelectorAll('#pages > .page canvas')];
  return {
    pages: canvases.length,
    withPixels: canvases.filter((canvas) => canvas.width > 0 && canvas.height > 0).length,
  };
}
