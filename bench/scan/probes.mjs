// Functions that run in the editor's page (through WebDriver) to time when a
// scanned page shows. A scan covers its page, so one pixel at the centre of a
// page's canvas tells whether it shows yet: reading it costs the page next to
// nothing, where scanning the whole canvas every frame would slow the drawing
// being timed. Times are page milliseconds in window.__scanMarks.

// Marks when read_file answered, when the first page shows and when the open
// was done.
export function installScanProbes() {
  const marks = (window.__scanMarks = {});
  const probe = document.createElement('canvas').getContext('2d', { willReadFrequently: true });
  probe.canvas.width = probe.canvas.height = 1;
  window.__scanShows = (canvas) => {
    if (!canvas || canvas.width === 0 || canvas.height === 0) return false;
    probe.clearRect(0, 0, 1, 1);
    probe.drawImage(canvas, canvas.width >> 1, canvas.height >> 1, 1, 1, 0, 0, 1, 1);
    const [r, g, b, a] = probe.getImageData(0, 0, 1, 1).data;
    return a > 0 && (r < 250 || g < 250 || b < 250);
  };
  window.__scanWaitFor = (canvasOf, timeout) => {
    const start = performance.now();
    return new Promise((resolve) => {
      const check = () => {
        const now = performance.now();
        if (window.__scanShows(canvasOf())) resolve(now - start);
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
    if (this.url.includes('read_file')) marks.fileRead ??= performance.now();
    return buffer;
  };
  const status = document.getElementById('status');
  new MutationObserver(() => {
    if (status.textContent.startsWith('PDF loaded')) marks.loaded ??= performance.now();
    if (status.textContent.startsWith('Could not open')) marks.failed ??= status.textContent;
  }).observe(status, { childList: true, characterData: true, subtree: true });
  const watchFirstPage = () => {
    if (marks.fileRead && window.__scanShows(document.querySelector('#pages > .page canvas'))) {
      marks.firstShown = performance.now();
    } else {
      requestAnimationFrame(watchFirstPage);
    }
  };
  requestAnimationFrame(watchFirstPage);
}

export function scanMarks() {
  return window.__scanMarks;
}

// Scrolls page `index` to the top of the view; resolves to the milliseconds
// until it shows (null after `timeout`).
export function jumpToPage(index, timeout) {
  const viewport = document.getElementById('viewport');
  const page = document.querySelectorAll('#pages > .page')[index];
  viewport.scrollTop = page.offsetTop - 24;
  return window.__scanWaitFor(() => page.querySelector('canvas'), timeout);
}
