// @vitest-environment node
// The connection flow, the session screen and the channel tree against the mock back end.
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { axeProblems } from './axe';
import { hasDist, newPage, noProblems, screenshotChecked, setTheme, usePage } from './fixture';

const SHOTS = process.env.UI_SHOTS ?? '/tmp';
const calls = (page: Page, op: string) => page.evaluate((o) => window.__vhMock!.calls.filter((c) => c.op === o).map((c) => c.args), op);
const focusedKey = (page: Page) => page.evaluate(() => (document.activeElement as HTMLElement | null)?.dataset.key);

// A "stats" payload exactly as the core writes it (the core's own test checks the file).
const CORE_STATS = JSON.parse(readFileSync(new URL('../payloads/stats.json', import.meta.url), 'utf8'));

describe.skipIf(!hasDist)('session', () => {
  const f = usePage();

  it("the connection popover shows every row of the core's statistics and keeps the fingerprint inside", async () => {
    const { ctx, page, problems } = await newPage(f);
    await page.goto(f.url + '/?mock&connected=1&users=5&quiet');
    await page.getByRole('tree', { name: 'Channels' }).waitFor();
    // Two seconds of statistics: the sparkline needs two round trips.
    await page.evaluate((p) => {
      window.__vhMock!.setState((s) => void (s.conn.certFp = 'c4:07:5e:bb:92:1f:6a:d3:08:e4:7c:31:a9:56:f2:0d:4e:b8:63:17:cc:90:2b:e5:7a:44:d1:08:9f:36:5b:e2'));
      window.__vhMock!.emit('stats', { ...p, rttMs: 24 });
      window.__vhMock!.emit('stats', p);
    }, CORE_STATS);
    await page.locator('.conn-chip', { hasText: '32 ms' }).click();
    const pop = page.locator('.conn-popover');
    await pop.waitFor();
    const rows = await pop.locator('.stat-grid > div').evaluateAll((els) => els.map((e) => [e.querySelector('dt')!.textContent, e.querySelector('dd')!.textContent]));
    expect(rows).toEqual([
      ['Ping', '32 ms'],
      ['Signaling ping', '42 ms'],
      ['Jitter', '3.3 ms'],
      ['Packet loss', '1.8 %'],
      ['Upload', '42 kbit/s'],
      ['Download', '95 kbit/s'],
      ['Jitter buffer', '39 ms'],
      ['Codec', 'Opus 48 kbit/s · 10 ms'],
      ['Repaired / concealed', '5 / 9'],
      ['Lost / late packets', '7 / 2'],
      ['Mouth to ear', '63 ms'],
    ]);
    expect(await pop.locator('polyline').count()).toBe(1);
    // The fingerprint (95 characters without a space) wraps inside the popover.
    const fit = await page.evaluate(() => {
      const box = document.querySelector('.conn-popover')!.getBoundingClientRect();
      const cert = document.querySelector('.conn-popover p.mono') as HTMLElement;
      const r = cert.getBoundingClientRect();
      return { text: cert.textContent, inside: r.left >= box.left && r.right <= box.right, overflow: cert.scrollWidth - cert.clientWidth, wrapped: r.height > 1.8 * parseFloat(getComputedStyle(cert).fontSize) };
    });
    expect(fit.text).toMatch(/^Certificate pinned · ([0-9a-f]{2}:){31}[0-9a-f]{2}$/);
    expect(fit.inside).toBe(true);
    expect(fit.overflow).toBe(0);
    expect(fit.wrapped).toBe(true);
    await screenshotChecked(page, `${SHOTS}/voxharbor-connection-popover.png`);
    noProblems(problems);
    await ctx.close();
  });

  it('quick connect opens the session with the tree', async () => {
    const { ctx, page, problems } = await newPage(f);
    await page.goto(f.url + '/?mock');
    await page.fill('#qc-address', '  Voice.Example.org  ');
    await page.fill('#qc-nick', 'Tester');
    await page.getByRole('button', { name: 'Connect', exact: true }).click();
    await page.getByRole('tree', { name: 'Channels' }).waitFor();
    expect(await calls(page, 'Connect')).toEqual([[{ address: 'Voice.Example.org', nick: 'Tester' }]]);
    expect(await page.evaluate(() => localStorage.getItem('voxharbor.lastConnect'))).toBe('{"address":"Voice.Example.org","nick":"Tester"}');
    expect(await page.getByRole('treeitem', { name: 'Lobby' }).getAttribute('aria-selected')).toBe('true');
    await screenshotChecked(page, `${SHOTS}/voxharbor-session.png`);
    noProblems(problems);
    await ctx.close();
  });

  it('a wrong server password opens the field with the canonical address', async () => {
    const { ctx, page, problems } = await newPage(f);
    await page.goto(f.url + '/?mock');
    await page.getByRole('heading', { name: 'Quick connect' }).waitFor();
    await page.evaluate(() => window.__vhMock!.failNext('Connect', { code: 'bad_password', msg: 'wrong password' }));
    await page.fill('#qc-address', 'MyServer');
    await page.getByRole('button', { name: 'Connect', exact: true }).click();
    await page.locator('#qc-password').waitFor();
    expect(await page.inputValue('#qc-address')).toBe('myserver:9987');
    expect(await page.getAttribute('#qc-password', 'aria-invalid')).toBe('true');
    await page.waitForFunction(() => document.activeElement?.id === 'qc-password');
    expect(await page.getByRole('alert').textContent()).toContain('Wrong server password.');
    expect(await page.getByRole('button', { name: 'Try again' }).count()).toBe(0);
    noProblems(problems);
    await ctx.close();
  });

  it('a changed certificate gives no toast and no retry', async () => {
    const { ctx, page, problems } = await newPage(f);
    await page.goto(f.url + '/?mock');
    await page.getByRole('heading', { name: 'Quick connect' }).waitFor();
    await page.evaluate(() => window.__vhMock!.failNext('Connect', { code: 'cert_changed', msg: 'certificate changed' }));
    await page.fill('#qc-address', 'pinned.example');
    await page.getByRole('button', { name: 'Connect', exact: true }).click();
    await page.getByText("The server's certificate changed.").waitFor();
    await page.waitForTimeout(400);
    expect(await page.locator('[data-sonner-toast]').count()).toBe(0);
    expect(await page.getByRole('button', { name: 'Try again' }).count()).toBe(0);
    noProblems(problems);
    await ctx.close();
  });

  it('renders 1,000 users and the channel menu joins', async () => {
    const { ctx, page, problems } = await newPage(f);
    await page.goto(f.url + '/?mock&connected=1&users=1000');
    const tree = page.getByRole('tree', { name: 'Channels' });
    await tree.waitFor();
    expect(await page.locator('.server-title').textContent()).toContain('1001 online');
    const rendered = await page.locator('[role=treeitem]').count();
    expect(rendered).toBeGreaterThan(10);
    expect(rendered).toBeLessThan(200);
    // The lobby holds hundreds of users: fold it so the other channels are drawn.
    await page.getByRole('treeitem', { name: 'Lobby' }).focus();
    await page.keyboard.press('ArrowLeft');
    await page.getByRole('treeitem', { name: 'Gaming' }).click({ button: 'right' });
    await page.getByRole('menuitem', { name: /Join channel/ }).waitFor();
    await screenshotChecked(page, `${SHOTS}/voxharbor-menu.png`);
    await page.getByRole('menuitem', { name: /Join channel/ }).click();
    await page.waitForFunction(() => window.__vhMock!.calls.some((c) => c.op === 'JoinChannel'));
    expect(await calls(page, 'JoinChannel')).toEqual([[2, '']]);
    await page.waitForFunction(() => document.querySelector('[role=treeitem][aria-selected=true]')?.getAttribute('aria-label') === 'Gaming');
    noProblems(problems);
    await ctx.close();
  });

  it('a full channel toasts the join failure', async () => {
    const { ctx, page, problems } = await newPage(f);
    await page.goto(f.url + '/?mock&connected=1&users=20');
    await page.getByRole('tree', { name: 'Channels' }).waitFor();
    await page.evaluate(() => window.__vhMock!.failNext('JoinChannel', { code: 'channel_full', msg: 'channel is full' }));
    await page.getByRole('treeitem', { name: 'Music' }).dblclick();
    const toast = page.locator('[data-sonner-toast]');
    await toast.waitFor();
    expect(await toast.textContent()).toContain("Couldn't join the channel");
    expect(await toast.textContent()).toContain('That channel is full.');
    noProblems(problems);
    await ctx.close();
  });

  it('moves the roving focus with the arrows, Home and End, also to rows the list had not drawn', async () => {
    const { ctx, page, problems } = await newPage(f, { height: 500 });
    await page.goto(f.url + '/?mock&connected=1&users=300&quiet');
    const lobby = page.getByRole('treeitem', { name: 'Lobby' });
    await lobby.focus();
    expect(await page.locator('[role=treeitem][tabindex="0"]').count()).toBe(1);
    // A row the list had not drawn takes the focus once it is drawn.
    const focusWait = { timeout: 10000 };
    await page.keyboard.press('ArrowDown');
    await expect.poll(() => focusedKey(page), focusWait).toMatch(/^u:/);
    await page.keyboard.press('ArrowLeft');
    await expect.poll(() => focusedKey(page), focusWait).toBe('c:1');
    await page.keyboard.press('End');
    await expect
      .poll(async () => { const k = await focusedKey(page); return k !== undefined && k !== 'c:1'; }, focusWait)
      .toBe(true);
    const last = await focusedKey(page);
    expect(last).toMatch(/^[cu]:/);
    expect(last).not.toBe('c:1');
    await page.keyboard.press('Home');
    await expect.poll(() => focusedKey(page), focusWait).toBe('c:1');
    // The key goes through the store; the row shows it with the next render.
    await page.keyboard.press('ArrowLeft');
    await page.getByRole('treeitem', { name: 'Lobby', expanded: false }).waitFor();
    expect(await page.getByRole('treeitem', { name: 'Lobby' }).getAttribute('aria-expanded')).toBe('false');
    await page.keyboard.press('ArrowRight');
    await page.getByRole('treeitem', { name: 'Lobby', expanded: true }).waitFor();
    expect(await page.getByRole('treeitem', { name: 'Lobby' }).getAttribute('aria-expanded')).toBe('true');
    noProblems(problems);
    await ctx.close();
  });

  it('one changed user redraws one row', async () => {
    const { ctx, page, problems } = await newPage(f);
    await page.goto(f.url + '/?mock&connected=1&users=60&quiet');
    await page.getByRole('tree', { name: 'Channels' }).waitFor();
    await page.waitForTimeout(300);
    const diff = await page.evaluate(async () => {
      const before = new Map(window.__vhRenderCounts!);
      const target = window.__vhMock!.state().users.find((u) => u.ch === 1 && u.sid !== 42)!;
      window.__vhMock!.setState((s) => void (s.users.find((u) => u.sid === target.sid)!.muted = !target.muted));
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const changed: string[] = [];
      for (const [k, n] of window.__vhRenderCounts!) if (n !== (before.get(k) ?? 0)) changed.push(k);
      return { changed, key: 'u:' + target.uid + ':' + target.sid };
    });
    expect(diff.changed).toEqual([diff.key]);
    noProblems(problems);
    await ctx.close();
  });

  it('Mod+K by its physical key opens the palette, and English words find actions in German', async () => {
    const { ctx, page, problems } = await newPage(f, { locale: 'de-DE' });
    await page.goto(f.url + '/?mock&connected=1&users=10&quiet');
    await page.getByRole('tree', { name: 'Kanäle' }).waitFor();
    expect(await page.evaluate(() => document.documentElement.lang)).toBe('de');
    // A layout where that key writes another letter still opens the palette.
    await page.evaluate(() => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'κ', code: 'KeyK', ctrlKey: true, bubbles: true })));
    const input = page.getByPlaceholder('Befehl, Kanal oder Benutzer eingeben…');
    await input.waitFor();
    await input.fill('mute');
    expect(await page.locator('[cmdk-item]').first().textContent()).toContain('Stummschalten');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__vhMock!.calls.some((c) => c.op === 'SetMuted'));
    expect(await input.count()).toBe(0);
    noProblems(problems);
    await ctx.close();
  });

  it('the profile popover changes the nick and shows the avatar editor', async () => {
    const { ctx, page, problems } = await newPage(f);
    await page.goto(f.url + '/?mock&connected=1&users=5&quiet');
    await page.locator('.self-main').click();
    await page.getByText('Edit profile').waitFor();
    expect(await page.getByRole('button', { name: 'Change' }).isEnabled()).toBe(true);
    await page.fill('#pp-nick', '  Renamed  ');
    await page.getByRole('button', { name: 'Save' }).click();
    await page.waitForFunction(() => window.__vhMock!.calls.some((c) => c.op === 'SetNick'));
    expect(await calls(page, 'SetNick')).toEqual([['Renamed']]);
    await page.locator('.self-names .nick', { hasText: 'Renamed' }).waitFor();
    noProblems(problems);
    await ctx.close();
  });

  it('words voice and the ban list unambiguously in German', async () => {
    const { ctx, page, problems } = await newPage(f, { locale: 'de-DE' });
    page.setDefaultTimeout(10_000);
    await page.clock.install();
    await page.goto(f.url + '/?mock&connected=1&quiet');
    await page.getByRole('tree', { name: 'Kanäle' }).waitFor();
    // The voice link stays down: after 12 s the chip says it is blocked.
    await page.evaluate(() => window.__vhMock!.setState((s) => (s.conn = { ...s.conn, mediaUp: false })));
    await page.clock.runFor(13_000);
    const chip = page.locator('.conn-chip');
    await chip.getByText('Sprachverbindung blockiert', { exact: true }).waitFor();
    await screenshotChecked(page, `${SHOTS}/voxharbor-voice-blocked-de.png`);
    // "Sperren" is the action; the list the admin opens is the "Sperrliste".
    await page.getByRole('button', { name: 'Servermenü' }).click();
    await page.getByRole('menuitem', { name: 'Sperrliste', exact: true }).click();
    await page.getByRole('dialog', { name: 'Sperrliste', exact: true }).waitFor();
    await page.keyboard.press('Escape');
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    await page.getByRole('button', { name: 'Einstellungen' }).first().click();
    const main = page.getByRole('region', { name: 'Einstellungen' });
    await main.getByRole('heading', { name: 'Sprachchat & Audio', level: 2 }).waitFor();
    expect(await main.getByRole('button', { name: 'Sprachchat & Audio', exact: true }).getAttribute('aria-current')).toBe('page');
    noProblems(problems);
    await ctx.close();
  });

  it("keeps the server's name readable beside the blocked-voice chip and the Advanced tiles' labels inside their tiles, in German", async () => {
    for (const theme of ['dark', 'light'] as const) {
      const { ctx, page, problems } = await newPage(f, { locale: 'de-DE' });
      page.setDefaultTimeout(10_000);
      await page.clock.install();
      await page.goto(f.url + '/?mock&connected=1&quiet');
      await page.getByRole('tree', { name: 'Kanäle' }).waitFor();
      await setTheme(page, theme);
      await page.evaluate(() => window.__vhMock!.setState((s) => (s.conn = { ...s.conn, mediaUp: false })));
      await page.clock.runFor(13_000);
      const chip = page.locator('.conn-chip');
      await chip.getByText('Sprachverbindung blockiert', { exact: true }).waitFor();
      // Neither the name nor the chip's text is cut.
      const cut = (sel: string) => page.locator(sel).evaluate((e) => e.scrollWidth - e.clientWidth);
      expect(await page.locator('.server-name').textContent(), theme).toBe('Squad HQ');
      expect(await cut('.server-name'), theme).toBe(0);
      expect(await cut('.conn-chip-text'), theme).toBe(0);
      expect(await axeProblems(page, '.server-header'), theme).toEqual([]);
      await screenshotChecked(page, `${SHOTS}/voxharbor-voice-blocked-de-${theme}.png`);

      await page.getByRole('button', { name: 'Einstellungen' }).first().click();
      const main = page.getByRole('region', { name: 'Einstellungen' });
      await main.getByRole('button', { name: 'Erweitert', exact: true }).click();
      await main.getByRole('heading', { name: 'Erweitert', level: 2 }).waitFor();
      // Every label keeps the tile's padding on both sides.
      const tiles = await page.locator('.stat-tile').evaluateAll((els) =>
        els.map((t) => {
          const box = t.getBoundingClientRect();
          const pad = parseFloat(getComputedStyle(t).paddingRight);
          const label = t.querySelector('.stat-tile-label')!;
          const range = document.createRange();
          range.selectNodeContents(label);
          const text = range.getBoundingClientRect();
          return { label: label.textContent, inside: text.right <= box.right - pad + 0.5 && text.left >= box.left + pad - 0.5 };
        }),
      );
      expect(tiles.filter((x) => !x.inside), theme).toEqual([]);
      expect(tiles.map((x) => x.label), theme).toContain('Wiedergabe\u00adverzögerung');
      await page.locator('.stat-tile', { hasText: 'Wiedergabe' }).scrollIntoViewIfNeeded();
      await screenshotChecked(page, `${SHOTS}/voxharbor-advanced-de-${theme}.png`);
      noProblems(problems);
      await ctx.close();
    }
  }, 60_000);

  it('shows German with a German browser language', async () => {
    const { ctx, page, problems } = await newPage(f, { locale: 'de-DE' });
    await page.goto(f.url + '/?mock');
    await page.getByRole('heading', { name: 'Schnell verbinden' }).waitFor();
    expect(await page.getByText('Demo-Modus').isVisible()).toBe(true);
    expect(await page.evaluate(() => window.__vhMock!.calls.filter((c) => c.op === 'SetUILanguage').map((c) => c.args[0]))).toContain('de');
    await screenshotChecked(page, `${SHOTS}/voxharbor-home-de.png`);
    noProblems(problems);
    await ctx.close();
  });

  it('the palette lists the settings pages in the order of the overlay', async () => {
    const { ctx, page, problems } = await newPage(f);
    await page.goto(f.url + '/?mock&connected=1&users=3&quiet');
    await page.getByRole('tree', { name: 'Channels' }).waitFor();
    await page.keyboard.press('Control+k');
    await page.getByPlaceholder('Type a command, channel or user…').waitFor();
    const pages = (await page.locator('[cmdk-item]').allTextContents()).filter((x) => x.startsWith('Settings: ')).map((x) => x.slice(10));
    await page.keyboard.press('Escape');
    await page.getByRole('button', { name: 'Settings' }).first().click();
    // The overlay loads on first use: read its page list once it is drawn.
    await page.getByRole('navigation', { name: 'Settings' }).getByRole('button').first().waitFor();
    const nav = await page.getByRole('navigation', { name: 'Settings' }).getByRole('button').allTextContents();
    expect(nav.map((x) => x.trim())).toEqual(['Voice & audio', 'Hotkeys', 'Screen sharing', 'Notifications', 'Appearance', 'Identity', 'Advanced']);
    expect(pages).toEqual(nav.map((x) => x.trim()));
    noProblems(problems);
    await ctx.close();
  });

  it("the self panel's voice warning names the server's port", async () => {
    const { ctx, page, problems } = await newPage(f);
    await page.goto(f.url + '/?mock&connected=1&users=3&quiet');
    await page.getByRole('tree', { name: 'Channels' }).waitFor();
    await page.evaluate(() => window.__vhMock!.setState((s) => Object.assign(s.conn, { mediaUp: false, mediaPort: 40123 })));
    // After 12 s without a voice link it counts as blocked.
    const warning = page.locator('.self-panel .self-warning', { hasText: 'Voice blocked' });
    await warning.waitFor({ timeout: 20_000 });
    await warning.hover();
    await page.getByRole('tooltip').getByText('No voice link: UDP port 40123 of the server seems blocked on the way.').first().waitFor();
    noProblems(problems);
    await ctx.close();
  }, 60_000);

  it('the echo chip stops the echo test from the keyboard', async () => {
    const { ctx, page, problems } = await newPage(f);
    await page.goto(f.url + '/?mock&connected=1&users=3&quiet');
    await page.getByRole('tree', { name: 'Channels' }).waitFor();
    await page.evaluate(() => window.__vhMock!.setState((s) => void (s.self!.echoTest = true)));
    const chip = page.locator('.self-panel [role=button]', { hasText: 'Echo' });
    await chip.focus();
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__vhMock!.calls.some((c) => c.op === 'SetEchoTest'));
    expect(await calls(page, 'SetEchoTest')).toEqual([[false]]);
    expect(await page.getByText('Edit profile').count()).toBe(0);
    noProblems(problems);
    await ctx.close();
  }, 60_000);
  it("shows the channel topic and the reconnect error in the page's tooltips, which close with their owners", async () => {
    for (const theme of ['dark', 'light'] as const) {
      const { ctx, page, problems } = await newPage(f);
      await page.goto(f.url + '/?mock&connected=1&users=5&quiet');
      const tree = page.getByRole('tree', { name: 'Channels' });
      await tree.waitFor();
      await setTheme(page, theme);
      const tip = page.locator('.tooltip');
      // No native titles in the tree: they would stay over the row's menu.
      expect(await tree.locator('[title]').count(), theme).toBe(0);
      await page.locator('.ch-name', { hasText: /^Lobby$/ }).hover();
      await tip.filter({ hasText: 'Say hi' }).waitFor();
      await screenshotChecked(page, `${SHOTS}/voxharbor-topic-tip-${theme}.png`);
      await page.getByRole('treeitem', { name: 'Lobby' }).click({ button: 'right' });
      await page.getByRole('menu').waitFor();
      await tip.waitFor({ state: 'detached' });
      await screenshotChecked(page, `${SHOTS}/voxharbor-topic-menu-${theme}.png`);
      await page.keyboard.press('Escape');
      await page.getByRole('menu').waitFor({ state: 'detached' });

      await page.evaluate(() => window.__vhMock!.setState((s) => (s.conn = { ...s.conn, status: 'reconnecting', attempt: 2, nextTry: Date.now() + 60_000, error: 'connection lost: EOF', errCode: '' })));
      const banner = page.locator('.reconnect-banner');
      await banner.waitFor();
      expect(await banner.locator('[title]').count(), theme).toBe(0);
      expect(await banner.getAttribute('title'), theme).toBeNull();
      await banner.getByText('Connection lost').hover();
      await tip.filter({ hasText: "You're not connected to a server." }).waitFor();
      expect(await axeProblems(page, '.reconnect-banner'), theme).toEqual([]);
      await screenshotChecked(page, `${SHOTS}/voxharbor-reconnect-tip-${theme}.png`);
      await banner.getByRole('button', { name: 'Disconnect' }).click();
      await page.getByRole('heading', { name: 'Quick connect' }).waitFor();
      await tip.waitFor({ state: 'detached' });
      await screenshotChecked(page, `${SHOTS}/voxharbor-reconnect-gone-${theme}.png`);
      noProblems(problems);
      await ctx.close();
    }
  }, 60_000);
  it("shows a collapsed channel's talking dot in the page's tooltip, which closes as the row's menu opens", async () => {
    for (const theme of ['dark', 'light'] as const) {
      const { ctx, page, problems } = await newPage(f);
      await page.goto(f.url + '/?mock&connected=1&users=5&quiet');
      const tree = page.getByRole('tree', { name: 'Channels' });
      await tree.waitFor();
      await setTheme(page, theme);
      const room = page.getByRole('treeitem', { name: 'Room 2' });
      await room.locator('.chevron').click();
      await page.waitForFunction(() => document.querySelector('[role="treeitem"][aria-expanded="false"] .ch-name')?.textContent === 'Room 2');
      // Lea talks in the collapsed room.
      await page.evaluate(() => {
        const m = window.__vhMock!;
        const lea = m.state().users.find((u) => u.nick === 'Lea')!;
        m.emit('talking', { sessions: [lea.sid], whisper: [], selfWhisper: false });
      });
      const dot = room.locator('.pulse-dot');
      await dot.waitFor();
      // No native title: it would stay over the row's menu.
      expect(await tree.locator('[title]').count(), theme).toBe(0);
      expect(await room.getByRole('img', { name: 'Someone is talking in here' }).count(), theme).toBe(1);
      const tip = page.locator('.tooltip');
      await dot.hover();
      await tip.filter({ hasText: 'Someone is talking in here' }).waitFor();
      expect(await axeProblems(page, '.tooltip'), theme).toEqual([]);
      await screenshotChecked(page, `${SHOTS}/voxharbor-talking-tip-${theme}.png`);
      await room.click({ button: 'right' });
      await page.getByRole('menu').waitFor();
      await tip.waitFor({ state: 'detached' });
      await screenshotChecked(page, `${SHOTS}/voxharbor-talking-menu-${theme}.png`);
      noProblems(problems);
      await ctx.close();
    }
  }, 60_000);
  it("gives the sidebar the user's width back when the window grows again after its minimum", async () => {
    for (const theme of ['dark', 'light'] as const) {
      const { ctx, page, problems } = await newPage(f, { width: 1100, height: 720 });
      await page.goto(f.url + '/?mock&connected=1&users=5&quiet');
      await page.getByRole('tree', { name: 'Channels' }).waitFor();
      await setTheme(page, theme);
      const handle = page.getByRole('separator', { name: 'Resize sidebar' });
      const sidebarWidth = () => page.locator('aside.sidebar').evaluate((e) => e.getBoundingClientRect().width);
      // The user widens it from 272 to 336 px.
      await handle.focus();
      for (let i = 0; i < 4; i++) await handle.press('ArrowRight');
      await page.waitForFunction(() => document.querySelector('[role="separator"]')?.getAttribute('aria-valuenow') === '336');
      // The window at its minimum width squeezes the sidebar ...
      await page.setViewportSize({ width: 720, height: 480 });
      await page.waitForFunction(() => document.querySelector('[role="separator"]')?.getAttribute('aria-valuemax') === '320');
      expect(await sidebarWidth(), theme).toBe(320);
      await screenshotChecked(page, `${SHOTS}/voxharbor-sidebar-min-${theme}.png`);
      // ... and growing it again brings the user's width back.
      await page.setViewportSize({ width: 1100, height: 720 });
      await page.waitForFunction(() => document.querySelector('[role="separator"]')?.getAttribute('aria-valuemax') === '520');
      expect(await sidebarWidth(), theme).toBe(336);
      expect((await calls(page, 'UpdateSettings')).at(-1)?.[0], theme).toMatchObject({ ui: { chatWidth: 336 } });
      await screenshotChecked(page, `${SHOTS}/voxharbor-sidebar-back-${theme}.png`);
      noProblems(problems);
      await ctx.close();
    }
  }, 60_000);
});
