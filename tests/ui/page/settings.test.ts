// @vitest-environment node
// The settings overlay against the mock back end: every page, edits that the
// core clamps, a missing device, the level meter and a hotkey capture.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { axeProblems } from './axe';
import { hasDist, newPage, noProblems, screenshotChecked, setTheme, usePage } from './fixture';

const SHOTS = process.env.UI_SHOTS ?? '/tmp';
const calls = (page: Page, op: string) => page.evaluate((o) => window.__vhMock!.calls.filter((c) => c.op === o).map((c) => c.args), op);
const lastSettings = async (page: Page) => ((await calls(page, 'UpdateSettings')).at(-1) as any[] | undefined)?.[0];

/** Moves a menu's focus down to the item `name`; the menu moves it a moment after each key. */
async function arrowTo(page: Page, name: string) {
  const focused = () => page.evaluate(() => (document.activeElement?.getAttribute('role') === 'menuitemcheckbox' ? document.activeElement.textContent!.replace('✓', '') : ''));
  await page.waitForFunction(() => document.activeElement?.getAttribute('role') === 'menuitemcheckbox');
  for (let was = await focused(); was !== name; ) {
    await page.keyboard.press('ArrowDown');
    await page.waitForFunction((w) => (document.activeElement?.textContent ?? '').replace('✓', '') !== w, was);
    was = await focused();
  }
}

/** Picks `label` in the select `id`: opens its list and clicks the option. */
async function choose(page: Page, id: string, label: string) {
  await page.locator(id).click();
  const list = page.getByRole('listbox');
  await list.getByRole('option', { name: label, exact: true }).click();
  await list.waitFor({ state: 'detached' });
}

