// @vitest-environment node
// The dialogs against the mock back end: opening, the focus order inside,
// Escape with focus back, submitting (the exact call the mock saw) and
// cancelling (no call), axe-core in both themes, screenshots.
import { describe, expect, it } from 'vitest';
import type { Locator, Page } from 'playwright-core';
import { axeProblems } from './axe';
import { hasDist, newPage, type Fixture, noProblems, pickOption, screenshotChecked, usePage } from './fixture';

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

/**
 * Tabs forward round the dialog, then backward: focus stays inside, comes
 * back to where it started, and the backward order mirrors the forward one.
 * With `expected` the forward order must be exactly that.
 */
async function checkTabOrder(page: Page, d: Locator, expected?: string[]): Promise<void> {
  const start = await label(page);
  const forward: string[] = [];
  for (let i = 0; i < (expected?.length ?? 40); i++) {
    await page.keyboard.press('Tab');
    expect(await focusInside(d)).toBe(true);
    forward.push(await label(page));
    if (!expected && forward.at(-1) === start) break;
  }
  if (expected) expect(forward).toEqual(expected);
  expect(forward.at(-1)).toBe(start);
  const backward: string[] = [];
  for (let i = 0; i < forward.length; i++) {
    await page.keyboard.press('Shift+Tab');
    expect(await focusInside(d)).toBe(true);
    backward.push(await label(page));
  }
  expect(backward).toEqual([...forward.slice(0, -1)].reverse().concat(start));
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
  p.page.setDefaultTimeout(15_000);
  await p.page.goto(f.url + '/?mock&quiet' + query);
  await p.page.waitForFunction(() => !!window.__vhMock && !!document.querySelector('#root > *'));
  return p;
}

