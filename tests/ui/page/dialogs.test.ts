// @vitest-environment node
// The dialogs against the mock back end: opening, the focus order inside,
// Escape with focus back, submitting (the exact call the mock saw) and
// cancelling (no call), axe-core in both themes, screenshots.
import { describe, expect, it } from 'vitest';
import type { Locator, Page } from 'playwright-core';
import { axeProblems } from './axe';
import { hasDist, newPage, type Fixture, noProblems, screenshotChecked, usePage } from './fixture';

const SHOTS = process.env.UI_SHOTS ?? '/tmp';
const calls = (page: Page, op: string) => page.evaluate((o) => window.__vhMock!.calls.filter((c) => c.op === o).map((c) => c.args), op);
const dialog = (page: Page, name: string) => page.getByRole('dialog', { name, exact: true });
const label = (page: Page) =>
  page.evaluate(() => {
    const el = document.activeElement as HTMLElement | null;
    if (!el || el === document.body) return '(body)';
    return (el.getAttribute('aria-label') || el.id || el.textContent || el.tagName).trim();
  });
const focusInside = (d: Locator) => d.evaluate((el) => el.contains(document.activeElement));

/** Tabs forward round the dialog, then backward: focus stays inside and the orders mirror each other. */
async function checkTabOrder(page: Page, d: Locator, expected: string[]): Promise<void> {
  const start = await label(page);
  const forward: string[] = [];
  for (let i = 0; i < expected.length; i++) {
    await page.keyboard.press('Tab');
    expect(await focusInside(d)).toBe(true);
    forward.push(await label(page));
  }
  expect(forward).toEqual(expected);
  expect(forward.at(-1)).toBe(start);
  const backward: string[] = [];
  for (let i = 0; i < expected.length; i++) {
    await page.keyboard.press('Shift+Tab');
    expect(await focusInside(d)).toBe(true);
    backward.push(await label(page));
  }
  expect(backward).toEqual([...expected.slice(0, -1)].reverse().concat(start));
}

async function setTheme(page: Page, theme: 'light' | 'dark'): Promise<void> {
  await page.evaluate((th) => window.__vhMock!.setSettings((s) => (s.ui = { ...(s.ui ?? {}), theme: th })), theme);
  await page.waitForFunction((th) => document.documentElement.dataset.theme === th, theme);
}

/** No serious or critical axe-core finding in the dialog, dark and light. */
async function checkAxe(page: Page, d: Locator): Promise<void> {
  const id = await d.evaluate((el) => (el.id ||= 'axe-' + Math.random().toString(36).slice(2)));
  for (const theme of ['dark', 'light'] as const) {
    await setTheme(page, theme);
    expect(await axeProblems(page, '#' + id), theme).toEqual([]);
  }
  await setTheme(page, 'dark');
}

/** A page of the mock, booted (the mock's controls exist), with short waits so a hang names its step. */
async function open(f: Fixture, query: string) {
  const p = await newPage(f);
  p.page.setDefaultTimeout(8000);
  await p.page.goto(f.url + '/?mock&quiet' + query);
  await p.page.waitForFunction(() => !!window.__vhMock && !!document.querySelector('#root > *'));
  return p;
}

