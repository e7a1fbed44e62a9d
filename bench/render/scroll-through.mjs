// The one way every viewer is scrolled and timed, run in its page: the editor
// (sent through WebDriver) and PDF.js's own viewer in Chromium (imported by
// pdfjs-viewer.html) run this same function. Each is self-contained, since
// WebDriver sends only its text.

// Moves `view` (a CSS selector of the scrolling element) down a screen at a
// time from the top. After each move it looks once an animation frame at the
// pages (`pages`, a selector of page elements) in the view: a frame in which
// one of them has no drawing showing yet, or part of the view holds no page
// at all (not laid out yet), is a blank frame; once every page in the view
// shows its drawing, it moves on. A page's drawing shows when one of its
// canvases is visible and holds a pixel that is neither transparent nor
// white. Resolves to the time from the first move until the last screen was
// drawn, the frames and the blank frames (and of those, the frames in which
// part of the view held no page), or to `timedOut` after `timeout` ms without
// progress.
export function scrollThrough(view, pages, timeout) {
  const viewport = document.querySelector(view);
  const probe = document.createElement('canvas');
  probe.width = probe.height = 96;
  const probeContext = probe.getContext('2d', { willReadFrequently: true });
  // A downscaled copy is enough to see lines of text.
  const holdsDrawing = (canvas) => {
    if (canvas.width === 0 || canvas.height === 0 || !canvas.isConnected) return false;
    const style = getComputedStyle(canvas);
    if (canvas.offsetParent === null || style.visibility === 'hidden' || style.opacity === '0') return false;
    probeContext.clearRect(0, 0, probe.width, probe.height);
    probeContext.drawImage(canvas, 0, 0, probe.width, probe.height);
    const { data } = probeContext.getImageData(0, 0, probe.width, probe.height);
    for (let i = 0; i < data.length; i += 4) {
      if (data[i + 3] > 0 && (data[i] < 250 || data[i + 1] < 250 || data[i + 2] < 250)) return true;
    }
    return false;
  };
  // Canvases seen drawn are not looked at again while they keep their size.
  const drawn = new WeakMap();
  const shows = (canvas) => {
    const size = `${canvas.width}x${canvas.height}`;
    if (drawn.get(canvas) === size) return true;
    if (!holdsDrawing(canvas)) return false;
    drawn.set(canvas, size);
    return true;
  };
  // Pages may be laid out only near the view: a stretch of the view that no
  // laid-out page covers (more than the gap between pages) counts as blank.
  const GAP = 40;
  // 'drawn', 'undrawn' (a page in view shows nothing yet) or 'uncovered'.
  const viewState = () => {
    const box = viewport.getBoundingClientRect();
    const top = box.top;
    const bottom = box.top + viewport.clientHeight;
    const inView = [...document.querySelectorAll(pages)]
      .map((page) => ({ page, rect: page.getBoundingClientRect() }))
      .filter(({ rect }) => rect.bottom > top && rect.top < bottom && rect.height > 0)
      .sort((a, b) => a.rect.top - b.rect.top);
    if (inView.length === 0) return 'uncovered';
    let covered = top;
    for (const { page, rect } of inView) {
      if (rect.top > covered + GAP) return 'uncovered';
      if (![...page.querySelectorAll('canvas')].some(shows)) return 'undrawn';
      covered = Math.max(covered, rect.bottom);
    }
    const atEnd = viewport.scrollTop + viewport.clientHeight >= viewport.scrollHeight - 1;
    return covered >= bottom - GAP || atEnd ? 'drawn' : 'uncovered';
  };
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  return (async () => {
    viewport.scrollTop = 0;
    await frame();
    const started = performance.now();
    let frames = 0;
    let blankFrames = 0;
    let uncoveredFrames = 0;
    let screens = 0;
    let waitingSince = started;
    for (;;) {
      await frame();
      frames += 1;
      const now = performance.now();
      const state = viewState();
      if (state !== 'drawn') {
        blankFrames += 1;
        if (state === 'uncovered') uncoveredFrames += 1;
        if (now - waitingSince > timeout) return { timedOut: true, screens, frames, blankFrames, uncoveredFrames };
        continue;
      }
      const before = viewport.scrollTop;
      viewport.scrollTop += viewport.clientHeight;
      if (viewport.scrollTop === before) return { ms: now - started, screens, frames, blankFrames, uncoveredFrames };
      screens += 1;
      waitingSince = now;
    }
  })();
}
