// The connection's statistics and the recent round trips. Written only by
// boot from the core's stats events.
import { createStore, useStore } from 'zustand';
import type { ConnStats } from '../../backend/types';

export const statsStore = createStore<{ stats?: ConnStats; rtt: number[] }>(() => ({ rtt: [] }));
export const useStats = <T>(sel: (s: { stats?: ConnStats; rtt: number[] }) => T): T => useStore(statsStore, sel);
