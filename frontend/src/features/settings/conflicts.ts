// Which actions share a key set: every binding is indexed by its key codes
// sorted ascending and joined by ",".
import type { Hotkeys, KeyBinding } from '../../app/settings';

export const keySet = (keys: number[]): string => [...keys].sort((a, b) => a - b).join(',');

export type Labeler = (key: 'audio.mode.ptt' | 'hotkeys.toggleMute' | 'hotkeys.toggleDeafen' | 'hotkeys.toggleAway' | 'hotkeys.screenStop') => string;

/** Key set → labels of the actions bound to it (a label once per binding). */
export function bindingIndex(h: Hotkeys, label: Labeler, whisperName: (n: number) => string): Map<string, string[]> {
  const idx = new Map<string, string[]>();
  const add = (b: KeyBinding | undefined, l: string) => {
    if (!b?.keys?.length) return;
    const k = keySet(b.keys);
    idx.set(k, [...(idx.get(k) ?? []), l]);
  };
  h.pushToTalk.forEach((b) => add(b, label('audio.mode.ptt')));
  h.toggleMute.forEach((b) => add(b, label('hotkeys.toggleMute')));
  h.toggleDeafen.forEach((b) => add(b, label('hotkeys.toggleDeafen')));
  h.toggleAway.forEach((b) => add(b, label('hotkeys.toggleAway')));
  h.screenStop.forEach((b) => add(b, label('hotkeys.screenStop')));
  h.whispers.forEach((w, i) => add(w.binding, typeof w.name === 'string' && w.name ? w.name : whisperName(i + 1)));
  return idx;
}

/** The other actions of a key set: the labels under it without the asker's own label (removed once). */
export function conflictsOf(idx: Map<string, string[]>, keys: number[], own: string): string[] {
  const list = [...(idx.get(keySet(keys)) ?? [])];
  const i = list.indexOf(own);
  if (i >= 0) list.splice(i, 1);
  return list;
}
