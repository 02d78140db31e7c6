// @vitest-environment node
// The streams view against the mock back end, whose video port draws test
// cards: layouts with 1, 4 and 9 shares, drag reorder, F and Escape, the
// full-screen fallback, the picker, and axe on all of it.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { aspectOf, shownShares, streamLayout, type Layout } from '../../../frontend/src/features/streams/layout';
import { axeProblems } from './axe';
import { hasDist, newPage, noProblems, usePage } from './fixture';
import { barColoursIn } from './pixels';

const SHOTS = process.env.UI_SHOTS ?? '/tmp';
// Up to 27 tile screenshots of live canvases, two pages in a row, or the
// picker with axe on every part: on two cores shared with the rest of the
// test run they take longer than the default 30 s.
const HEAVY_MS = 120_000;
const calls = (page: Page, op: string) => page.evaluate((o) => window.__vhMock!.calls.filter((c) => c.op === o).map((c) => c.args), op);
const lastSettings = async (page: Page) => ((await calls(page, 'UpdateSettings')).at(-1) as any[] | undefined)?.[0];

async function open(f: ReturnType<typeof usePage>, query: string, size = { width: 1280, height: 860 }) {
  const p = await newPage(f, size);
  await p.page.goto(f.url + '/?mock&quiet&connected=1&' + query);
  return p;
}

/** Tile rectangles relative to the layout's content box, by share id. */
async function tileRects(page: Page) {
  return page.evaluate(() => {
    const content = document.querySelector('.streams-content')!.getBoundingClientRect();
    return [...document.querySelectorAll<HTMLElement>('[data-stream-tile]')].map((el) => {
      const r = el.getBoundingClientRect();
      return { id: Number(el.dataset.shareId), x: r.x - content.x, y: r.y - content.y, w: r.width, h: r.height };
    });
  });
}

async function expectedRects(page: Page, layout: Layout) {
  const { screens, watching, W, H } = await page.evaluate(() => {
    const box = document.querySelector<HTMLElement>('[data-streams-stage]')!;
    const s = window.__vhMock!.state();
    return { screens: s.screens ?? [], watching: (s.screens ?? []).filter((x) => x.watching).map((x) => x.id), W: box.clientWidth, H: box.clientHeight };
  });
  const shown = shownShares(screens, watching, []);
  return streamLayout(layout, shown.map((s) => ({ key: String(s.id), aspect: aspectOf(s.w, s.h) })), W, H);
}

async function setLayout(page: Page, name: string) {
  await page.getByRole('radiogroup', { name: 'Layout' }).getByRole('radio', { name }).click();
}

