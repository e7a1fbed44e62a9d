import './style.css';
import {
  onAddImageClick,
  onFontSizeInput,
  onImageChosen,
  onTextColorInput,
  insertText,
} from './annotations/annotations.js';
import { runFileCommand } from './shell/busy.js';
import { openFile } from './files/document.js';
import { onTabAroundColourField } from './annotations/keyboard.js';
import { saveFlattenedPdf } from './files/export.js';
import {
  onContextMenu,
  onContextMenuItemKey,
  onContextMenuKey,
  onDeleteKey,
  onEscapeKey,
  onMenuClick,
  onViewportPointerDown,
  onWindowPointerDown,
  hideContextMenu,
} from './annotations/menu.js';
import { installPageShadow } from './viewer/page-shadow.js';
import { saveProject } from './files/project.js';
import { startRecovery } from './recovery/recovery.js';
import { afterRecovery, isDocumentHeld } from './recovery/recovery-gate.js';
import { initPdfWorker } from './viewer/render.js';
import { whileSaving } from './recovery/snapshot.js';
import { els, lookupElements } from './shell/state.js';

lookupElements();
installPageShadow();
initPdfWorker();
startRecovery();

// While a restart's recovery holds the document, what would save or change it does nothing;
// before the page knows whether it must put work back, it waits. Open, Save As and Save
// Project run one at a time.
els.openBtn.addEventListener('click', afterRecovery(() => runFileCommand(openFile)));
els.openBtn2.addEventListener('click', afterRecovery(() => runFileCommand(openFile)));
els.addTextBtn.addEventListener('click', afterRecovery(() => insertText()));
els.addImageBtn.addEventListener('click', afterRecovery(onAddImageClick));
els.imageInput.addEventListener('change', afterRecovery(onImageChosen));
els.fontSize.addEventListener('input', afterRecovery(onFontSizeInput));
els.textColor.addEventListener('input', afterRecovery(onTextColorInput));
els.saveBtn.addEventListener(
  'click',
  afterRecovery(() => runFileCommand(() => whileSaving('pdf', saveFlattenedPdf))),
);
els.saveProjectBtn.addEventListener(
  'click',
  afterRecovery(() => runFileCommand(() => whileSaving('project', saveProject))),
);

document.addEventListener('contextmenu', (event) => {
  if (isDocumentHeld()) event.preventDefault();
  else onContextMenu(event);
});
els.contextMenu.addEventListener('click', afterRecovery(onMenuClick));
els.contextMenu.addEventListener('keydown', (event) => isDocumentHeld() || onContextMenuItemKey(event));
window.addEventListener('pointerdown', onWindowPointerDown, true);
window.addEventListener('keydown', onEscapeKey);
window.addEventListener('keydown', (event) => isDocumentHeld() || onDeleteKey(event));
window.addEventListener('keydown', (event) => isDocumentHeld() || onContextMenuKey(event));
window.addEventListener('keydown', onTabAroundColourField);
els.viewport.addEventListener('scroll', hideContextMenu);
els.viewport.addEventListener('pointerdown', onViewportPointerDown);
