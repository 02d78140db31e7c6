// @vitest-environment node
// The settings overlay against the mock back end: every page, edits that the
// core clamps, a missing device, the level meter and a hotkey capture.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { axeProblems } from './axe';
import { hasDist, newPage, noProblems, screenshotChecked, usePage } from './fixture';

const SHOTS = process.env.UI_SHOTS ?? '/tmp';
const calls = (page: Page, op: string) => page.evaluate((o) => window.__vhMock!.calls.filter((c) => c.op === o).map((c) => c.args), op);
const lastSettings = async (page: Page) => ((await calls(page, 'UpdateSettings')).at(-1) as any[] | undefined)?.[0];

async function openSettings(page: Page) {
  await page.getByRole('button', { name: 'Settings' }).first().click();
  await page.getByRole('region', { name: 'Settings' }).waitFor();
}

describe.skipIf(!hasDist)('settings', () => {
  const f = usePage();

  it('shows every page and sends edits that come back clamped', async () => {
    const { ctx, page, problems } = await newPage(f);
    await page.goto(f.url + '/?mock&quiet');
    await openSettings(page);
    const main = page.getByRole('region', { name: 'Settings' });
    for (const label of ['Hotkeys', 'Screen sharing', 'Notifications', 'Appearance', 'Identity', 'Advanced', 'Voice & audio']) {
      await main.getByRole('button', { name: label, exact: true }).click();
      await main.getByRole('heading', { name: label, level: 2 }).waitFor();
    }
    await page.getByTestId('latency-estimate').getByText('about 82 ms').waitFor();

    // 100 % → 115 %: the core keeps 1.15 as a 32-bit float and says "settings"; the page still shows 115 %.
    const thumb = page.getByRole('slider', { name: 'Output volume' });
    await thumb.focus();
    for (let i = 0; i < 3; i++) await thumb.press('ArrowRight');
    await page.waitForFunction(() => {
      const c = window.__vhMock!.calls;
      const last = c.map((x) => x.op).lastIndexOf('UpdateSettings');
      return last >= 0 && c.slice(last).some((x) => x.op === 'GetSettings');
    });
    expect((await lastSettings(page)).audio.outputVolume).toBeCloseTo(1.15, 6);
    await page.getByText('115 %', { exact: true }).waitFor();
    expect(await thumb.getAttribute('aria-valuenow')).toBe('115');

    // Durations: 300 ms on the page, nanoseconds on the wire.
    const hang = page.getByRole('slider', { name: 'Hold after speech' });
    expect(await page.getByText('300 ms', { exact: true }).count()).toBe(1);
    await hang.focus();
    await hang.press('ArrowRight');
    await page.getByText('325 ms', { exact: true }).waitFor();
    expect((await lastSettings(page)).audio.vadHangover).toBe(325_000_000);

    // A frame rate of 999 commits 360; separators in the bit rate are dropped and clamped.
    await main.getByRole('button', { name: 'Screen sharing', exact: true }).click();
    await page.fill('#set-fps', '999');
    await page.press('#set-fps', 'Enter');
    await page.fill('#set-kbps', '1,000,000');
    await page.press('#set-kbps', 'Enter');
    await page.waitForFunction(() => (document.querySelector('#set-kbps') as HTMLInputElement).value === '500000');
    expect(await page.inputValue('#set-fps')).toBe('360');
    expect((await lastSettings(page)).screen).toMatchObject({ fps: 360, kbps: 500000 });

    // Escape saves and closes.
    await page.keyboard.press('Escape');
    await main.waitFor({ state: 'detached' });
    expect((await calls(page, 'FlushSettings')).length).toBe(1);
    noProblems(problems);
    await ctx.close();
  });

  it('keeps a missing device visible and follows the meter', async () => {
    const { ctx, page, problems } = await newPage(f);
    await page.goto(f.url + '/?mock&quiet');
    await openSettings(page);
    await page.selectOption('#set-input', 'ZGVmYXVsdA');
    expect((await lastSettings(page)).audio.inputDevice).toBe('ZGVmYXVsdA');
    // Unplugged elsewhere: the stored id is no longer in the list.
    await page.evaluate(() => window.__vhMock!.setSettings((s) => (s.audio.inputDevice = 'dW5wbHVnZ2Vk')));
    const missing = page.locator('#set-input option[value="dW5wbHVnZ2Vk"]');
    await missing.waitFor({ state: 'attached' });
    expect(await missing.textContent()).toBe('Not connected');
    expect(await missing.isDisabled()).toBe(true);
    expect(await page.inputValue('#set-input')).toBe('dW5wbHVnZ2Vk');
    await page.selectOption('#set-input', '');
    expect((await lastSettings(page)).audio.inputDevice).toBe('');

    const label = page.getByTestId('meter-label');
    await label.getByText('No signal').waitFor();
    await page.evaluate(() => window.__vhMock!.emit('meter', { inputDb: -20.4, peakDb: -12, gateOpen: true, transmitting: true }));
    await label.getByText('Transmitting').waitFor();
    expect(await page.getByTestId('meter-db').textContent()).toBe('-20 dB');
    await page.evaluate(() => window.__vhMock!.emit('meter', { inputDb: -45, peakDb: -40, gateOpen: false, transmitting: false }));
    await label.getByText('Silent').waitFor();
    await screenshotChecked(page, `${SHOTS}/voxharbor-settings-audio.png`);
    noProblems(problems);
    await ctx.close();
  });

  it('captures hotkeys: a left click hint, a conflict, a cancel', async () => {
    const { ctx, page, problems } = await newPage(f);
    await page.goto(f.url + '/?mock&quiet');
    page.setDefaultTimeout(8000);
    await openSettings(page);
    const main = page.getByRole('region', { name: 'Settings' });
    await main.getByRole('button', { name: 'Hotkeys', exact: true }).click();
    const rows = main.locator('.settings-row');
    const row = (name: string) => rows.filter({ has: page.locator('.settings-row-label', { hasText: new RegExp('^' + name + '$') }) });

    await page.evaluate(() => window.__vhMock!.scriptCapture({ keys: [224, 16] }));
    await row('Toggle mute').getByRole('button', { name: 'Add key' }).click();
    await row('Toggle mute').getByText('Left Ctrl+M').waitFor();

    await page.evaluate(() => window.__vhMock!.scriptCapture({ err: { code: 'hotkey_left_click', msg: 'left mouse button alone' } }));
    await row('Push to talk').getByRole('button', { name: 'Add key' }).click();
    await page.getByText("The left mouse button alone can't be bound.", { exact: false }).waitFor();
    await page.getByText('Press the keys…').waitFor();
    await page.evaluate(() => window.__vhMock!.scriptCapture({ keys: [16, 224] }));
    await page.locator('[data-sonner-toast]').getByText('Also bound to: Toggle mute').waitFor();
    await row('Push to talk').getByText('M+Left Ctrl').waitFor();
    expect((await lastSettings(page)).hotkeys.pushToTalk).toEqual([{ keys: [16, 224] }]);
    await screenshotChecked(page, `${SHOTS}/voxharbor-settings-hotkeys.png`);

    // Escape during a capture does not close the overlay; the cancel button ends the capture.
    await row('Toggle deafen').getByRole('button', { name: 'Add key' }).click();
    await page.getByText('Press the keys…').waitFor();
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: 'Cancel' }).click();
    await page.getByText('Press the keys…').waitFor({ state: 'detached' });
    expect((await calls(page, 'CancelCaptureHotkey')).length).toBe(1);
    expect(await main.count()).toBe(1);
    await page.keyboard.press('Escape');
    await main.waitFor({ state: 'detached' });
    noProblems(problems);
    await ctx.close();
  });

  it('opens each page at its top, whatever the last page was scrolled to', async () => {
    const { ctx, page, problems } = await newPage(f, { width: 900, height: 480 });
    await page.goto(f.url + '/?mock&quiet');
    await openSettings(page);
    const main = page.getByRole('region', { name: 'Settings' });
    const scroller = main.locator('.settings-scroll');
    const labels = ['Voice & audio', 'Hotkeys', 'Screen sharing', 'Notifications', 'Appearance', 'Identity', 'Advanced', 'Voice & audio'];
    let scrolledAway = 0;
    for (const [i, label] of labels.entries()) {
      await main.getByRole('button', { name: label, exact: true }).click();
      await main.getByRole('heading', { name: label, level: 2 }).waitFor();
      const at = await scroller.evaluate((el) => {
        const first = el.querySelector('.settings-content > *')!.getBoundingClientRect().top;
        return { top: el.scrollTop, firstBelowEdge: first >= el.getBoundingClientRect().top };
      });
      expect(at, label).toEqual({ top: 0, firstBelowEdge: true });
      if (i === labels.length - 2) await screenshotChecked(page, `${SHOTS}/voxharbor-settings-page-top.png`);
      // Scrolled to the bottom before moving on, as a user reading the page would.
      scrolledAway += await scroller.evaluate((el) => {
        el.scrollTop = el.scrollHeight;
        return el.scrollTop > 0 ? 1 : 0;
      });
    }
    expect(scrolledAway).toBeGreaterThan(3);
    noProblems(problems);
    await ctx.close();
  });

  it('every page passes axe in both themes', async () => {
    const { ctx, page, problems } = await newPage(f);
    await page.goto(f.url + '/?mock&quiet');
    await openSettings(page);
    const main = page.getByRole('region', { name: 'Settings' });
    for (const theme of ['dark', 'light'] as const) {
      await page.evaluate((th) => window.__vhMock!.setSettings((s) => (s.ui = { ...(s.ui ?? {}), theme: th })), theme);
      await page.waitForFunction((th) => document.documentElement.dataset.theme === th, theme);
      for (const label of ['Voice & audio', 'Hotkeys', 'Screen sharing', 'Notifications', 'Appearance', 'Identity', 'Advanced']) {
        await main.getByRole('button', { name: label, exact: true }).click();
        await main.getByRole('heading', { name: label, level: 2 }).waitFor();
        expect(await axeProblems(page, '[role="region"][aria-label="Settings"]'), `${label} (${theme})`).toEqual([]);
      }
    }
    noProblems(problems);
    await ctx.close();
  });
});
