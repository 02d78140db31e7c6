// The chat text format: a small Markdown dialect parsed into blocks and
// inline spans. Pure; characters are code points (a surrogate pair is never
// split). Every closing search runs at most once per marker and range, so
// hostile input stays linear.
import { shortcodeEmoji } from './emoji';

export type Inline =
  | { t: 'text'; text: string }
  | { t: 'br' }
  | { t: 'code'; text: string }
  | { t: 'bold' | 'italic' | 'strike' | 'spoiler'; children: Inline[] }
  | { t: 'link'; url: string }
  | { t: 'mention'; nick: string; self: boolean }
  | { t: 'emoji'; emoji: string; name: string };

export type Block =
  | { t: 'p'; children: Inline[] }
  | { t: 'h'; level: 1 | 2 | 3; children: Inline[] }
  | { t: 'list'; items: Inline[][] }
  | { t: 'code'; lang: string; code: string }
  | { t: 'quote'; blocks: Block[] };

export const MAX_DEPTH = 4;
export const LINK_WINDOW = 2048;
const SHORTCODE_MAX = 32;

const WORD = /[\p{L}\p{N}_]/u;
const SHORTCODE_CHAR = /[\p{L}\p{N}_+-]/u;
const SPACE = /\s/u;
const ESCAPABLE = new Set(['\\', '`', '*', '_', '~', '|', '>', ':', '@', '#', '-']);
const LINK_STOP = new Set(['<', '>', '"', "'", '`']);
const LINK_TRIM = new Set(['.', ',', ';', ':', '!', '?', "'", '"', '*', '_', '~', '|']);
// user info, a host name or a bracketed IPv6 address, a port; the URL parser decides the rest.
const AUTHORITY = /^(?:[^@]*@)?(?:\[[0-9A-Fa-f:.]+\]|[^[\]@:]+)(?::\d*)?$/u;
const AUTHORITY_END = new Set(['/', '?', '#', '\\']);
const LANG_TAG = /^[A-Za-z0-9_+#.-]{1,20}$/;
const FENCE_ONLY = /^\s*```\s*$/;

// Tried in this order.
const MARKERS: [string, 'spoiler' | 'bold' | 'strike' | 'italic'][] = [
  ['||', 'spoiler'],
  ['**', 'bold'],
  ['~~', 'strike'],
  ['*', 'italic'],
  ['_', 'italic'],
];

const isWord = (c: string | undefined) => c !== undefined && WORD.test(c);
const isSpace = (c: string | undefined) => c !== undefined && SPACE.test(c);

// Nick lists are indexed once per list: lower-cased nicks by length in code points.
interface NickIndex {
  lengths: number[];
  byLength: Map<number, Set<string>>;
  self: string;
}
const nickIndexes = new WeakMap<readonly string[], Map<string, NickIndex>>();

function nickIndex(nicks: readonly string[], selfNick: string): NickIndex {
  let perSelf = nickIndexes.get(nicks);
  if (!perSelf) nickIndexes.set(nicks, (perSelf = new Map()));
  const cached = perSelf.get(selfNick);
  if (cached) return cached;
  const self = selfNick.toLowerCase();
  const all = nicks.map((n) => n.toLowerCase());
  if (self && !all.includes(self)) all.push(self);
  const byLength = new Map<number, Set<string>>();
  for (const n of all) {
    const len = Array.from(n).length;
    if (len === 0) continue;
    let set = byLength.get(len);
    if (!set) byLength.set(len, (set = new Set()));
    set.add(n);
  }
  const idx = { lengths: [...byLength.keys()].sort((a, b) => b - a), byLength, self };
  perSelf.set(selfNick, idx);
  return idx;
}

class InlineParser {
  // The last failed inline-code search: no backtick in [from + 2, stop);
  // `nl` when it stopped at a line end.
  private codeFail = { from: -1, stop: -1, nl: false };

  constructor(
    private readonly c: string[],
    private readonly nicks: NickIndex | undefined,
  ) {}

  /** Parses c[from, to) at a nesting depth. */
  parse(from: number, to: number, depth: number): Inline[] {
    const c = this.c;
    const out: Inline[] = [];
    let text = '';
    const flush = () => {
      if (text) out.push({ t: 'text', text });
      text = '';
    };
    // Per marker: a closing search from here on already failed.
    const failed = new Map<string, number>();
    let i = from;
    while (i < to) {
      const ch = c[i];
      const prev = i > 0 ? c[i - 1] : undefined;
      if (ch === '\\' && i + 1 < to && ESCAPABLE.has(c[i + 1])) {
        text += c[i + 1];
        i += 2;
        continue;
      }
      if (ch === '\n') {
        flush();
        out.push({ t: 'br' });
        i++;
        continue;
      }
      if (ch === '`') {
        const end = this.codeEnd(i, to);
        if (end > 0) {
          flush();
          out.push({ t: 'code', text: c.slice(i + 1, end).join('') });
          i = end + 1;
          continue;
        }
        text += ch;
        i++;
        continue;
      }
      if (depth < MAX_DEPTH && (ch === '|' || ch === '*' || ch === '~' || ch === '_')) {
        const span = this.tryMarkers(i, to, depth, prev, failed);
        if (span) {
          flush();
          out.push(span.node);
          i = span.next;
          continue;
        }
      }
      if ((ch === 'h' || ch === 'H') && !isWord(prev)) {
        const end = this.linkEnd(i, to);
        if (end > 0) {
          flush();
          out.push({ t: 'link', url: c.slice(i, end).join('') });
          i = end;
          continue;
        }
      }
      if (ch === '@' && this.nicks && !isWord(prev)) {
        const m = this.mention(i + 1, to);
        if (m) {
          flush();
          out.push(m.node);
          i = m.next;
          continue;
        }
      }
      if (ch === ':') {
        const e = this.shortcode(i, to);
        if (e) {
          flush();
          out.push(e.node);
          i = e.next;
          continue;
        }
      }
      text += ch;
      i++;
    }
    flush();
    return out;
  }

  /** The closing backtick of inline code opened at i (at least one character between), or -1. */
  private codeEnd(i: number, to: number): number {
    const f = this.codeFail;
    if (i >= f.from && i < f.stop && (f.nl || to <= f.stop)) return -1;
    let j = i + 2;
    for (; j < to && this.c[j] !== '\n'; j++) if (this.c[j] === '`') return j;
    this.codeFail = { from: i, stop: j, nl: j < to };
    return -1;
  }

  private tryMarkers(i: number, to: number, depth: number, prev: string | undefined, failed: Map<string, number>) {
    const c = this.c;
    for (const [marker, kind] of MARKERS) {
      if (marker[0] !== c[i]) continue;
      const len = marker.length;
      if (len === 2 && c[i + 1] !== marker[1]) continue;
      if (i + len > to) continue;
      if (len === 1) {
        const next = c[i + len];
        if (next === undefined || i + len >= to || isSpace(next) || next === marker) continue;
        if (marker === '_' && isWord(prev)) continue;
      }
      const key = marker + ':' + to;
      const f = failed.get(key);
      if (f !== undefined && f <= i) continue;
      const close = this.findClose(marker, i + len, to, failed);
      if (close < 0) {
        if (f === undefined) failed.set(key, i);
        continue;
      }
      return { node: { t: kind, children: this.parse(i + len, close, depth + 1) } as Inline, next: close + len };
    }
    return undefined;
  }

  /**
   * The start of the closing marker for content beginning at `from`, on the
   * same line and before `to`, skipping escapes and inline code; -1 when none.
   */
  private findClose(marker: string, from: number, to: number, failed: Map<string, number>): number {
    const c = this.c;
    const len = marker.length;
    for (let j = from; j < to; j++) {
      const ch = c[j];
      if (ch === '\n') return -1;
      if (ch === '\\' && j + 1 < to && ESCAPABLE.has(c[j + 1])) {
        j++;
        continue;
      }
      if (ch === '`') {
        const end = this.codeEnd(j, to);
        if (end > 0) j = end;
        continue;
      }
      if (marker === '*' && ch === '*' && c[j + 1] === '*' && j + 1 < to) {
        // A complete bold pair is skipped; an unclosed one ends the search.
        const key = '**:' + to;
        const f = failed.get(key);
        const inner = f !== undefined && f <= j ? -1 : this.findClose('**', j + 2, to, failed);
        if (inner < 0) {
          if (f === undefined) failed.set(key, j);
          return -1;
        }
        j = inner + 1;
        continue;
      }
      if (ch !== marker[0] || j + len > to) continue;
      if (len === 2 && c[j + 1] !== marker[1]) continue;
      if (j === from) continue; // empty content
      if (len === 1) {
        if (isSpace(c[j - 1])) continue;
        if (marker === '_' && j + 1 < to && isWord(c[j + 1])) continue;
        return j;
      }
      let end = j;
      if (marker === '**') while (end + 2 < to && c[end + 2] === '*') end++;
      return end;
    }
    return -1;
  }

  // Per position: the end of the run of characters a link may hold, and the
  // counts of "(" and ")" before it; built on the first link.
  private runs?: { end: Int32Array; open: Int32Array; close: Int32Array };

  private linkRuns() {
    if (this.runs) return this.runs;
    const c = this.c;
    const n = c.length;
    const end = new Int32Array(n + 1);
    const open = new Int32Array(n + 1);
    const close = new Int32Array(n + 1);
    end[n] = n;
    for (let j = n - 1; j >= 0; j--) end[j] = isSpace(c[j]) || LINK_STOP.has(c[j]) ? j : end[j + 1];
    for (let j = 0; j < n; j++) {
      open[j + 1] = open[j] + (c[j] === '(' ? 1 : 0);
      close[j + 1] = close[j] + (c[j] === ')' ? 1 : 0);
    }
    return (this.runs = { end, open, close });
  }

  /** The end (exclusive) of a link starting at i, or -1. */
  private linkEnd(i: number, to: number): number {
    const c = this.c;
    const head = c.slice(i, i + 8).join('').toLowerCase();
    const scheme = head.startsWith('https://') ? 8 : head.startsWith('http://') ? 7 : 0;
    if (!scheme) return -1;
    const runs = this.linkRuns();
    const body = i + scheme;
    let end = Math.min(runs.end[body], to, i + LINK_WINDOW);
    let close = runs.close[end] - runs.close[i];
    const open = runs.open[end] - runs.open[i];
    while (end > body) {
      const last = c[end - 1];
      if (LINK_TRIM.has(last)) end--;
      else if (last === ')' && close > open) {
        end--;
        close--;
      } else break;
    }
    if (end <= body) return -1;
    // Whether it parses is decided by its authority: a path never fails.
    let auth = body;
    while (auth < end && !AUTHORITY_END.has(c[auth])) auth++;
    if (auth === body || !AUTHORITY.test(c.slice(body, auth).join(''))) return -1;
    try {
      const u = new URL(c.slice(i, auth).join(''));
      if ((u.protocol !== 'http:' && u.protocol !== 'https:') || !u.hostname) return -1;
    } catch {
      return -1;
    }
    return end;
  }

  private mention(at: number, to: number) {
    const idx = this.nicks!;
    for (const len of idx.lengths) {
      if (at + len > to) continue;
      if (at + len < to && isWord(this.c[at + len])) continue;
      const written = this.c.slice(at, at + len).join('');
      const lower = written.toLowerCase();
      if (idx.byLength.get(len)!.has(lower)) {
        return { node: { t: 'mention', nick: written, self: lower === idx.self } as Inline, next: at + len };
      }
    }
    return undefined;
  }

  private shortcode(i: number, to: number) {
    const c = this.c;
    let j = i + 1;
    while (j < to && j - i - 1 < SHORTCODE_MAX + 1 && SHORTCODE_CHAR.test(c[j])) j++;
    const n = j - i - 1;
    if (n < 1 || n > SHORTCODE_MAX || c[j] !== ':' || j >= to) return undefined;
    const name = c.slice(i + 1, j).join('');
    const emoji = shortcodeEmoji(name);
    if (!emoji) return undefined;
    return { node: { t: 'emoji', emoji, name } as Inline, next: j + 1 };
  }
}

