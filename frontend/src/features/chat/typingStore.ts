// Who is typing in which chat, until when. Written only by the typing marks'
// sweep (typing.ts).
import { createStore } from 'zustand';

export interface TypingMark {
  session: number;
  nick: string;
  until: number;
}
export const typingStore = createStore<{ typing: Record<string, TypingMark[]> }>(() => ({ typing: {} }));
