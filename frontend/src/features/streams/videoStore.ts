// Each watched share's decoder status, the video link's state and its
// problem. Written only by the decoder client.
import { createStore } from 'zustand';

export const videoStore = createStore<{ status: Record<number, string>; link: string; problem: string }>(() => ({
  status: {},
  link: 'idle',
  problem: '',
}));
