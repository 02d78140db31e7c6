// @vitest-environment node
// The toasts in the page's own look, in both themes: surface, font, radius,
// the accent on the action button, the tone of failures and the close button
// inside the toast.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { axeProblems } from './axe';
import { hasDist, newPage, noProblems, screenshotChecked, setTheme, usePage } from './fixture';

const SHOTS = process.env.UI_SHOTS ?? '/tmp';

/** What a CSS colour (a variable of the theme) computes to on the page. */
const resolved = (page: Page, css: string) =>
  page.evaluate((c) => {
    const probe = document.createElement('span');
    probe.style.color = c;
    document.body.append(probe);
    const v = getComputedStyle(probe).color;
    probe.remove();
    return v;
  }, css);

/** The look of the toast whose title is `title`. */
const look = (page: Page, title: string) =>
  page.locator('[data-sonner-toast]', { hasText: title }).evaluate((t) => {
    const cs = getComputedStyle(t);
    const box = t.getBoundingClientRect();
    const close = t.querySelector('[data-close-button]')!.getBoundingClientRect();
    const icon = t.querySelector('[data-icon]');
    const action = t.querySelector('[data-button]');
    return {
      font: cs.fontFamily,
      bg: cs.backgroundColor,
      radius: cs.borderTopLeftRadius,
      edge: cs.borderLeftColor,
      icon: icon ? getComputedStyle(icon).color : '',
      action: action ? [getComputedStyle(action).backgroundColor, getComputedStyle(action).color] : [],
      closeInside: close.left >= box.left && close.right <= box.right && close.top >= box.top && close.bottom <= box.bottom,
      // In the top-right corner, a few pixels in from both edges.
      closeTopRight: box.right - close.right <= 12 && close.top - box.top <= 12,
    };
  });

describe.skipIf(!hasDist)('toasts', () => {
  const f = usePage();

  it('take the surface, font, radius, accent and failure colours of each theme', async () => {
    const themes = [
      { theme: 'dark' as const, surface: 'rgb(30, 34, 43)', danger: 'rgb(242, 85, 95)', warning: 'rgb(245, 183, 78)' },
      { theme: 'light' as const, surface: 'rgb(255, 255, 255)', danger: 'rgb(200, 32, 45)', warning: 'rgb(143, 93, 11)' },
    ];
    for (const c of themes) {
      const { ctx, page, problems } = await newPage(f);
      await page.goto(f.url + '/?mock&connected=1&quiet');
      await page.getByRole('tablist', { name: 'Conversations' }).waitFor();
      await setTheme(page, c.theme);
      await page.evaluate(() => {
        const m = window.__vhMock!;
        m.emit('notify', { kind: 'screen_started', code: 'screen_started', params: { id: '7', name: 'Display 1', nick: 'Mara' } });
        m.emit('notify', { kind: 'screen_ended', code: 'screen_ended', params: { reason: 'connection', name: 'Display 1' } });
        m.emit('notify', { kind: 'settings_save', code: 'settings_save', params: { detail: 'disk full' } });
      });
      await page.locator('[data-sonner-toast][data-mounted="true"]').nth(2).waitFor();
      const plain = await look(page, 'Mara is sharing');
      const warning = await look(page, 'Connection lost');
      const error = await look(page, 'Settings not saved');
      const accent = [await resolved(page, 'var(--accent-solid)'), await resolved(page, 'var(--accent-fg)')];

      expect(plain.font, c.theme).toMatch(/^"?Inter Variable"?,/);
      expect(plain.bg, c.theme).toBe(c.surface);
      expect(plain.radius, c.theme).toBe('10px');
      expect(plain.action, c.theme).toEqual(accent);
      expect(warning.icon, c.theme).toBe(c.warning);
      expect(warning.edge, c.theme).toBe(c.warning);
      expect(error.icon, c.theme).toBe(c.danger);
      expect(error.edge, c.theme).toBe(c.danger);
      expect(error.bg, c.theme).not.toBe(c.surface);
      for (const t of [plain, warning, error]) expect([t.closeInside, t.closeTopRight], c.theme).toEqual([true, true]);

      expect(await axeProblems(page, '[data-sonner-toaster]'), c.theme).toEqual([]);
      await screenshotChecked(page, `${SHOTS}/voxharbor-toasts-${c.theme}.png`);
      noProblems(problems);
      await ctx.close();
    }
  }, 60_000);
});
