// What the page tells the PDF rendering worker beside PDF.js's own messages
// (which carry a target name; PDF.js passes over any message without one).

// The page let go of a drawing under way: the pictures being decoded for it
// are wanted no more, unless another page shares them.
export const DRAWING_DROPPED = { folvaneDrawingDropped: true };

export const isDrawingDropped = (data) => data?.folvaneDrawingDropped === true;
