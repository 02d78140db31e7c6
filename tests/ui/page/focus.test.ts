// @vitest-environment node
// The keyboard focus stays in the window: Tab past the last control comes
// back to the first, Shift+Tab past the first goes to the last.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { hasDist, newPage, noProblems, screenshotChecked, usePage } from './fixture';

const SHOTS = process.env.UI_SHOTS ?? '/tmp';
const focused = (page: Page) =>
  page.evaluate(() => {
    const a = document.activeElement as HTMLElement | null;
    return !a || a === document.body ? '(page)' : a.getAttribute('aria-label') || a.id || a.textContent?.trim().slice(0, 40) || a.tagName;
  });

describe.skipIf(!hasDist)('focus', () => {
  const f = usePage();

  it('cycles inside the page with Tab and Shift+Tab', async () => {
    const cases = [
      { name: 'home screen', url: '/?mock&quiet', ready: (p: Page) => p.getByRole('heading', { name: 'Quick connect' }).waitFor() },
      { name: 'session', url: '/?mock&connected=1&quiet', ready: (p: Page) => p.getByRole('tablist', { name: 'Conversations' }).waitFor() },
    ];
    for (const c of cases) {
      const { ctx, page, problems } = await newPage(f);
      await page.goto(f.url + c.url);
      await c.ready(page);
      // Walk forward until the focus comes back to where it started.
      await page.keyboard.press('Tab');
      const first = await focused(page);
      expect(first, c.name).not.toBe('(page)');
      const seen: string[] = [first];
      for (let i = 0; i < 200; i++) {
        await page.keyboard.press('Tab');
        const now = await focused(page);
        if (now === first) break;
        seen.push(now);
      }
      expect(seen, c.name).not.toContain('(page)');
      expect(await focused(page), c.name).toBe(first);
      // Back past the first: the last control.
      await page.keyboard.press('Shift+Tab');
      expect(await focused(page), c.name).toBe(seen[seen.length - 1]);
      await page.keyboard.press('Tab');
      expect(await focused(page), c.name).toBe(first);
      if (c.name === 'home screen') await screenshotChecked(page, `${SHOTS}/voxharbor-focus-cycle.png`);
      noProblems(problems);
      await ctx.close();
    }
  }, 120_000);
});
