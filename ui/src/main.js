import './style.css';
import {
  onAddImageClick,
  onFontSizeInput,
  onImageChosen,
  onTextColorInput,
  insertText,
} from './annotations.js';
import { runFileCommand } from './busy.js';
import { openFile } from './document.js';
import { onTabAroundColourField } from './keyboard.js';
import { saveFlattenedPdf } from './export.js';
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
} from './menu.js';
import { installPageShadow } from './page-shadow.js';
import { saveProject } from './project.js';
import { startRecovery } from './recovery.js';
import { initPdfWorker } from './render.js';
import { els, lookupElements } from './state.js';

lookupElements();
installPageShadow();
initPdfWorker();
startRecovery();

els.openBtn.addEventListener('click', () => runFileCommand(openFile));
els.openBtn2.addEventListener('click', () => runFileCommand(openFile));
els.addTextBtn.addEventListener('click', () => insertText());
els.addImageBtn.addEventListener('click', onAddImageClick);
els.imageInput.addEventListener('change', onImageChosen);
els.fontSize.addEventListener('input', onFontSizeInput);
els.textColor.addEventListener('input', onTextColorInput);
els.saveBtn.addEventListener('click', () => runFileCommand(saveFlattenedPdf));
els.saveProjectBtn.addEventListener('click', () => runFileCommand(saveProject));

document.addEventListener('contextmenu', onContextMenu);
els.contextMenu.addEventListener('click', onMenuClick);
els.contextMenu.addEventListener('keydown', onContextMenuItemKey);
window.addEventListener('pointerdown', onWindowPointerDown, true);
window.addEventListener('keydown', onEscapeKey);
window.addEventListener('keydown', onDeleteKey);
window.addEventListener('keydown', onContextMenuKey);
window.addEventListener('keydown', onTabAroundColourField);
els.viewport.addEventListener('scroll', hideContextMenu);
els.viewport.addEventListener('pointerdown', onViewportPointerDown);
