// Shared set-up of the page tests: the built page served with the product's
// security policy, one Debian Chromium per test file, and helpers.
import { afterAll, beforeAll, expect } from 'vitest';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { launch, openPage } from './browser';
import { serve } from './server';
import { colourCount } from './pixels';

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

export async function screenshotChecked(page: Page, path: string): Promise<void> {
  const png = await page.screenshot({ path });
  expect(colourCount(png)).toBeGreaterThan(40);
}

export function noProblems(problems: string[]): void {
  expect(problems).toEqual([]);
}

/** Switches the page's theme the way a settings change from the core does. */
export async function setTheme(page: Page, theme: 'light' | 'dark'): Promise<void> {
  await page.evaluate((th) => window.__vhMock!.setSettings((s) => (s.ui = { ...(s.ui ?? {}), theme: th })), theme);
  await page.waitForFunction((th) => document.documentElement.dataset.theme === th, theme);
}

/** Picks the choice with the value `value` in the kit select `trigger`: opens its list and clicks the option. */
export async function pickOption(page: Page, trigger: string, value: string): Promise<void> {
  await page.locator(trigger).click();
  const list = page.getByRole('listbox');
  await list.locator(`[role="option"][data-value="${value}"]`).click();
  await list.waitFor({ state: 'detached' });
}
