// Shared set-up of the page tests: the built page served with the product's
// security policy, one Debian Chromium per test file, and helpers.
import { afterAll, beforeAll, expect } from 'vitest';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { launch, openPage } from './browser';
import { serve } from './server';

export const DIST = process.env.UI_DIST ?? '';
export const hasDist = DIST !== '';

export interface Fixture {
  url: string;
  browser: Browser;
}

export function usePage(): Fixture {
  const f = {} as Fixture;
  let stop: (() => Promise<void>) | undefined;
  let srv: { close: () => void } | undefined;
  beforeAll(async () => {
    const s = await serve(DIST);
    srv = s.server;
    f.url = s.url;
    const b = await launch();
    f.browser = b.browser;
    stop = b.close;
  }, 60_000);
  afterAll(async () => {
    await stop?.();
    srv?.close();
  });
  return f;
}

export async function newPage(f: Fixture, opts: { locale?: string; width?: number; height?: number } = {}): Promise<{ ctx: BrowserContext; page: Page; problems: string[] }> {
  const ctx = await f.browser.newContext({ locale: opts.locale ?? 'en-US', viewport: { width: opts.width ?? 1100, height: opts.height ?? 720 } });
  const { page, problems } = await openPage(ctx);
  return { ctx, page, problems };
}

/** Counts the distinct colours of a screenshot, decoded by the browser itself. */
export async function colourCount(page: Page, png: Buffer): Promise<number> {
  const b64 = png.toString('base64');
  return page.evaluate(async (data) => {
    const img = new Image();
    img.src = 'data:image/png;base64,' + data;
    await img.decode();
    const c = document.createElement('canvas');
    c.width = img.width;
    c.height = img.height;
    const g = c.getContext('2d')!;
    g.drawImage(img, 0, 0);
    const px = g.getImageData(0, 0, c.width, c.height).data;
    const seen = new Set<number>();
    for (let i = 0; i < px.length; i += 4 * 7) seen.add((px[i] << 16) | (px[i + 1] << 8) | px[i + 2]);
    return seen.size;
  }, b64);
}

export async function screenshotChecked(page: Page, path: string): Promise<void> {
  const png = await page.screenshot({ path });
  expect(await colourCount(page, png)).toBeGreaterThan(40);
}

export function noProblems(problems: string[]): void {
  expect(problems).toEqual([]);
}
