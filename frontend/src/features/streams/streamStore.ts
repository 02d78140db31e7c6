// The screen shares seen, the own shares, what is watched and shown full
// screen, and whether the picker is open. Written by streams.ts and the
// streams views.
import { createStore, useStore } from 'zustand';
import type { MyShareView, ScreenView } from '../../backend/types';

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
