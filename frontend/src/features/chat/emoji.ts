// Emoji lookups over the catalogue: shortcodes, search, the recent list and
// the test for texts that are shown enlarged.
import { emojiList, type EmojiEntry } from './emojiCatalog';

const SHORTCODE_WORD = /^[\p{L}\p{N}_+-]+$/u;
const ALIASES: [string, string][] = [
  ['thumbs_up', '\u{1F44D}'],
  ['thumbs_down', '\u{1F44E}'],
  ['heart', '\u2764\uFE0F'],
  ['lol', '\u{1F602}'],
  ['gg', '\u{1F3AE}'],
  ['ok', '\u{1F44C}'],
  ['check', '\u2705'],
  ['party', '\u{1F389}'],
  ['sad', '\u{1F622}'],
  ['cool', '\u{1F60E}'],
];

function buildShortcodes(): Map<string, string> {
  const map = new Map<string, string>();
  const add = (name: string, emoji: string) => {
    const k = name.toLowerCase();
    if (!map.has(k)) map.set(k, emoji);
  };
  for (const e of emojiList) add(e.name, e.emoji);
  for (const e of emojiList) {
    for (const w of (e.en + ' ' + e.de).split(' ')) {
      if (!w || !SHORTCODE_WORD.test(w)) continue;
      if (w.includes('_') || w === '+1' || w === '-1' || w === '100') add(w, e.emoji);
    }
  }
  for (const [name, emoji] of ALIASES) add(name, emoji);
  return map;
}

/** Shortcode (lower case) to emoji, built once. */
export const emojiShortcodes: ReadonlyMap<string, string> = buildShortcodes();

export function shortcodeEmoji(name: string): string | undefined {
  return emojiShortcodes.get(name.toLowerCase());
}

const byEmoji = new Map(emojiList.map((e) => [e.emoji, e] as const));
export const emojiEntry = (emoji: string): EmojiEntry | undefined => byEmoji.get(emoji);

/**
 * Catalogue entries for a query: the emoji whose shortcode it is exactly
 * (":smile" picks 😄, not the earlier ":smiley:"), then names starting with
 * it, then names or keywords containing it.
 */
export function searchEmoji(query: string, limit: number): EmojiEntry[] {
  let q = query.trim().toLowerCase();
  if (q.startsWith(':')) q = q.slice(1);
  if (q.endsWith(':')) q = q.slice(0, -1);
  if (!q || limit <= 0) return [];
  const code = emojiShortcodes.get(q);
  const exact = code === undefined ? undefined : byEmoji.get(code);
  const first: EmojiEntry[] = exact ? [exact] : [];
  const rest: EmojiEntry[] = [];
  for (const e of emojiList) {
    if (e === exact) continue;
    if (e.name.startsWith(q)) first.push(e);
    else if (e.name.includes(q) || e.en.includes(q) || e.de.includes(q)) rest.push(e);
    if (first.length >= limit) break;
  }
  return first.concat(rest).slice(0, limit);
}

// The recent list lives in the web view's storage; failures are ignored.
export const RECENT_KEY = 'voxharbor.recentEmoji';
export const RECENT_MAX = 24;

export function readRecentEmoji(): string[] {
  try {
    const v = JSON.parse(window.localStorage.getItem(RECENT_KEY) ?? '[]');
    return Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string').slice(0, RECENT_MAX) : [];
  } catch {
    return [];
  }
}

export function rememberEmoji(emoji: string): string[] {
  const list = [emoji, ...readRecentEmoji().filter((e) => e !== emoji)].slice(0, RECENT_MAX);
  try {
    window.localStorage.setItem(RECENT_KEY, JSON.stringify(list));
  } catch {
    /* storage failures are ignored */
  }
  return list;
}

const PICTOGRAPH = /\p{Extended_Pictographic}/u;
// Pictographs with their variation selectors, joiners, skin tones, tag
// characters and keycaps, and white space.
const EMOJI_ONLY = /^(?:\p{Extended_Pictographic}|[\uFE0E\uFE0F\u200D\u20E3\u{1F3FB}-\u{1F3FF}\u{E0020}-\u{E007F}]|\s)+$/u;

/** A text of 1 to 6 pictographs (a joined sequence counts once per pictograph) and spaces, at most 32 characters. */
export function isJumbo(text: string): boolean {
  const t = text.trim();
  if (!t) return false;
  const cps = Array.from(t);
  if (cps.length > 32 || !EMOJI_ONLY.test(t)) return false;
  let n = 0;
  for (const c of cps) if (PICTOGRAPH.test(c)) n++;
  return n >= 1 && n <= 6;
}