// Each test walks several dialogs; a loaded machine needs more than the default 30 s.
describe.skipIf(!hasDist)('dialogs', { timeout: 120_000 }, () => {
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
    await checkTabOrder(page, first, ['Close', 'Dismiss', 'Reply']);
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
    await checkTabOrder(page, kicked, ['Close', 'Close', 'Reconnect']);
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

  it('channel dialog: the quality hint reads as two sentences in both languages', async () => {
    // Locale, the menu item and dialog title, then the hint for the Voice and the Music preset.
    const cases: [string, string, string, string, string, string][] = [
      [
        'en-US',
        'Create subchannel',
        'Create a subchannel in Gaming',
        'More options',
        'Clear speech at low bandwidth. Higher quality uses more bandwidth for everyone in the channel.',
        'High bit rate for music and streams. Higher quality uses more bandwidth for everyone in the channel.',
      ],
      [
        'de-DE',
        'Unterkanal erstellen',
        'Unterkanal in Gaming erstellen',
        'Mehr Optionen',
        'Klare Sprache bei wenig Bandbreite. Höhere Qualität braucht für alle im Kanal mehr Bandbreite.',
        'Hohe Bitrate für Musik und Streams. Höhere Qualität braucht für alle im Kanal mehr Bandbreite.',
      ],
    ];
    for (const [locale, item, title, more, voiceHint, musicHint] of cases) {
      const { ctx, page, problems } = await newPage(f, { locale });
      page.setDefaultTimeout(15_000);
      await page.goto(f.url + '/?mock&quiet&connected=1');
      await page.getByRole('treeitem', { name: 'Gaming', exact: true }).click({ button: 'right' });
      await page.getByRole('menuitem', { name: item, exact: true }).click();
      const d = dialog(page, title);
      await d.waitFor();
      await d.getByRole('button', { name: more }).click();
      const hint = d.locator('.field', { has: page.locator('#ch-quality') }).locator('.field-hint');
      await pickOption(page, '#ch-quality', 'voice');
      expect(await hint.textContent(), locale).toBe(voiceHint);
      await pickOption(page, '#ch-quality', 'music');
      expect(await hint.textContent(), locale).toBe(musicHint);
      await hint.scrollIntoViewIfNeeded();
      await screenshotChecked(page, `${SHOTS}/voxharbor-dialog-channel-quality-${locale}.png`);
      noProblems(problems);
      await ctx.close();
    }
  });

  it('channel dialogs: create with a stray click, edit only what changed, delete, join with a password', async () => {
    const { ctx, page, problems } = await open(f, '&connected=1');
    const row = (name: string) => page.getByRole('treeitem', { name, exact: true });
    const menu = async (name: string, item: string) => {
      await row(name).click({ button: 'right' });
      await page.getByRole('menuitem', { name: item, exact: true }).click();
    };
    await menu('Gaming', 'Create subchannel');
    const create = dialog(page, 'Create a subchannel in Gaming');
    await create.waitFor();
    expect(await label(page)).toBe('ch-name');
    const submit = create.getByRole('button', { name: 'Create', exact: true });
    expect(await submit.isDisabled()).toBe(true);
    expect(await create.getByText('A name is required.').count()).toBe(0);
    await page.fill('#ch-name', '   ');
    await create.getByText('A name is required.').waitFor();
    expect(await submit.isDisabled()).toBe(true);
    await page.fill('#ch-name', 'Raid 2');
    await page.fill('#ch-topic', ' Tuesdays ');
    await page.fill('#ch-max', '12.7');
    await checkTabOrder(page, create);
    // A stray click beside the form keeps it and what was typed.
    await page.mouse.click(8, 710);
    expect(await create.isVisible()).toBe(true);
    expect(await page.inputValue('#ch-name')).toBe('Raid 2');
    await checkAxe(page, create);
    await screenshotChecked(page, `${SHOTS}/voxharbor-dialog-channel.png`);
    await page.press('#ch-name', 'Enter');
    await create.waitFor({ state: 'detached' });
    expect(await calls(page, 'CreateChannel')).toEqual([
      [{ parent: 2, name: 'Raid 2', topic: 'Tuesdays', sort: 0, maxUsers: 12, permanent: true, noVoice: false, codec: { bitrate: 48000, music: false }, join: true }],
    ]);
    await row('Raid 2').waitFor();

    // Edit: Escape gives focus back to the row; an edit of the topic sends only the topic.
    await menu('Raid 2', 'Edit channel');
    const edit = dialog(page, 'Edit Raid 2');
    await edit.waitFor();
    await page.keyboard.press('Escape');
    await edit.waitFor({ state: 'detached' });
    await page.waitForFunction(() => document.activeElement?.getAttribute('aria-label') === 'Raid 2');
    await menu('Raid 2', 'Edit channel');
    await edit.getByRole('button', { name: 'Cancel' }).click();
    await menu('Raid 2', 'Edit channel');
    await edit.getByRole('button', { name: 'Save' }).click();
    await edit.waitFor({ state: 'detached' });
    expect(await calls(page, 'EditChannel')).toEqual([]);
    await menu('Raid 2', 'Edit channel');
    await page.fill('#ch-topic', 'Thursdays');
    await edit.getByRole('button', { name: 'Save' }).click();
    await edit.waitFor({ state: 'detached' });
    const id = (await calls(page, 'CreateChannel')).length && (await page.evaluate(() => window.__vhMock!.state().channels.find((c) => c.name === 'Raid 2')!.id));
    expect(await calls(page, 'EditChannel')).toEqual([[{ id, topic: 'Thursdays' }]]);

    // Delete: counts the people inside; the dialog closes with the call.
    await menu('Raid 2', 'Delete channel');
    const del = dialog(page, 'Delete Raid 2?');
    await del.getByText('1 person will be moved to the default channel.', { exact: false }).waitFor();
    await checkTabOrder(page, del, ['Cancel', 'Delete', 'Close']);
    await del.getByRole('button', { name: 'Delete' }).click();
    await del.waitFor({ state: 'detached' });
    expect(await calls(page, 'DeleteChannel')).toEqual([[id]]);

    // A protected channel, without the right to skip its password.
    await page.evaluate(() => window.__vhMock!.setState((s) => s.self && (s.self.perms = { ...s.self.perms, manageChannels: false })));
    await row('Raid night').dblclick();
    const join = dialog(page, 'Join Raid night');
    await join.waitFor();
    expect(await join.getByRole('button', { name: 'Join channel' }).isDisabled()).toBe(true);
    await page.evaluate(() => window.__vhMock!.failNext('JoinChannel', { code: 'channel_password', msg: 'wrong password' }));
    await page.fill('#join-password', 'bad');
    await page.press('#join-password', 'Enter');
    await page.waitForFunction(() => document.querySelector('#join-password')?.getAttribute('aria-invalid') === 'true');
    expect(await join.isVisible()).toBe(true);
    await checkTabOrder(page, join);
    await checkAxe(page, join);
    await page.fill('#join-password', 'good');
    await page.press('#join-password', 'Enter');
    await join.waitFor({ state: 'detached' });
    expect(await calls(page, 'JoinChannel')).toEqual([[5, 'bad'], [5, 'good']]);
    noProblems(problems);
    await ctx.close();
  });

  it('user dialogs: poke, kick, ban and connection info go to the resolved session', async () => {
    const { ctx, page, problems } = await open(f, '&connected=1');
    const users = await page.evaluate(() => window.__vhMock!.state().users.map((u) => ({ sid: u.sid, uid: u.uid, nick: u.nick })));
    const lea = users.find((u) => u.nick === 'Lea')!;
    const ben = users.find((u) => u.nick === 'Ben')!;
    const menu = async (nick: string, item: string) => {
      await page.getByRole('treeitem', { name: nick, exact: true }).click({ button: 'right' });
      await page.getByRole('menuitem', { name: item, exact: true }).click();
    };

    await menu('Lea', 'Poke');
    const poke = dialog(page, 'Poke Lea');
    await poke.waitFor();
    await checkTabOrder(page, poke, ['Cancel', 'Poke', 'Close', 'Message (optional)']);
    await checkAxe(page, poke);
    // Cancelled: nothing sent.
    await poke.getByRole('button', { name: 'Cancel' }).click();
    await poke.waitFor({ state: 'detached' });
    expect(await calls(page, 'Poke')).toEqual([]);
    // Ben reconnects under a new session while the dialog is open: the poke follows him.
    await menu('Ben', 'Poke');
    await dialog(page, 'Poke Ben').waitFor();
    await page.evaluate((sid) => window.__vhMock!.setState((s) => s.users.forEach((u) => u.sid === sid && (u.sid = 900))), ben.sid);
    await page.keyboard.type('  over here ');
    await page.keyboard.press('Enter');
    await dialog(page, 'Poke Ben').waitFor({ state: 'detached' });
    expect(await calls(page, 'Poke')).toEqual([[900, 'over here']]);

    await menu('Lea', 'Kick from server');
    const kick = dialog(page, 'Kick Lea from the server?');
    await page.fill('#kick-reason', ' calm down ');
    await checkTabOrder(page, kick, ['Cancel', 'Kick', 'Close', 'kick-reason']);
    await checkAxe(page, kick);
    await kick.getByRole('button', { name: 'Kick', exact: true }).click();
    await kick.waitFor({ state: 'detached' });
    expect(await calls(page, 'Kick')).toEqual([[lea.sid, true, 'calm down']]);

    const tobi = users.find((u) => u.nick === 'Tobi')!;
    await menu('Tobi', 'Ban');
    const ban = dialog(page, 'Ban Tobi?');
    expect(await page.locator('#ban-duration').textContent()).toBe('1 day');
    await pickOption(page, '#ban-duration', '604800');
    expect(await page.locator('#ban-duration').textContent()).toBe('7 days');
    await ban.getByRole('switch', { name: 'Also ban the IP address' }).click();
    await checkTabOrder(page, ban);
    await checkAxe(page, ban);
    await screenshotChecked(page, `${SHOTS}/voxharbor-dialog-ban.png`);
    await ban.getByRole('button', { name: 'Ban', exact: true }).click();
    await ban.waitFor({ state: 'detached' });
    expect(await calls(page, 'Ban')).toEqual([[{ sid: tobi.sid, uid: tobi.uid, ip: true, durationSec: 604800 }]]);

    await menu('Ada', 'Connection info');
    const info = dialog(page, 'Connection info');
    await info.getByText('31 ms').waitFor();
    await info.getByText('1.3 %').waitFor();
    await info.getByText('12 MB').waitFor();
    await checkTabOrder(page, info);
    await checkAxe(page, info);
    await screenshotChecked(page, `${SHOTS}/voxharbor-dialog-userinfo.png`);
    // The user leaves: the dialog closes itself.
    await page.evaluate(() => window.__vhMock!.setState((s) => (s.users = s.users.filter((u) => u.nick !== 'Ada'))));
    await info.waitFor({ state: 'detached' });
    noProblems(problems);
    await ctx.close();
  });

  it('server dialogs: info, edit, privilege keys, and a confirmation stacked on the ban list', async () => {
    const { ctx, page, problems } = await open(f, '&connected=1');
    const serverMenu = async (item: string) => {
      await page.getByRole('button', { name: 'Server menu' }).click();
      await page.getByRole('menuitem', { name: item, exact: true }).click();
    };
    await serverMenu('Server info');
    const info = dialog(page, 'Squad HQ');
    await info.getByText('Pinned certificate').waitFor();
    await info.getByText('13 / 2000').waitFor();
    await checkTabOrder(page, info);
    await checkAxe(page, info);
    await page.keyboard.press('Escape');
    await info.waitFor({ state: 'detached' });

    await serverMenu('Edit server');
    const edit = dialog(page, 'Edit server');
    await edit.waitFor();
    expect(await label(page)).toBe('srv-name');
    expect(await page.inputValue('#srv-afk-after')).toBe('15');
    await page.locator('#srv-default').click();
    expect(await page.getByRole('listbox').getByRole('option').nth(3).textContent()).toBe('\u2003└ Room 2');
    await page.keyboard.press('Escape');
    await page.getByRole('listbox').waitFor({ state: 'detached' });
    await checkTabOrder(page, edit);
    await checkAxe(page, edit);
    await edit.getByRole('button', { name: 'Save' }).click();
    await edit.waitFor({ state: 'detached' });
    expect(await calls(page, 'EditServer')).toEqual([]);
    await serverMenu('Edit server');
    await page.fill('#srv-afk-after', '5');
    await edit.getByRole('button', { name: 'Save' }).click();
    await edit.waitFor({ state: 'detached' });
    expect(await calls(page, 'EditServer')).toEqual([[{ afkAfterSec: 300 }]]);

    await serverMenu('Privilege keys');
    const keys = dialog(page, 'Privilege keys');
    await keys.getByRole('radio', { name: 'Admin' }).click();
    await keys.getByRole('button', { name: 'Create key' }).click();
    await keys.getByText('vhk_admin_7Q2M9XK4PZ').waitFor();
    await checkTabOrder(page, keys);
    await checkAxe(page, keys);
    await page.fill('#privkey-key', '  abc  ');
    await page.press('#privkey-key', 'Enter');
    await keys.waitFor({ state: 'detached' });
    expect(await calls(page, 'CreatePrivilegeKey')).toEqual([['admin']]);
    expect(await calls(page, 'UsePrivilegeKey')).toEqual([['abc']]);
    await page.getByText('You are now Moderator').waitFor();

    await serverMenu('Bans');
    const bans = dialog(page, 'Bans');
    await bans.getByText('link spam').waitFor();
    expect(await bans.locator('tbody tr').count()).toBe(3);
    await page.fill('#bans-filter', ' EVASION ');
    expect(await bans.locator('tbody tr').count()).toBe(1);
    await page.fill('#bans-filter', 'nobody');
    await bans.getByText('No bans').waitFor();
    await page.fill('#bans-filter', '');
    await checkTabOrder(page, bans);
    await checkAxe(page, bans);
    await screenshotChecked(page, `${SHOTS}/voxharbor-dialog-bans.png`);
    const lift = async () => {
      await bans.locator('tbody tr').first().getByRole('button', { name: 'Lift ban' }).click();
      await dialog(page, 'Lift the ban?').waitFor();
    };
    await lift();
    // Escape closes the confirmation only; the list stays.
    await page.keyboard.press('Escape');
    await dialog(page, 'Lift the ban?').waitFor({ state: 'detached' });
    expect(await bans.isVisible()).toBe(true);
    await lift();
    await dialog(page, 'Lift the ban?').getByText('Spammer will be able to connect again.').waitFor();
    await dialog(page, 'Lift the ban?').getByRole('button', { name: 'Lift ban' }).click();
    await page.waitForFunction(() => document.querySelectorAll('[role=dialog] tbody tr').length === 2);
    expect(await calls(page, 'Unban')).toEqual([[1]]);
    expect((await calls(page, 'BanList')).length).toBe(2);
    noProblems(problems);
    await ctx.close();
  });

  it('bookmark dialog focuses its first empty field', async () => {
    const { ctx, page, problems } = await open(f, '');
    const editRow = async (address: string) => {
      await page.locator('.bookmark-row', { hasText: address }).getByRole('button', { name: 'More' }).click();
      await page.getByRole('menuitem', { name: 'Edit' }).click();
    };
    // How the dialog is opened, its title, and the field that has focus: the
    // name while it is empty (the address is often filled in already), else the first field.
    const cases: [string, () => Promise<void>, string, string][] = [
      ['blank', () => page.getByRole('button', { name: 'Add', exact: true }).click(), 'Add bookmark', 'bm-name'],
      [
        'from quick connect',
        async () => {
          await page.fill('#qc-address', 'draft.example.org');
          await page.getByRole('button', { name: 'Save as bookmark' }).click();
        },
        'Add bookmark',
        'bm-name',
      ],
      ['edit without a name', () => editRow('play.example.net'), 'Edit bookmark', 'bm-name'],
      ['edit with every field', () => editRow('Squad HQ'), 'Edit bookmark', 'bm-name'],
    ];
    for (const [how, openIt, title, focused] of cases) {
      await openIt();
      const d = dialog(page, title);
      await d.waitFor();
      await page.waitForFunction(() => document.querySelector('[role="dialog"]')?.contains(document.activeElement));
      expect(await label(page), how).toBe(focused);
      if (how === 'from quick connect') await screenshotChecked(page, `${SHOTS}/voxharbor-dialog-bookmark-focus.png`);
      await page.keyboard.press('Escape');
      await d.waitFor({ state: 'detached' });
    }
    noProblems(problems);
    await ctx.close();
  });

  it('bookmark and profile dialogs', async () => {
    const { ctx, page, problems } = await open(f, '');
    await page.getByRole('button', { name: 'Add', exact: true }).click();
    const add = dialog(page, 'Add bookmark');
    await add.waitFor();
    expect(await label(page)).toBe('bm-name');
    expect(await add.getByRole('button', { name: 'Save' }).isDisabled()).toBe(true);
    await page.fill('#bm-address', ' new.example.org ');
    await page.fill('#bm-nick', ' Kim ');
    await checkTabOrder(page, add);
    await checkAxe(page, add);
    await screenshotChecked(page, `${SHOTS}/voxharbor-dialog-bookmark.png`);
    await page.press('#bm-address', 'Enter');
    await add.waitFor({ state: 'detached' });
    expect(await calls(page, 'SaveBookmark')).toEqual([[{ id: '', name: 'new.example.org', address: 'new.example.org', nick: 'Kim', autoConnect: false }]]);
    await page.getByText('new.example.org', { exact: true }).first().waitFor();

    await page.fill('#qc-address', 'voice.example.org');
    await page.getByRole('button', { name: 'Connect', exact: true }).click();
    await page.getByRole('treeitem', { name: 'Me', exact: true }).click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Edit profile' }).click();
    const profile = dialog(page, 'Edit profile');
    await profile.waitFor();
    expect(await label(page)).toBe('pf-nick');
    await page.fill('#pf-nick', ' Kimmy ');
    await page.fill('#pf-status', ' raiding ');
    await profile.getByRole('switch', { name: 'Away' }).click();
    await page.fill('#pf-away-msg', 'brb');
    await checkTabOrder(page, profile);
    await checkAxe(page, profile);
    await profile.getByRole('button', { name: 'Save' }).click();
    await profile.waitFor({ state: 'detached' });
    await page.waitForFunction(() => window.__vhMock!.calls.some((c) => c.op === 'SetAway'));
    expect(await calls(page, 'SetNick')).toEqual([['Kimmy']]);
    expect(await calls(page, 'SetStatus')).toEqual([['raiding']]);
    expect(await calls(page, 'SetAway')).toEqual([[true, 'brb']]);
    noProblems(problems);
    await ctx.close();
  });
});
