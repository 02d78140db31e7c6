// Whisper lists: new ids and default names.
import type { WhisperBinding } from '../../app/settings';

export const MAX_WHISPERS = 8;

export function newWhisperId(rand: (n: number) => Uint8Array = (n) => crypto.getRandomValues(new Uint8Array(n))): string {
  return 'w-' + [...rand(8)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

/** The first default name (n = 1, 2, …) no list is called. */
export function nextWhisperName(lists: WhisperBinding[], nameOf: (n: number) => string): string {
  const taken = new Set(lists.map((w) => w.name));
  for (let n = 1; ; n++) if (!taken.has(nameOf(n))) return nameOf(n);
}

export function newWhisperList(lists: WhisperBinding[], nameOf: (n: number) => string, id = newWhisperId()): WhisperBinding {
  return { id, name: nextWhisperName(lists, nameOf), binding: { keys: [] }, server: '', channels: [], subchannels: false, uids: [], parentChannel: false };
}
