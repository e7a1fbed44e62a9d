import { invoke } from '../shell/bridge.js';

export function showOpenDialog(options) {
  return invoke('plugin:dialog|open', { options: Object.freeze(options) });
}

export function showSaveDialog(options) {
  return invoke('plugin:dialog|save', { options: Object.freeze(options) });
}