/** Parses inline text on its own (headings, list items and paragraphs use it). */
function parseInline(text: string, nicks: NickIndex | undefined): Inline[] {
  const c = Array.from(text);
  return new InlineParser(c, nicks).parse(0, c.length, 0);
}

const HEADING = /^(#{1,3})\s+(\S[^]*)$/u;
const LIST_ITEM = /^[-*]\s+(\S[^]*)$/u;

function parseBlocks(lines: string[], depth: number, nicks: NickIndex | undefined): Block[] {
  const blocks: Block[] = [];
  let para: string[] = [];
  const flush = () => {
    if (para.length) blocks.push({ t: 'p', children: parseInline(para.join('\n'), nicks) });
    para = [];
  };
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    const lead = line.trimStart();
    if (lead.startsWith('```')) {
      flush();
      const rest = lead.slice(3);
      const close = rest.indexOf('```');
      if (close >= 0) {
        blocks.push({ t: 'code', lang: '', code: rest.slice(0, close) });
        const after = rest.slice(close + 3).trim();
        if (after) para.push(after);
        i++;
        continue;
      }
      const first = rest.trim();
      let lang = '';
      const code: string[] = [];
      if (LANG_TAG.test(first)) lang = first;
      else if (first) code.push(first);
      i++;
      while (i < lines.length && !FENCE_ONLY.test(lines[i])) code.push(lines[i++]);
      if (i < lines.length) i++;
      blocks.push({ t: 'code', lang, code: code.join('\n') });
      continue;
    }
    if (depth < MAX_DEPTH && line.startsWith('>')) {
      flush();
      const inner: string[] = [];
      while (i < lines.length && lines[i].startsWith('>')) {
        const l = lines[i++].slice(1);
        inner.push(l.startsWith(' ') ? l.slice(1) : l);
      }
      blocks.push({ t: 'quote', blocks: parseBlocks(inner, depth + 1, nicks) });
      continue;
    }
    const h = HEADING.exec(line);
    if (h) {
      flush();
      blocks.push({ t: 'h', level: h[1].length as 1 | 2 | 3, children: parseInline(h[2], nicks) });
      i++;
      continue;
    }
    if (LIST_ITEM.test(line)) {
      flush();
      const items: Inline[][] = [];
      let m: RegExpExecArray | null;
      while (i < lines.length && (m = LIST_ITEM.exec(lines[i]))) {
        items.push(parseInline(m[1], nicks));
        i++;
      }
      blocks.push({ t: 'list', items });
      continue;
    }
    if (line.trim() === '') flush();
    else para.push(line);
    i++;
  }
  flush();
  return blocks;
}

