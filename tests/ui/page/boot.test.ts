// @vitest-environment node
// Boot against the mock and against a bridge that never answers.
import { describe, expect, it } from 'vitest';
import { hasDist, newPage, noProblems, screenshotChecked, usePage } from './fixture';

const SHOTS = process.env.UI_SHOTS ?? '/tmp';

describe.skipIf(!hasDist)('boot', () => {
  const f = usePage();

  it('boots the mock without touching the service bridge and shows the home screen', async () => {
    const { ctx, page, problems } = await newPage(f);
    await page.addInitScript(() => {
      (window as any).__bridgeCalls = 0;
      (window as any).webkit = { messageHandlers: { voxharbor: { postMessage: () => { (window as any).__bridgeCalls++; throw new Error('bridge called in mock mode'); } } } };
    });
    await page.goto(f.url + '/?mock');
    await page.getByRole('heading', { name: 'Quick connect' }).waitFor();
    expect(await page.getByText('Mock mode').isVisible()).toBe(true);
    expect(await page.evaluate(() => (window as any).__bridgeCalls)).toBe(0);
    expect(await page.evaluate(() => document.documentElement.getAttribute('data-theme'))).toBe('dark');
    await screenshotChecked(page, `${SHOTS}/voxharbor-home.png`);
    noProblems(problems);
    await ctx.close();
  });

  it('shows the boot failure when the core does not answer within 6 s', async () => {
    const { ctx, page, problems } = await newPage(f);
    // The page clock stands still until the test moves it.
    await page.clock.install({ time: new Date('2026-01-01T00:00:00Z') });
    await page.clock.pauseAt(new Date('2026-01-01T00:00:01Z'));
    await page.addInitScript(() => {
      (window as any).webkit = { messageHandlers: { voxharbor: { postMessage: () => ((window as any).__infoAsked = true, new Promise(() => undefined)) } } };
    });
    await page.goto(f.url + '/');
    await page.waitForFunction(() => (window as any).__infoAsked === true);
    await page.clock.runFor(5900);
    expect(await page.locator('.boot-failure').count()).toBe(0);
    await page.clock.runFor(200);
    const alert = page.getByRole('alert');
    await alert.waitFor();
    expect(await alert.textContent()).toContain('no answer from the voxharbor core within 6s');
    expect(await alert.textContent()).toContain('Backend not available');
    expect(problems.some((p) => p.includes('voxharbor: init failed'))).toBe(true);
    await ctx.close();
  });

  it('boots over the native bridge: calls are {op, args} and replies {"ok":…}', async () => {
    const { ctx, page, problems } = await newPage(f);
    await page.addInitScript(() => {
      const ops: string[] = [];
      (window as any).__ops = ops;
      const answers: Record<string, unknown> = {
        Info: { version: '9.9.9' },
        GetState: null,
        GetSettings: { nick: 'Native' },
        GetBookmarks: null,
        Identity: { uid: 'abcdefghijklmnop', pubKey: 'k' },
        Autostart: false,
      };
      (window as any).webkit = {
        messageHandlers: {
          voxharbor: {
            postMessage: (text: string) => {
              const { op, args } = JSON.parse(text);
              ops.push(op + ':' + JSON.stringify(args));
              if (op === 'Reconnect') return Promise.resolve(JSON.stringify({ err: { code: 'no_server', msg: '' } }));
              return Promise.resolve(JSON.stringify({ ok: op in answers ? answers[op] : null }));
            },
          },
        },
      };
    });
    await page.goto(f.url + '/');
    await page.getByRole('heading', { name: 'Quick connect' }).waitFor();
    expect(await page.getByText('voxharbor 9.9.9').isVisible()).toBe(true);
    expect(await page.getByText('No bookmarks yet').isVisible()).toBe(true);
    expect(await page.inputValue('#qc-nick')).toBe('Native');
    const ops: string[] = await page.evaluate(() => (window as any).__ops);
    expect(ops).toContain('Info:[]');
    expect(ops).toContain('SetUILanguage:["en"]');
    // Events arrive through window.voxharborEvent.
    await page.evaluate(() =>
      (window as any).voxharborEvent('state', JSON.stringify({ rev: 2, conn: { status: 'connecting', address: 'x.example:9987', mediaUp: false }, limits: {}, channels: [], users: [], unread: {}, mentions: {}, openDms: [] })),
    );
    await page.getByText('Connecting to x.example:9987…').waitFor();
    noProblems(problems);
    await ctx.close();
  });

  it('tries a view that fails to load again, and shows the crash box when it keeps failing', async () => {
    const cases = [
      { name: 'one failed load', failures: 1, crash: false },
      { name: 'a view that never loads', failures: Infinity, crash: true },
    ];
    for (const c of cases) {
      const { ctx, page, problems } = await newPage(f);
      let asked = 0;
      let serve = false;
      await page.route(/\/assets\/SettingsOverlay-[^/]*\.js$/, (route) => {
        asked++;
        if (!serve && asked <= c.failures) return route.abort('connectionreset');
        return route.continue();
      });
      await page.goto(f.url + '/?mock&connected=1&quiet');
      await page.getByRole('tablist', { name: 'Conversations' }).waitFor();
      await page.getByRole('button', { name: 'Settings' }).first().click();
      const settings = page.getByRole('region', { name: 'Settings' });
      if (!c.crash) {
        await settings.waitFor();
        expect(asked, c.name).toBe(2);
        expect(problems.filter((p) => !p.includes('ERR_CONNECTION_RESET')), c.name).toEqual([]);
        await ctx.close();
        continue;
      }
      // The settings overlay sits outside the session screen: the crash box
      // covers the window, with the reason, instead of a blank page.
      const box = page.getByRole('alert').filter({ hasText: 'The interface crashed' });
      await box.waitFor();
      expect(asked, c.name).toBe(3);
      expect(await box.textContent()).toContain('SettingsOverlay');
      expect(problems.some((p) => p.includes('UI crashed')), c.name).toBe(true);
      await screenshotChecked(page, `${SHOTS}/voxharbor-crash-box.png`);
      // Once the chunk is there again, "Try again" brings the window back.
      serve = true;
      await box.getByRole('button', { name: 'Try again' }).click();
      await settings.waitFor();
      await page.getByRole('tablist', { name: 'Conversations' }).waitFor({ state: 'attached' });
      await ctx.close();
    }
  }, 90_000);
});
