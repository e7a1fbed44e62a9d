// The pages' shadow, 0 2px 10px #0000002e, drawn once into a nine-slice image
// that the style sheet lays around every page. A blurred box-shadow is blurred
// again at every repaint of its page, and while a page is being drawn that
// repaint comes every frame: painting on the processor at pixel ratio 2, the
// blur took longer than drawing the page itself.
const BLUR = 10;
const OFFSET_Y = 2;
const COLOR = '#0000002e';
// The shadow reaches about 3 standard deviations (half the blur each) plus the
// offset outside the page, and its corners fade as far inside along the edges.
const OUTSIDE = 20;
const INSIDE = 20;
const MIDDLE = 8;

// Sets the custom properties the style sheet reads: the image and its slice in
// image pixels, drawn at the screen's pixel ratio so that it stays smooth.
export function installPageShadow(root = document.documentElement) {
  const ratio = window.devicePixelRatio || 1;
  const side = 2 * (OUTSIDE + INSIDE) + MIDDLE;
  const canvas = document.createElement('canvas');
  canvas.width = Math.ceil(side * ratio);
  canvas.height = Math.ceil(side * ratio);
  const context = canvas.getContext('2d');
  context.scale(ratio, ratio);
  // Canvas and CSS blur alike: a Gaussian of half the blur as standard deviation.
  context.shadowBlur = BLUR * ratio;
  context.shadowOffsetY = OFFSET_Y * ratio;
  context.shadowColor = COLOR;
  context.fillStyle = '#fff';
  const page = side - 2 * OUTSIDE;
  context.fillRect(OUTSIDE, OUTSIDE, page, page);
  // The page itself covers its box; only the shadow around it is wanted.
  context.clearRect(OUTSIDE, OUTSIDE, page, page);
  root.style.setProperty('--page-shadow-image', `url(${canvas.toDataURL()})`);
  root.style.setProperty('--page-shadow-slice', String(Math.round((OUTSIDE + INSIDE) * ratio)));
}
