// The window counts as focused while the document has focus and is visible.
// Regaining focus while the system blocks the microphone re-checks the audio.
import { loadAudioDevices } from './actions';
import { api } from '../backend';
import { appStore } from './appStore';
import { patch } from './patch';
import { uiStore } from './uiStore';

function evaluate(): void {
  const focused = document.hasFocus() && document.visibilityState !== 'hidden';
  const was = uiStore.getState().windowFocused;
  patch(uiStore, { windowFocused: focused });
  if (!was && focused && appStore.getState().state.audio?.problem === 'permission') {
    Promise.resolve()
      .then(() => api().RecheckAudio())
      .catch(() => undefined)
      .finally(() => void loadAudioDevices(true));
  }
}

export function startWindowFocus(): void {
  window.addEventListener('focus', evaluate);
  window.addEventListener('blur', evaluate);
  document.addEventListener('visibilitychange', evaluate);
  evaluate();
}
