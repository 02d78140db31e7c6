// The hook that reads who else is typing in one chat.
import { useStore } from 'zustand';
import { typingStore, type TypingMark } from './typingStore';

const NONE: TypingMark[] = [];

/** The typing marks of others in one chat. */
export function useTyping(chatKey: string): TypingMark[] {
  return useStore(typingStore, (s) => s.typing[chatKey] ?? NONE);
}