/** Parses a chat text; the mention nicks are `nicks` plus the own nick. */
export function parseChatText(text: string, nicks: readonly string[] = [], selfNick = ''): Block[] {
  const norm = text.replace(/\r\n?/g, '\n');
  const idx = nicks.length || selfNick ? nickIndex(nicks, selfNick) : undefined;
  return parseBlocks(norm.split('\n'), 0, idx && idx.lengths.length ? idx : undefined);
}

export const SPOILER_PLAIN = '\u2592\u2592\u2592';

function inlinePlain(spans: Inline[]): string {
  let s = '';
  for (const n of spans) {
    switch (n.t) {
      case 'text':
      case 'code':
        s += n.text;
        break;
      case 'br':
        s += ' ';
        break;
      case 'link':
        s += n.url;
        break;
      case 'mention':
        s += '@' + n.nick;
        break;
      case 'emoji':
        s += n.emoji;
        break;
      case 'spoiler':
        s += SPOILER_PLAIN;
        break;
      default:
        s += inlinePlain(n.children);
    }
  }
  return s;
}

function blockPlain(b: Block): string {
  switch (b.t) {
    case 'p':
    case 'h':
      return inlinePlain(b.children);
    case 'list':
      return b.items.map(inlinePlain).join(', ');
    case 'code':
      return b.code;
    case 'quote':
      return b.blocks.map(blockPlain).join(' ');
  }
}

/** The plain form of a parsed text, for reply lines, announcements and previews. */
export function chatPlainText(blocks: Block[]): string {
  return blocks.map(blockPlain).join(' ').replace(/\s+/gu, ' ').trim();
}

/** Cuts a text to `max` code points, adding "…" when it was longer. */
export function cutText(text: string, max: number): string {
  const cps = Array.from(text);
  return cps.length > max ? cps.slice(0, max).join('') + '\u2026' : text;
}
