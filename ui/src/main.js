import './style.css';
import {
  onAddImageClick,
  onFontSizeInput,
  onImageChosen,
  onTextColorInput,
  insertText,
} from './annotations.js';
import { openFile } from './document.js';
import { saveFlattenedPdf } from './export.js';
import {
  onContextMenu,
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

els.openBtn.addEventListener('click', () => openFile());
els.openBtn2.addEventListener('click', () => openFile());
els.addTextBtn.addEventListener('click', () => insertText());
els.addImageBtn.addEventListener('click', onAddImageClick);
els.imageInput.addEventListener('change', onImageChosen);
els.fontSize.addEventListener('input', onFontSizeInput);
els.textColor.addEventListener('input', onTextColorInput);
els.saveBtn.addEventListener('click', () => saveFlattenedPdf());
els.saveProjectBtn.addEventListener('click', () => saveProject());

document.addEventListener('contextmenu', onContextMenu);
els.contextMenu.addEventListener('click', onMenuClick);
window.addEventListener('pointerdown', onWindowPointerDown, true);
window.addEventListener('keydown', onEscapeKey);
window.addEventListener('keydown', onDeleteKey);
els.viewport.addEventListener('scroll', hideContextMenu);
els.viewport.addEventListener('pointerdown', onViewportPointerDown);
