// The tree row that holds the keyboard focus. Written only by the channel tree.
import { createStore, useStore } from 'zustand';

export const treeFocusStore = createStore<{ key?: string }>(() => ({}));
export const useTreeFocus = (): string | undefined => useStore(treeFocusStore, (s) => s.key);
