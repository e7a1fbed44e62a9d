// The open document's annotations, each one record in page points: what the
// screen shows, the export draws, a project file and the recovery snapshot
// keep are all read from here. Lengths are points of the page as displayed
// (its visible box, turned by its rotation), x to the right and y down from
// its top-left corner. The list's order is the stacking order.
//
// An annotation: { id, type: 'text' | 'image', pageIndex, x, y, revision,
//   text: fontSize, text, color ("#rrggbb"),
//   image: bytes, isPng, width, height (null until the picture's proportions
//     complete them), aspect (the picture's width over height as shown) }
// Every change goes through these functions, which raise its revision and
// tell the listeners on the event bus.
import { dispatch } from '../shell/event-bus.js';
import { assignId, state } from '../shell/state.js';

export function addAnnotation(fields) {
  if (!state.pageViews[fields.pageIndex]) {
    throw new Error(`There is no page ${fields.pageIndex + 1}.`);
  }
  const annotation = { ...fields, id: assignId(fields.id), revision: 1 };
  state.annotations.push(annotation);
  dispatch('annotationadded', { annotation });
  return annotation;
}

export function updateAnnotation(annotation, changes) {
  Object.assign(annotation, changes);
  annotation.revision += 1;
  dispatch('annotationchanged', { annotation, changes });
}

// An annotation moved to another page goes on top there: last in the list,
// which the export and the project file follow, so that it stacks the same
// on screen, in the PDF and once reopened.
export function moveAnnotationToPage(annotation, pageIndex, place) {
  const index = state.annotations.indexOf(annotation);
  if (index >= 0) state.annotations.splice(index, 1);
  state.annotations.push(annotation);
  updateAnnotation(annotation, { pageIndex, ...place });
}

export function discardAnnotation(annotation) {
  const index = state.annotations.indexOf(annotation);
  if (index < 0) return;
  state.annotations.splice(index, 1);
  dispatch('annotationremoved', { annotation });
}

// Every annotation goes, with the document they were on.
export function clearAnnotations() {
  const gone = state.annotations;
  state.annotations = [];
  for (const annotation of gone) dispatch('annotationremoved', { annotation });
}
