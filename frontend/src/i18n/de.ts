import { en, type Entry, type TextKey } from './en';
export const de: Record<TextKey, Entry> = { ...en };
