// Which watched shares show, in which order, and where their tiles sit in
// the grid, row and focus layouts.
import type { ScreenView } from '../../backend/types';

export const GAP = 4;
/** Grid cells never get lower than this (or the box); the box scrolls instead. */
const MIN_CELL_H = 96;
/** Row tiles keep at least this height (or the box's); the row scrolls sideways. */
const MIN_ROW_H = 160;
/** The stored order keeps at most this many keys. */
export const MAX_ORDER = 64;
/** Breaks ties between grid column counts towards fewer empty cells. */
const EMPTY_CELL_PENALTY = 0.000001;

export type Layout = 'grid' | 'row' | 'focus';
export const asLayout = (v: unknown): Layout => (v === 'row' || v === 'focus' ? v : 'grid');

export interface LayoutItem {
  key: string;
  aspect: number;
}
export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}
export interface LayoutResult {
  rects: Map<string, Rect>;
  width: number;
  height: number;
}

export function aspectOf(w?: number, h?: number): number {
  const a = w && h && w > 0 && h > 0 ? w / h : 16 / 9;
  return Math.min(8, Math.max(0.2, a));
}

/** The shown shares: watched ids once each, then the user's order first. */
export function shownShares(screens: ScreenView[], watching: number[], order: string[]): ScreenView[] {
  const byId = new Map(screens.map((s) => [s.id, s]));
  const seen = new Set<number>();
  const list: ScreenView[] = [];
  for (const id of watching) {
    const s = byId.get(id);
    if (s && !seen.has(id)) {
      seen.add(id);
      list.push(s);
    }
  }
  const rank = new Map<string, number>();
  order.forEach((k, i) => !rank.has(k) && rank.set(k, i));
  const ranked = list.filter((s) => s.key !== undefined && rank.has(s.key)).sort((a, b) => rank.get(a.key!)! - rank.get(b.key!)!);
  return [...ranked, ...list.filter((s) => !(s.key !== undefined && rank.has(s.key)))];
}

export function streamLayout(layout: Layout, items: LayoutItem[], W: number, H: number, focusedKey?: string): LayoutResult {
  const rects = new Map<string, Rect>();
  if (items.length === 0 || !(W > 0) || !(H > 0)) return { rects, width: Math.max(0, W || 0), height: Math.max(0, H || 0) };
  if (layout === 'row') return rowLayout(items, W, H, rects);
  if (layout === 'focus') return focusLayout(items, W, H, focusedKey, rects);
  return gridLayout(items, W, H, rects);
}

function gridLayout(items: LayoutItem[], W: number, H: number, rects: Map<string, Rect>): LayoutResult {
  const n = items.length;
  let best = 1;
  if (n > 1) {
    let bestScore = -Infinity;
    for (let c = 1; c <= n; c++) {
      const r = Math.ceil(n / c);
      const cw = (W - (c - 1) * GAP) / c;
      const ch = (H - (r - 1) * GAP) / r;
      let smallest = Infinity;
      for (const it of items) {
        const w = cw > 0 && ch > 0 ? Math.min(cw, ch * it.aspect) : 0;
        smallest = Math.min(smallest, (w * w) / it.aspect);
      }
      const score = smallest - (r * c - n) * EMPTY_CELL_PENALTY;
      if (score > bestScore) {
        bestScore = score;
        best = c;
      }
    }
  }
  const c = best;
  const r = Math.ceil(n / c);
  const cellW = Math.max(1, (W - (c - 1) * GAP) / c);
  const cellH = Math.max(Math.min(MIN_CELL_H, H), (H - (r - 1) * GAP) / r);
  const lastRow = r - 1;
  const inLast = n - lastRow * c;
  const lastShift = ((c - inLast) * (cellW + GAP)) / 2;
  items.forEach((it, i) => {
    const row = Math.floor(i / c);
    const col = i % c;
    rects.set(it.key, { x: col * (cellW + GAP) + (row === lastRow ? lastShift : 0), y: row * (cellH + GAP), w: cellW, h: cellH });
  });
  return { rects, width: W, height: Math.max(H, r * cellH + (r - 1) * GAP) };
}

function rowLayout(items: LayoutItem[], W: number, H: number, rects: Map<string, Rect>): LayoutResult {
  const n = items.length;
  const sum = items.reduce((s, it) => s + it.aspect, 0);
  const fill = (W - (n - 1) * GAP) / sum;
  const h = Math.max(1, Math.min(H, Math.max(Math.min(MIN_ROW_H, H), fill)));
  const total = items.reduce((s, it) => s + it.aspect * h, 0) + (n - 1) * GAP;
  let x = total < W ? (W - total) / 2 : 0;
  const y = (H - h) / 2;
  for (const it of items) {
    const w = it.aspect * h;
    rects.set(it.key, { x, y, w, h });
    x += w + GAP;
  }
  return { rects, width: Math.max(W, total), height: H };
}

function focusLayout(items: LayoutItem[], W: number, H: number, focusedKey: string | undefined, rects: Map<string, Rect>): LayoutResult {
  const main = items.find((it) => it.key === focusedKey) ?? items[0];
  if (items.length === 1) {
    rects.set(main.key, { x: 0, y: 0, w: W, h: H });
    return { rects, width: W, height: H };
  }
  const strip = Math.round(Math.min(150, Math.max(64, H * 0.2)));
  const mainH = Math.max(1, H - strip - GAP);
  rects.set(main.key, { x: 0, y: 0, w: W, h: mainH });
  const others = items.filter((it) => it !== main);
  const k = others.length;
  const widths = others.map((it) => Math.max(1, Math.min(it.aspect * strip, (W - (k - 1) * GAP) / k)));
  const total = widths.reduce((s, w) => s + w, 0) + (k - 1) * GAP;
  let x = (W - total) / 2;
  others.forEach((it, i) => {
    rects.set(it.key, { x, y: mainH + GAP, w: widths[i], h: strip });
    x += widths[i] + GAP;
  });
  return { rects, width: W, height: H };
}

/** The key of the focused tile: in the focus layout the focused share, else the first; none elsewhere. */
export function focusedTileKey(layout: Layout, shown: ScreenView[], focusKey?: string): string | undefined {
  if (layout !== 'focus' || shown.length === 0) return undefined;
  return shown.find((s) => s.key === focusKey)?.key ?? shown[0].key;
}

function trim(order: string[], shownKeys: Set<string>): string[] {
  const out = [...order];
  for (let i = out.length - 1; out.length > MAX_ORDER && i >= 0; i--) if (!shownKeys.has(out[i])) out.splice(i, 1);
  return out.slice(0, MAX_ORDER);
}

/**
 * The stored order after dropping the tile of `from` onto the tile of `to`;
 * `display` is the current display order of share keys.
 */
export function streamOrder(stored: string[], display: string[], from: string, to: string): string[] {
  const order: string[] = [];
  for (const k of [...stored, ...display]) if (!order.includes(k)) order.push(k);
  const shownKeys = new Set(display);
  if (from === to || !display.includes(from) || !display.includes(to)) return trim(order, shownKeys);
  const before = display.indexOf(from) < display.indexOf(to);
  order.splice(order.indexOf(from), 1);
  const at = order.indexOf(to);
  order.splice(before ? at + 1 : at, 0, from);
  return trim(order, shownKeys);
}
