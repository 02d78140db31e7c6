// Who is talking or whispering now, by session, and whether the own voice goes
// out as a whisper. Written only by boot from the core's talking events.
import { createStore, useStore } from 'zustand';

export const talkingStore = createStore<{ talking: Record<number, 1 | 2>; selfWhisper: boolean }>(() => ({
  talking: {},
  selfWhisper: false,
}));
export const useTalking = <T>(sel: (s: { talking: Record<number, 1 | 2>; selfWhisper: boolean }) => T): T =>
  useStore(talkingStore, sel);