/** The options of the select `id` as [text, disabled], read from its opened list (closed again after). */
async function optionsOf(page: Page, id: string): Promise<[string, boolean][]> {
  await page.locator(id).click();
  const list = page.getByRole('listbox');
  await list.waitFor();
  const out = await list.getByRole('option').evaluateAll((els) => els.map((e) => [e.textContent ?? '', e.getAttribute('aria-disabled') === 'true'] as [string, boolean]));
  await page.keyboard.press('Escape');
  await list.waitFor({ state: 'detached' });
  return out;
}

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
    // The last step may go out up to 50 ms later (live edits are paced), after
    // an earlier step has already come back: wait for the core to answer the
    // edit that carries all three steps.
    await page.waitForFunction(() => {
      const c = window.__vhMock!.calls;
      const sent = c.findIndex((x) => x.op === 'UpdateSettings' && (x.args[0] as any).audio.outputVolume === 1.15);
      return sent >= 0 && c.slice(sent).some((x) => x.op === 'GetSettings');
    });
    expect((await lastSettings(page)).audio.outputVolume).toBeCloseTo(1.15, 6);
    await page.getByText('115 %', { exact: true }).waitFor();
    expect(await thumb.getAttribute('aria-valuenow')).toBe('115');

    // Durations: 300 ms on the page, nanoseconds on the wire.
    const hang = page.getByRole('slider', { name: 'Hold after speech' });
    expect(await page.getByText('300 ms', { exact: true }).count()).toBe(1);
    await hang.focus();
    const sentBefore = (await calls(page, 'UpdateSettings')).length;
    await hang.press('ArrowRight');
    await page.getByText('325 ms', { exact: true }).waitFor();
    // The page shows the step at once; the edit itself is paced like the last one.
    await page.waitForFunction((n) => window.__vhMock!.calls.filter((c) => c.op === 'UpdateSettings').length > n, sentBefore);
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

  it("draws its selects' lists and the custom accent swatch in the page's theme", async () => {
    const themes = [
      { theme: 'dark' as const, surface: 'rgb(30, 34, 43)', text: 'rgb(231, 233, 238)' },
      { theme: 'light' as const, surface: 'rgb(255, 255, 255)', text: 'rgb(21, 25, 34)' },
    ];
    for (const c of themes) {
      const { ctx, page, problems } = await newPage(f);
      await page.goto(f.url + '/?mock&quiet');
      await page.getByRole('heading', { name: 'Quick connect' }).waitFor();
      await setTheme(page, c.theme);
      await openSettings(page);
      const main = page.getByRole('region', { name: 'Settings' });
      await main.getByRole('button', { name: 'Appearance', exact: true }).click();
      // The custom colour is a circle of the presets' size.
      const swatches = await page.evaluate(() => {
        const box = (e: Element) => {
          const r = e.getBoundingClientRect();
          return { w: r.width, h: r.height, radius: getComputedStyle(e).borderTopLeftRadius };
        };
        return { preset: box(document.querySelector('.swatch')!), custom: box(document.querySelector('input[type="color"]')!) };
      });
      expect(swatches.custom, c.theme).toEqual({ ...swatches.preset, radius: '50%' });
      expect(swatches.preset.radius, c.theme).toBe('50%');

      // The language list opens on the page, in the theme's popover colours.
      await page.locator('#set-lang').click();
      const list = page.getByRole('listbox');
      await list.waitFor();
      expect(await list.getByRole('option').allTextContents(), c.theme).toEqual(['System language', 'English', 'Deutsch']);
      const colours = await list.evaluate((l) => [getComputedStyle(l).backgroundColor, getComputedStyle(l.querySelector('[role="option"]')!).color]);
      expect(colours, c.theme).toEqual([c.surface, c.text]);
      // While open the list is modal (the page under it is hidden from
      // assistive technology): the list is checked now, the page once it closes.
      expect(await axeProblems(page, '[role="listbox"]'), c.theme).toEqual([]);
      await screenshotChecked(page, `${SHOTS}/voxharbor-settings-select-${c.theme}.png`);
      await list.getByRole('option', { name: 'Deutsch' }).click();
      await list.waitFor({ state: 'detached' });
      expect(await axeProblems(page, '[role="region"]'), c.theme).toEqual([]);
      expect((await lastSettings(page)).ui.language, c.theme).toBe('de');
      noProblems(problems);
      await ctx.close();
    }
  }, 60_000);

  it('keeps a missing device visible and follows the meter', async () => {
    const { ctx, page, problems } = await newPage(f);
    await page.goto(f.url + '/?mock&quiet');
    await openSettings(page);
    await choose(page, '#set-input', 'Built-in microphone (default)');
    expect((await lastSettings(page)).audio.inputDevice).toBe('ZGVmYXVsdA');
    // Unplugged elsewhere: the stored id is no longer in the list.
    await page.evaluate(() => window.__vhMock!.setSettings((s) => (s.audio.inputDevice = 'dW5wbHVnZ2Vk')));
    await page.locator('#set-input', { hasText: 'Not connected' }).waitFor();
    expect((await optionsOf(page, '#set-input')).at(-1)).toEqual(['Not connected', true]);
    await choose(page, '#set-input', 'System default');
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

  it('keeps a refused save unsaved and sends it again when the settings close', async () => {
    const { ctx, page, problems } = await newPage(f);
    await page.goto(f.url + '/?mock&quiet');
    await openSettings(page);
    const main = page.getByRole('region', { name: 'Settings' });
    await main.getByRole('button', { name: 'Screen sharing', exact: true }).click();
    await page.evaluate(() => window.__vhMock!.failNext('UpdateSettings', { code: 'error', msg: 'settings file: no space left on device' }));
    await page.fill('#set-fps', '24');
    await page.press('#set-fps', 'Enter');
    const toast = page.locator('[data-sonner-toast]').filter({ hasText: 'Settings not saved' });
    await toast.getByText('no space left on device').waitFor();
    expect((await calls(page, 'UpdateSettings')).length).toBe(1);
    // The core says "settings" with its older copy: read only once the page's copy is saved.
    await page.evaluate(() => window.__vhMock!.setSettings((s) => (s.ui = { ...(s.ui ?? {}), compact: false })));
    await screenshotChecked(page, `${SHOTS}/voxharbor-settings-save-failed.png`);

    // Closing sends the unsaved copy before the flush.
    await page.keyboard.press('Escape');
    await main.waitFor({ state: 'detached' });
    await page.waitForFunction(() => window.__vhMock!.calls.some((c) => c.op === 'FlushSettings'));
    const ops = await page.evaluate(() => window.__vhMock!.calls.map((c) => c.op).filter((o) => o === 'UpdateSettings' || o === 'FlushSettings'));
    expect(ops).toEqual(['UpdateSettings', 'UpdateSettings', 'FlushSettings']);
    expect((await lastSettings(page)).screen.fps).toBe(24);
    await page.waitForFunction(() => {
      const ops = window.__vhMock!.calls.map((c) => c.op);
      return ops.lastIndexOf('GetSettings') > ops.lastIndexOf('UpdateSettings');
    });
    // Nothing went back to the core's older copy.
    await page.getByRole('button', { name: 'Settings' }).first().click();
    await main.getByRole('button', { name: 'Screen sharing', exact: true }).click();
    expect(await page.inputValue('#set-fps')).toBe('24');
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

  it('a whisper list picks channels, users and its server by keyboard', async () => {
    const { ctx, page, problems } = await newPage(f, { height: 900 });
    await page.goto(f.url + '/?mock&connected=1&users=5&quiet');
    page.setDefaultTimeout(8000);
    await page.getByRole('tree', { name: 'Channels' }).waitFor();
    await openSettings(page);
    const main = page.getByRole('region', { name: 'Settings' });
    await main.getByRole('button', { name: 'Hotkeys', exact: true }).click();
    await main.getByRole('button', { name: 'Add whisper list' }).click();
    const whisper = async () => (await lastSettings(page)).hotkeys.whispers[0];
    const channels = page.locator('#wl-0-channels');
    const users = page.locator('#wl-0-users');
    const scope = page.locator('#wl-0-scope');
    expect(await channels.textContent()).toBe('No channels');
    expect(await users.textContent()).toBe('No users');
    expect(await scope.textContent()).toBe('Any server');

    // The channels in tree order, indented by depth; Space on "Gaming" chooses it and ties the list to this server.
    await channels.focus();
    await page.keyboard.press('Enter');
    const menu = page.getByRole('menu', { name: 'Channels' });
    await menu.waitFor();
    const items = menu.getByRole('menuitemcheckbox');
    expect(await items.allTextContents()).toEqual(['Lobby', 'Gaming', 'Raid night', 'Room 2', 'Room 10', 'Music', 'Listening party', 'Quiet', 'AFK']);
    const indents = await items.evaluateAll((els) => els.map((e) => parseFloat(getComputedStyle(e).paddingLeft)));
    expect(indents[2] - indents[1]).toBe(14);
    expect(indents[1]).toBe(indents[0]);
    await arrowTo(page, 'Gaming');
    await page.keyboard.press('Space');
    await page.waitForFunction(() => document.querySelector('#wl-0-channels')?.textContent === 'Gaming');
    expect(await menu.isVisible()).toBe(true);
    await page.keyboard.press('Escape');
    await menu.waitFor({ state: 'detached' });
    expect(await main.count()).toBe(1);
    expect(await whisper()).toMatchObject({ channels: [2], server: 'voice.example.org:9987' });
    expect(await scope.textContent()).toBe('voice.example.org:9987');
    expect(await optionsOf(page, '#wl-0-scope')).toEqual([['Any server', true], ['voice.example.org:9987', false]]);
    await main.getByText('Channels only exist on the server where you picked them.').waitFor();

    // The online users but the own one, by nick; Enter chooses one.
    await users.focus();
    await page.keyboard.press('ArrowDown');
    const umenu = page.getByRole('menu', { name: 'Users' });
    await umenu.waitFor();
    expect(await umenu.getByRole('menuitemcheckbox').allTextContents()).toEqual(['Jonas', 'Kim', 'Lea', 'Mara', 'Tobi']);
    await arrowTo(page, 'Mara');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.querySelector('#wl-0-users')?.textContent === 'Mara');
    await screenshotChecked(page, `${SHOTS}/voxharbor-whisper-users.png`);
    await page.keyboard.press('Escape');
    const mara = await page.evaluate(() => window.__vhMock!.state().users.find((u) => u.nick === 'Mara')!.uid);
    expect((await whisper()).uids).toEqual([mara]);

    // Targets that are gone stay listed, so that they can be taken out.
    await page.evaluate(() => window.__vhMock!.setSettings((s) => Object.assign(s.hotkeys.whispers[0], { channels: [2, 99], uids: [...s.hotkeys.whispers[0].uids, 'u-gone-0123456789'] })));
    await page.waitForFunction(() => document.querySelector('#wl-0-channels')?.textContent === 'Gaming, #99');
    expect(await users.textContent()).toBe('Mara, u-gone…');
    await channels.click();
    expect(await menu.getByRole('menuitemcheckbox').last().textContent()).toBe('✓#99unknown');
    await page.keyboard.press('Escape');
    await users.click();
    expect(await umenu.getByRole('menuitemcheckbox').last().textContent()).toBe('✓u-gone-012…offline');
    await page.keyboard.press('Escape');

    // Without channels the list may apply anywhere; with channels and no server, a warning.
    await page.evaluate(() => window.__vhMock!.setSettings((s) => Object.assign(s.hotkeys.whispers[0], { channels: [], server: '' })));
    await page.waitForFunction(() => document.querySelector('#wl-0-channels')?.textContent === 'No channels');
    await choose(page, '#wl-0-scope', 'voice.example.org:9987');
    expect((await whisper()).server).toBe('voice.example.org:9987');
    await choose(page, '#wl-0-scope', 'Any server');
    expect((await whisper()).server).toBe('');
    await page.evaluate(() => window.__vhMock!.setSettings((s) => Object.assign(s.hotkeys.whispers[0], { channels: [1] })));
    await main.getByText('This list has channels, so it only works on its server.').waitFor();
    await screenshotChecked(page, `${SHOTS}/voxharbor-whisper-list.png`);
    expect(await axeProblems(page, '[role="region"][aria-label="Settings"]')).toEqual([]);
    noProblems(problems);
    await ctx.close();
  });
});
