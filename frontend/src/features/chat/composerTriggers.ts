// The composer's suggestions: an "@" or ":" trigger before the caret, the
// matching members or emoji, and inserting the chosen one.
import type { UserView } from '../../backend/types';
import { collator } from '../../lib/channelTree';
import { searchEmoji } from './emoji';

export interface Trigger {
  kind: '@' | ':';
  /** Index of the "@" or ":" in the text. */
  start: number;
  query: string;
}

const SUGGESTIONS_MAX = 8;
const QUERY_MAX = 32;

/** The trigger that ends at the caret, if any. */
export function findTrigger(text: string, caret: number): Trigger | undefined {
  const before = text.slice(0, caret);
  // Up to 32 characters that are no white space, "@" or ":" (counted as code points).
  const m = /(^|[\s(])([@:])([^\s@:]*)$/u.exec(before);
  if (!m) return undefined;
  const query = m[3];
  const n = Array.from(query).length;
  if (n > QUERY_MAX) return undefined;
  const kind = m[2] as '@' | ':';
  if (kind === ':' && n < 2) return undefined;
  return { kind, start: before.length - query.length - 1, query };
}

export type Suggestion = { kind: 'user'; uid: string; nick: string } | { kind: 'emoji'; emoji: string; name: string };

/** Members (one per user id) whose nick contains the query, prefixes first, then by locale order. */
export function memberSuggestions(users: readonly UserView[], query: string): Suggestion[] {
  const q = query.toLowerCase();
  const seen = new Set<string>();
  const hits: { nick: string; uid: string; prefix: boolean }[] = [];
  for (const u of users) {
    if (!u.uid || seen.has(u.uid)) continue;
    const nick = u.nick ?? '';
    const lower = nick.toLowerCase();
    if (!lower.includes(q)) continue;
    seen.add(u.uid);
    hits.push({ nick, uid: u.uid, prefix: lower.startsWith(q) });
  }
  hits.sort((a, b) => (a.prefix === b.prefix ? collator.compare(a.nick, b.nick) : a.prefix ? -1 : 1));
  return hits.slice(0, SUGGESTIONS_MAX).map((h) => ({ kind: 'user', uid: h.uid, nick: h.nick }));
}

export function suggestionsFor(t: Trigger, users: readonly UserView[]): Suggestion[] {
  if (t.kind === '@') return memberSuggestions(users, t.query);
  return searchEmoji(t.query, SUGGESTIONS_MAX).map((e) => ({ kind: 'emoji', emoji: e.emoji, name: e.name }));
}

/** Replaces the trigger and its query; adds a space unless one follows. Returns the text and the caret. */
export function insertSuggestion(text: string, t: Trigger, s: Suggestion): { text: string; caret: number } {
  const ins = s.kind === 'user' ? '@' + s.nick : s.emoji;
  const end = t.start + 1 + t.query.length;
  const after = text.slice(end);
  const space = after.startsWith(' ') ? '' : ' ';
  const next = text.slice(0, t.start) + ins + space + after;
  return { text: next, caret: t.start + ins.length + 1 };
}

/** Replaces the selection [from, to) with an inserted text; the caret goes after it. */
export function insertAt(text: string, from: number, to: number, ins: string): { text: string; caret: number } {
  return { text: text.slice(0, from) + ins + text.slice(to), caret: from + ins.length };
}
