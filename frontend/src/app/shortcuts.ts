// Window-wide shortcuts. Letters and the comma match physical key codes, so
// Mod+K works on any keyboard layout.
import { appStore, inSession } from './appStore';
import { ui, uiStore } from './uiStore';
import { toggleDeaf, toggleMute } from './actions';
import { isMacPlatform } from './theme';

export function tabCycle(): string[] {
  return ['server', 'channel', ...appStore.getState().state.openDms.map((d) => 'dm:' + d.uid)];
}

export function moveTab(step: 1 | -1): void {
  const cycle = tabCycle();
  const cur = uiStore.getState().activeTab;
  let i = cycle.indexOf(cur);
  if (i < 0) i = 0;
  ui.setTab(cycle[(i + step + cycle.length) % cycle.length]);
}

export function onWindowKey(e: KeyboardEvent): void {
  if (e.defaultPrevented || uiStore.getState().capturing) return;
  const mod = isMacPlatform() ? e.metaKey : e.ctrlKey;
  if (mod && !e.altKey) {
    if (e.code === 'KeyK' && !e.shiftKey) {
      e.preventDefault();
      ui.setPalette(!uiStore.getState().paletteOpen);
      return;
    }
    if (e.code === 'Comma' && !e.shiftKey) {
      e.preventDefault();
      ui.openSettings();
      return;
    }
    if (e.shiftKey && e.code === 'KeyM') {
      e.preventDefault();
      toggleMute();
      return;
    }
    if (e.shiftKey && e.code === 'KeyD') {
      e.preventDefault();
      toggleDeaf();
      return;
    }
  }
  if (e.altKey && !mod && !e.shiftKey && (e.key === 'ArrowUp' || e.key === 'ArrowDown')) {
    const s = uiStore.getState();
    if (s.settingsOpen || s.dialogs.length > 0 || !inSession(appStore.getState().state)) return;
    e.preventDefault();
    moveTab(e.key === 'ArrowUp' ? -1 : 1);
  }
}

export function installWindowShortcuts(): () => void {
  window.addEventListener('keydown', onWindowKey);
  return () => window.removeEventListener('keydown', onWindowKey);
}
