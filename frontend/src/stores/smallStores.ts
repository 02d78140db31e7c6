// The small stores, each written only by the parts named: talking marks and stats
// (written by boot's events), typing (stores/typing), streams (stores/streams and
// the streams views), video status (the decoder client), the locale (main and
// AppRoot) and the tree's keyboard focus (the channel tree).
import { createStore, useStore } from 'zustand';
import type { ConnStats, MyShareView, ScreenView } from '../backend/types';

export const talkingStore = createStore<{ talking: Record<number, 1 | 2>; selfWhisper: boolean }>(() => ({
  talking: {},
  selfWhisper: false,
}));
export const useTalking = <T>(sel: (s: { talking: Record<number, 1 | 2>; selfWhisper: boolean }) => T): T =>
  useStore(talkingStore, sel);

export interface TypingMark {
  session: number;
  nick: string;
  until: number;
}
export const typingStore = createStore<{ typing: Record<string, TypingMark[]> }>(() => ({ typing: {} }));

export const statsStore = createStore<{ stats?: ConnStats; rtt: number[] }>(() => ({ rtt: [] }));
export const useStats = <T>(sel: (s: { stats?: ConnStats; rtt: number[] }) => T): T => useStore(statsStore, sel);

export interface StreamStoreState {
  screens: ScreenView[];
  myShares: MyShareView[];
  supported: boolean;
  watching: number[];
  focusKey?: string;
  pseudoFull?: string;
  pickerOpen: boolean;
}
export const streamStore = createStore<StreamStoreState>(() => ({
  screens: [],
  myShares: [],
  supported: false,
  watching: [],
  pickerOpen: false,
}));
export const useStreams = <T>(sel: (s: StreamStoreState) => T): T => useStore(streamStore, sel);

export const videoStore = createStore<{ status: Record<number, string>; link: string; problem: string }>(() => ({
  status: {},
  link: 'idle',
  problem: '',
}));

export const localeStore = createStore<{ locale: 'en' | 'de' }>(() => ({ locale: 'en' }));
export const useLocale = (): 'en' | 'de' => useStore(localeStore, (s) => s.locale);

export const treeFocusStore = createStore<{ key?: string }>(() => ({}));
export const useTreeFocus = (): string | undefined => useStore(treeFocusStore, (s) => s.key);

/** The level meter is not a store: readers poll the last sample on animation frames. */
export const meter = {
  last: undefined as { payload: unknown; at: number } | undefined,
  count: 0,
  set(payload: unknown): void {
    meter.last = { payload, at: Date.now() };
    meter.count++;
  },
  current(): unknown | undefined {
    if (!meter.last || Date.now() - meter.last.at > 500) return undefined;
    return meter.last.payload;
  },
};