describe.skipIf(!hasDist)('dialogs', () => {
  const f = usePage();

  it('certificate prompt: fingerprints in groups, cancel disconnects, trust connects', async () => {
    const { ctx, page, problems } = await open(f, '');
    const oldFp = 'AA:BB:CC:DD:EE:FF:00:11:22';
    const newFp = '12:34:56:78:9a:bc:de:f0:aa';
    await page.evaluate(([o, n]) => window.__vhMock!.failNext('Connect', { code: 'cert_changed', msg: 'certificate changed', oldFp: o, newFp: n }), [oldFp, newFp]);
    await page.fill('#qc-address', 'pinned.example');
    await page.getByRole('button', { name: 'Connect', exact: true }).click();
    const d = dialog(page, 'Server certificate changed');
    await d.waitFor();
    expect(await d.locator('dd').allTextContents()).toEqual(['AABB CCDD EEFF 0011 22', '1234 5678 9abc def0 aa']);
    await d.getByText('pinned.example:9987').waitFor();
    expect(await label(page)).toBe('Cancel');
    await checkTabOrder(page, d, ['Close', 'Trust the new certificate', 'Cancel']);
    await checkAxe(page, d);
    await screenshotChecked(page, `${SHOTS}/voxharbor-dialog-cert.png`);

    // Escape is the cancel: the prompt goes and the core is told to stop.
    await page.keyboard.press('Escape');
    await d.waitFor({ state: 'detached' });
    expect((await calls(page, 'Disconnect')).length).toBe(1);
    expect(await calls(page, 'TrustCertificate')).toEqual([]);

    // Asked again: trusting sends the address and the new fingerprint and connects.
    await page.evaluate(([o, n]) => window.__vhMock!.emit('cert', { address: 'pinned.example:9987', oldFp: o, newFp: n }), [oldFp, newFp]);
    await d.getByRole('button', { name: 'Trust the new certificate' }).click();
    await d.waitFor({ state: 'detached' });
    expect(await calls(page, 'TrustCertificate')).toEqual([['pinned.example:9987', newFp]]);
    await page.getByRole('tree', { name: 'Channels' }).waitFor();

    // A failed trust keeps the prompt and says why.
    await page.evaluate(([o, n]) => window.__vhMock!.emit('cert', { address: 'pinned.example:9987', oldFp: o, newFp: n }), [oldFp, newFp]);
    await page.evaluate(() => window.__vhMock!.failNext('TrustCertificate', { code: 'timeout', msg: 'no answer' }));
    await d.getByRole('button', { name: 'Trust the new certificate' }).click();
    await page.locator('[data-sonner-toast]').first().waitFor();
    expect(await d.isVisible()).toBe(true);
    noProblems(problems);
    await ctx.close();
  });

  it('microphone consent: Escape drops the question, Allow stores the answer', async () => {
    const { ctx, page, problems } = await open(f, '&connected=1');
    await page.getByRole('tree', { name: 'Channels' }).waitFor();
    await page.evaluate(() => window.__vhMock!.setState((s) => ((s.audio = { ...s.audio, noConsent: true }), s.self && (s.self.muted = true))));
    const mic = page.getByRole('button', { name: 'Allow microphone' });
    await mic.click();
    const d = dialog(page, 'Use your microphone?');
    await d.waitFor();
    expect(await label(page)).toBe('Allow');
    await checkTabOrder(page, d, ['Close', "Don't allow", 'Allow']);
    await checkAxe(page, d);
    await screenshotChecked(page, `${SHOTS}/voxharbor-dialog-consent.png`);
    await page.keyboard.press('Escape');
    await d.waitFor({ state: 'detached' });
    await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'Allow microphone');
    const consentWrites = async () => (await calls(page, 'UpdateSettings')).map((a: any) => a[0].audio?.micConsent).filter(Boolean);
    expect(await consentWrites()).toEqual([]);

    // Allow: written at once, and the unmute that asked runs.
    await mic.click();
    await d.getByRole('button', { name: 'Allow', exact: true }).click();
    await d.waitFor({ state: 'detached' });
    await page.waitForFunction(() => window.__vhMock!.calls.some((c) => c.op === 'SetMuted'));
    expect(await consentWrites()).toEqual(['granted']);
    expect(await calls(page, 'SetMuted')).toEqual([[false]]);
    noProblems(problems);
    await ctx.close();
  });

  it('confirmation: Escape gives focus back and sends nothing; confirming runs the action', async () => {
    const { ctx, page, problems } = await open(f, '');
    const more = page.getByRole('button', { name: 'More' }).first();
    const openDelete = async () => {
      await more.click();
      await page.getByRole('menuitem', { name: 'Delete' }).click();
    };
    await openDelete();
    const d = page.getByRole('dialog');
    await d.waitFor();
    expect(await label(page)).toBe('Delete');
    await checkTabOrder(page, d, ['Close', 'Cancel', 'Delete']);
    await checkAxe(page, d);
    await page.keyboard.press('Escape');
    await d.waitFor({ state: 'detached' });
    await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'More');
    expect(await calls(page, 'DeleteBookmark')).toEqual([]);
    await openDelete();
    await d.getByRole('button', { name: 'Delete' }).click();
    await d.waitFor({ state: 'detached' });
    expect(await calls(page, 'DeleteBookmark')).toEqual([['b1']]);
    noProblems(problems);
    await ctx.close();
  });

  it('session end: kick offers a reconnect, a ban only once it has ended; pokes one at a time', async () => {
    const { ctx, page, problems } = await open(f, '&connected=1');
    await page.getByRole('tree', { name: 'Channels' }).waitFor();

    // Two pokes: the first with "1 more poke", dismissing shows the second.
    await page.evaluate(() => {
      const m = window.__vhMock!;
      const mara = m.state().users.find((u) => u.nick === 'Mara')!;
      m.emit('notify', { kind: 'poke', code: 'poke', title: 'Mara', session: mara.sid, params: { nick: 'Mara', uid: mara.uid, message: 'Ready?' } });
      m.emit('notify', { kind: 'poke', code: 'poke', title: 'Ghost', body: 'still there?' });
    });
    const first = dialog(page, 'Mara poked you');
    await first.waitFor();
    await first.getByText('1 more poke').waitFor();
    await first.getByText('Ready?').waitFor();
    expect(await label(page)).toBe('Reply');
    await checkAxe(page, first);
    await first.getByRole('button', { name: 'Dismiss' }).click();
    const second = dialog(page, 'Ghost poked you');
    await second.getByText('still there?').waitFor();
    expect(await second.getByRole('button', { name: 'Reply' }).count()).toBe(0);
    await page.keyboard.press('Escape');
    await second.waitFor({ state: 'detached' });

    // A kick: reason, moderator, and a reconnect.
    await page.evaluate(() => window.__vhMock!.emit('notify', { kind: 'kicked', code: 'kicked', params: { by: 'Mara', reason: 'spam' } }));
    const kicked = dialog(page, 'You were kicked');
    await kicked.getByText('spam').waitFor();
    await kicked.getByText('Moderator: Mara').waitFor();
    expect(await label(page)).toBe('Reconnect');
    await checkAxe(page, kicked);
    await screenshotChecked(page, `${SHOTS}/voxharbor-dialog-kicked.png`);
    await kicked.getByRole('button', { name: 'Reconnect' }).click();
    await kicked.waitFor({ state: 'detached' });
    expect((await calls(page, 'Reconnect')).length).toBe(1);

    // A ban ending in 1.5 s: the reconnect button shows up by itself then; a permanent one never.
    await page.evaluate(() => window.__vhMock!.emit('notify', { kind: 'banned', code: 'banned', params: { by: 'Mara', expires: String(Date.now() + 1500) } }));
    const banned = dialog(page, 'You were banned');
    await banned.getByText(/The ban ends on/).waitFor();
    expect(await banned.getByRole('button', { name: 'Reconnect' }).count()).toBe(0);
    await banned.getByRole('button', { name: 'Reconnect' }).waitFor({ timeout: 5000 });
    await page.evaluate(() => window.__vhMock!.emit('notify', { kind: 'banned', code: 'banned', params: { expires: '0' } }));
    await banned.getByText('The ban is permanent.').waitFor();
    expect(await banned.getByRole('button', { name: 'Reconnect' }).count()).toBe(0);
    await banned.getByRole('button', { name: 'Close' }).last().click();
    await banned.waitFor({ state: 'detached' });
    noProblems(problems);
    await ctx.close();
  });
});
