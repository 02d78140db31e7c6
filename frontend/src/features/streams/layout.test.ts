// Where tiles go in each layout, which shares show in which order, and how a
// drop changes the stored order.
import { describe, expect, it } from 'vitest';
import type { ScreenView } from '../../backend/types';
import { aspectOf, asLayout, focusedTileKey, shownShares, streamLayout, streamOrder } from './layout';

const items = (n: number, aspect = 16 / 9) => Array.from({ length: n }, (_, i) => ({ key: String(i + 1), aspect }));
const share = (id: number, key: string): ScreenView => ({ id, sid: 2, uid: 'u', key });

describe('streamLayout', () => {
  it('three 16:9 shares in 1000 x 500 take 2 columns with the last one centred', () => {
    const r = streamLayout('grid', items(3), 1000, 500);
    expect([...r.rects.values()]).toEqual([
      { x: 0, y: 0, w: 498, h: 248 },
      { x: 502, y: 0, w: 498, h: 248 },
      { x: 251, y: 252, w: 498, h: 248 },
    ]);
    expect([r.width, r.height]).toEqual([1000, 500]);
  });

  it('forty shares in a small box keep cells 96 px high and scroll', () => {
    const r = streamLayout('grid', items(40), 400, 300);
    const hs = new Set([...r.rects.values()].map((x) => x.h));
    expect([...hs]).toEqual([96]);
    expect(r.height).toBeGreaterThan(300);
    const last = [...r.rects.values()].at(-1)!;
    expect(last.y + last.h).toBeCloseTo(r.height, 6);
  });

  it('ties between column counts go to fewer empty cells', () => {
    // Two 1:1 items in a 204 x 100 box: one row of two (no empty cell) beats two rows.
    const r = streamLayout('grid', items(2, 1), 204, 100);
    expect([...r.rects.values()].map((x) => x.y)).toEqual([0, 0]);
  });

  it('the row layout fills the width, keeps 160 px and scrolls sideways when too wide', () => {
    const fit = streamLayout('row', items(2), 1000, 400);
    const [a, b] = [...fit.rects.values()];
    expect(a.h).toBeCloseTo((1000 - 4) / (2 * 16 / 9), 6);
    expect(b.x + b.w).toBeCloseTo(1000, 6);
    expect(a.y).toBeCloseTo((400 - a.h) / 2, 6);
    const wide = streamLayout('row', items(5), 600, 400);
    const rs = [...wide.rects.values()];
    expect(rs.every((x) => x.h === 160)).toBe(true);
    expect(rs[0].x).toBe(0);
    expect(wide.width).toBeCloseTo(5 * 160 * 16 / 9 + 16, 6);
    const narrow = streamLayout('row', items(1), 1000, 400);
    expect([...narrow.rects.values()][0]).toEqual({ x: (1000 - 400 * 16 / 9) / 2, y: 0, w: 400 * 16 / 9, h: 400 });
  });

  it('the focus layout gives the focused share the box and the others a strip', () => {
    expect([...streamLayout('focus', items(1), 800, 500).rects.values()]).toEqual([{ x: 0, y: 0, w: 800, h: 500 }]);
    const r = streamLayout('focus', items(3), 800, 500, '2');
    expect(r.rects.get('2')).toEqual({ x: 0, y: 0, w: 800, h: 500 - 100 - 4 });
    const strip = [r.rects.get('1')!, r.rects.get('3')!];
    for (const x of strip) {
      expect(x.w).toBeCloseTo((100 * 16) / 9, 9);
      expect([x.h, x.y]).toEqual([100, 400]);
    }
    expect(strip[0].x).toBeCloseTo((800 - (2 * 100 * 16 / 9 + 4)) / 2, 6);
    // An unknown focused key falls back to the first.
    expect(streamLayout('focus', items(2), 800, 500, 'x').rects.get('1')!.w).toBe(800);
  });

  it.each([
    ['no items', 'grid', 0, 800, 500],
    ['no width', 'row', 2, 0, 500],
    ['no height', 'focus', 2, 800, -5],
  ] as const)('%s gives no rectangles', (_n, layout, n, w, h) => {
    const r = streamLayout(layout, items(n), w, h);
    expect(r.rects.size).toBe(0);
    expect(r.width).toBeGreaterThanOrEqual(0);
    expect(r.height).toBeGreaterThanOrEqual(0);
  });

  it.each([
    [1920, 1080, 16 / 9],
    [0, 1080, 16 / 9],
    [100, 1000, 0.2],
    [10000, 100, 8],
  ])('aspect of %i x %i is %f', (w, h, a) => expect(aspectOf(w, h)).toBeCloseTo(a, 9));

  it('reads unknown layouts as grid', () => {
    expect(['row', 'focus', 'tiles', undefined].map(asLayout)).toEqual(['row', 'focus', 'grid', 'grid']);
  });
});

describe('shown shares and order', () => {
  const screens = [share(1, 'a'), share(2, 'b'), share(3, 'c'), share(4, 'd')];

  it('takes watched ids once, puts the stored order first and the rest in watch order', () => {
    expect(shownShares(screens, [3, 1, 3, 9, 2], ['b', 'zz', 'c']).map((s) => s.id)).toEqual([2, 3, 1]);
    expect(shownShares(screens, [4, 2], []).map((s) => s.id)).toEqual([4, 2]);
  });

  it('marks the focused tile only in the focus layout', () => {
    const shown = shownShares(screens, [1, 2], []);
    expect(focusedTileKey('focus', shown, 'b')).toBe('b');
    expect(focusedTileKey('focus', shown, 'gone')).toBe('a');
    expect(focusedTileKey('grid', shown, 'b')).toBeUndefined();
  });

  it('drops A onto B: after B when A was before it, back again restores', () => {
    const once = streamOrder([], ['a', 'b', 'c'], 'a', 'b');
    expect(once).toEqual(['b', 'a', 'c']);
    expect(streamOrder(once, ['b', 'a', 'c'], 'a', 'b')).toEqual(['a', 'b', 'c']);
    expect(streamOrder([], ['a', 'b', 'c'], 'c', 'a')).toEqual(['c', 'a', 'b']);
  });

  it.each([
    ['the same tile', 'a', 'a'],
    ['an unknown source', 'x', 'a'],
    ['an unknown target', 'a', 'x'],
  ])('%s only trims', (_n, from, to) => {
    expect(streamOrder(['q', 'a'], ['a', 'b'], from, to)).toEqual(['q', 'a', 'b']);
  });

  it('an order of 70 keys keeps the shown ones and is cut to 64', () => {
    const stored = Array.from({ length: 70 }, (_, i) => 'k' + i);
    const out = streamOrder(stored, ['k65', 'k2'], 'k65', 'k65');
    expect(out).toHaveLength(64);
    expect(out).toContain('k65');
    expect(out.slice(0, 3)).toEqual(['k0', 'k1', 'k2']);
    expect(out).not.toContain('k69');
  });
});