describe.skipIf(!hasDist)('streams', () => {
  const f = usePage();

  it.each([1, 4, 9])('%i shares in every layout: rectangles as computed, each tile shows the test card', async (n) => {
    const { ctx, page, problems } = await open(f, `shares=${n}`);
    await page.locator('[data-stream-tile]').nth(n - 1).waitFor();
    // Tiles are in the document in ascending share id.
    const ids = await page.locator('[data-stream-tile]').evaluateAll((els) => els.map((e) => Number((e as HTMLElement).dataset.shareId)));
    expect(ids).toEqual([...ids].sort((a, b) => a - b));
    for (const [layout, label] of [['grid', 'Grid'], ['row', 'Row'], ['focus', 'Focus']] as const) {
      await setLayout(page, label);
      await page.waitForFunction((l) => window.__vhMock!.calls.some((c) => c.op === 'UpdateSettings' && (c.args[0] as any).screen.layout === l) || l === 'grid', layout);
      await page.waitForTimeout(120);
      const want = await expectedRects(page, layout);
      const got = await tileRects(page);
      expect(got).toHaveLength(n);
      for (const r of got) {
        const w = want.rects.get(String(r.id))!;
        expect([r.x, r.y, r.w, r.h].map(Math.round), `${layout} tile ${r.id}`).toEqual([w.x, w.y, w.w, w.h].map(Math.round));
      }
      await page.waitForFunction((k) => document.querySelectorAll('[data-stream-tile] [role="status"]').length === 0 && k > 0, n);
      const tiles = page.locator('[data-stream-tile]');
      for (let i = 0; i < n; i++) {
        const png = await tiles.nth(i).screenshot();
        expect(barColoursIn(png), `${layout} tile ${i}`).toBe(7);
      }
      await page.screenshot({ path: `${SHOTS}/streams-${n}-${layout}.png` });
    }
    noProblems(problems);
    await ctx.close();
  }, HEAVY_MS);

  it('reorders by dragging and keeps every canvas', async () => {
    const { ctx, page, problems } = await open(f, 'shares=3');
    const tiles = page.locator('[data-stream-tile]');
    await tiles.nth(2).waitFor();
    await page.waitForFunction(() => document.querySelectorAll('[data-stream-tile] [role="status"]').length === 0);
    const canvases = await page.evaluate(() => {
      (window as any).__canvases = [...document.querySelectorAll('canvas.stream-canvas')];
      return (window as any).__canvases.length;
    });
    expect(canvases).toBe(3);
    const before = await tileRects(page);
    // share-1 (first) onto share-3 (last): it goes right after it.
    await tiles.nth(0).dragTo(tiles.nth(2));
    await page.waitForFunction(() => window.__vhMock!.calls.some((c) => c.op === 'UpdateSettings' && (c.args[0] as any).screen.order?.length));
    expect((await lastSettings(page)).screen.order).toEqual(['share-2', 'share-3', 'share-1']);
    await page.waitForTimeout(100);
    const after = await tileRects(page);
    expect(after.find((r) => r.id === 11)!.x).toBeCloseTo(before.find((r) => r.id === 13)!.x, 0);
    // Dropping it back restores the order.
    await tiles.nth(0).dragTo(tiles.nth(1));
    await page.waitForFunction(() => (window.__vhMock!.calls.filter((c) => c.op === 'UpdateSettings').at(-1)!.args[0] as any).screen.order.join() === 'share-1,share-2,share-3');
    const same = await page.evaluate(() => {
      const now = [...document.querySelectorAll('canvas.stream-canvas')];
      return now.length === 3 && now.every((c, i) => c === (window as any).__canvases[i]);
    });
    expect(same).toBe(true);
    noProblems(problems);
    await ctx.close();
  });

  it('F and Escape toggle full screen; without an answer in 600 ms the tile fills the window', async () => {
    const { ctx, page, problems } = await open(f, 'shares=2');
    const tile = page.locator('[data-stream-tile]').first();
    await tile.waitFor();
    await tile.focus();
    await page.keyboard.press('f');
    await page.waitForFunction(() => document.fullscreenElement?.matches('[data-stream-tile]') === true);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => document.fullscreenElement === null);
    await ctx.close();

    // A web view whose full-screen request never settles.
    const p2 = await newPage(f, { width: 1280, height: 860 });
    await p2.page.addInitScript(() => {
      Element.prototype.requestFullscreen = () => new Promise<void>(() => undefined);
    });
    await p2.page.goto(f.url + '/?mock&quiet&connected=1&shares=2');
    const t2 = p2.page.locator('[data-stream-tile]').nth(1);
    await t2.waitFor();
    await p2.page.waitForFunction(() => document.querySelectorAll('[data-stream-tile] [role="status"]').length === 0);
    await t2.hover();
    await t2.getByRole('button', { name: 'Full screen' }).click();
    await p2.page.waitForSelector('[data-stream-tile].pseudo-full');
    const box = await t2.boundingBox();
    expect(box).toEqual({ x: 0, y: 0, width: 1280, height: 860 });
    await p2.page.screenshot({ path: `${SHOTS}/streams-pseudo-full.png` });
    await p2.page.keyboard.press('Escape');
    await p2.page.waitForSelector('[data-stream-tile].pseudo-full', { state: 'detached' });
    // Nothing else took the Escape: the streams stay.
    expect(await p2.page.locator('[data-stream-tile]').count()).toBe(2);
    noProblems([...problems, ...p2.problems]);
    await p2.ctx.close();
  }, HEAVY_MS);

  it('the streams button lists shares, watches one and opens the picker; the picker starts a share', async () => {
    const { ctx, page, problems } = await open(f, 'shares=3&watched=0');
    await page.getByRole('button', { name: 'Streams 3' }).click();
    const pop = page.getByRole('dialog', { name: 'Streams' });
    await pop.getByRole('button', { name: 'Watch all' }).waitFor();
    await page.screenshot({ path: `${SHOTS}/streams-popover.png` });
    expect(await axeProblems(page, '.streams-popover')).toEqual([]);
    expect(await axeProblems(page, '.chat-header')).toEqual([]);
    await pop.getByRole('button', { name: 'Watch', exact: true }).first().click();
    await page.locator('[data-stream-tile]').waitFor();
    expect((await calls(page, 'ScreenWatch')).at(-1)).toEqual([[11]]);
    await page.waitForFunction(() => document.querySelectorAll('[data-stream-tile] [role="status"]').length === 0);
    expect(await axeProblems(page, '.streams-stage')).toEqual([]);

    await page.getByRole('button', { name: 'Share screen' }).click();
    const picker = page.getByRole('dialog', { name: 'Share your screen' });
    await picker.getByText('DELL U2720Q').waitFor();
    // The primary monitor starts selected.
    expect(await picker.getByRole('button', { name: /DELL U2720Q/ }).getAttribute('aria-pressed')).toBe('true');
    await picker.getByRole('button', { name: /Raid planner/ }).click();
    await page.screenshot({ path: `${SHOTS}/streams-picker.png` });
    expect(await axeProblems(page, '[data-dialog="share-picker"]')).toEqual([]);
    await picker.getByRole('button', { name: 'Start sharing' }).click();
    await picker.waitFor({ state: 'detached' });
    expect((await calls(page, 'ScreenShare')).at(-1)).toEqual([{ sourceId: 'win:2', preset: 'auto', fps: 0, kbps: 0, cursor: true }]);
    const mine = page.getByRole('region', { name: 'Your shares' });
    await mine.getByText('LIVE').waitFor();
    expect(await axeProblems(page, '.my-shares')).toEqual([]);
    await page.screenshot({ path: `${SHOTS}/streams-my-share.png` });
    await mine.getByRole('button', { name: 'Stop sharing' }).click();
    await mine.waitFor({ state: 'detached' });
    noProblems(problems);
    await ctx.close();
  }, HEAVY_MS);

  it('a portal source waits for the desktop dialog; cancelling there returns, cancelling the picker stops the share', async () => {
    const { ctx, page, problems } = await open(f, 'portal');
    await page.getByRole('button', { name: 'Share screen' }).click();
    const picker = page.getByRole('dialog', { name: 'Share your screen' });
    await picker.getByRole('button', { name: /Choose with the system dialog/ }).waitFor();
    await picker.getByRole('button', { name: 'Start sharing' }).click();
    await picker.getByText('Waiting for the system dialog…').waitFor();
    // The user cancels the desktop's dialog: the share disappears.
    await page.evaluate(() => window.__vhMock!.setState((s) => (s.myShares = [])));
    await picker.getByRole('button', { name: 'Start sharing' }).waitFor();
    await picker.getByRole('button', { name: 'Start sharing' }).click();
    await picker.getByText('Waiting for the system dialog…').waitFor();
    await picker.getByRole('button', { name: 'Cancel' }).click();
    await picker.waitFor({ state: 'detached' });
    expect((await calls(page, 'ScreenStop')).length).toBe(1);
    noProblems(problems);
    await ctx.close();
  });

  it("the own LIVE badge in the tree goes with a share the server refuses", async () => {
    const { ctx, page, problems } = await open(f, 'users=3');
    const ownRow = page.locator('[role=treeitem]', { has: page.locator('.nick', { hasText: /^Me$/ }) });
    await ownRow.waitFor();
    await page.getByRole('button', { name: 'Share screen' }).click();
    const picker = page.getByRole('dialog', { name: 'Share your screen' });
    await picker.getByText('DELL U2720Q').waitFor();
    await picker.getByRole('button', { name: 'Start sharing' }).click();
    await picker.waitFor({ state: 'detached' });
    await ownRow.locator('.live-badge', { hasText: 'LIVE' }).waitFor();
    // The server ends the share: the panel offers "Dismiss", the tree shows nothing live.
    await page.evaluate(() =>
      window.__vhMock!.setState((s) => s.myShares!.forEach((m) => Object.assign(m, { status: 'error', error: 'publish refused', errorCode: 'publish', id: 0, viewers: [] }))),
    );
    const mine = page.getByRole('region', { name: 'Your shares' });
    await mine.getByRole('button', { name: 'Dismiss' }).waitFor();
    expect(await ownRow.locator('.live-badge').count()).toBe(0);
    await page.screenshot({ path: `${SHOTS}/streams-own-share-failed.png` });
    noProblems(problems);
    await ctx.close();
  });

  it('the split handle moves by the arrows and a double-click restores the default', async () => {
    const { ctx, page, problems } = await open(f, 'shares=1');
    const handle = page.getByRole('separator', { name: 'Resize streams and chat' });
    await handle.waitFor();
    await handle.focus();
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    expect(await handle.getAttribute('aria-valuenow')).toBe('72');
    expect(await page.evaluate(() => localStorage.getItem('voxharbor.streamSplit'))).toBe('0.720');
    await handle.dblclick();
    expect(await handle.getAttribute('aria-valuenow')).toBe('62');
    expect(await page.evaluate(() => localStorage.getItem('voxharbor.streamSplit'))).toBe('0.620');
    noProblems(problems);
    await ctx.close();
  });
});
