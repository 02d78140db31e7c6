// @vitest-environment node
// The chat view against the mock back end: history paging through 10,000
// messages, sending with its pending states, reactions, edits, deletions,
// replies, typing, the unread divider, mentions and image attachments.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { axeProblems } from './axe';
import { FILE_HEADERS, makePng } from './server';
import { hasDist, newPage, noProblems, screenshotChecked, setTheme, usePage } from './fixture';

const SHOTS = process.env.UI_SHOTS ?? '/tmp';
const calls = (page: Page, op: string) => page.evaluate((o) => window.__vhMock!.calls.filter((c) => c.op === o).map((c) => c.args), op);
const composer = (page: Page) => page.locator('textarea.composer-input');
const rows = (page: Page) => page.locator('.msg-scroll [data-key^="m:"], .msg-scroll [data-key^="p:"]');

async function openServerChat(page: Page, url: string): Promise<void> {
  await page.goto(url);
  await page.getByRole('tab', { name: 'Server' }).click();
  await page.locator('.msg-scroll [data-key^="m:"]').first().waitFor();
}

describe.skipIf(!hasDist)('chat', () => {
  const f = usePage();

  it('shows the chat with its rows, the unread divider and a mention', async () => {
    const { ctx, page, problems } = await newPage(f);
    await page.goto(f.url + '/?mock&connected=1&quiet');
    await page.getByRole('tablist', { name: 'Conversations' }).waitFor();
    // The channel chat is shown first; the server tab carries the unread badge.
    expect(await page.getByRole('tab', { selected: true }).getAttribute('aria-label')).toBe('Lobby');
    expect(await page.getByRole('tab', { name: 'Server' }).textContent()).toContain('2');
    await page.getByRole('tab', { name: 'Server' }).click();
    await page.locator('.unread-divider').waitFor();
    await page.locator('.msg.mention').first().waitFor();
    await page.locator('.att-image img').waitFor();
    await page.waitForFunction(() => (document.querySelector('.att-image img') as HTMLImageElement | null)?.naturalWidth === 640);
    await page.waitForFunction(() => window.__vhMock!.calls.some((c) => c.op === 'MarkRead'));
    expect(await calls(page, 'MarkRead')).toContainEqual([{ kind: 'server' }]);
    await screenshotChecked(page, `${SHOTS}/voxharbor-chat.png`);
    for (const theme of ['light', 'dark'] as const) {
      await page.evaluate((th) => window.__vhMock!.setSettings((s) => (s.ui = { ...(s.ui ?? {}), theme: th })), theme);
      await page.waitForFunction((th) => document.documentElement.dataset.theme === th, theme);
      // Avatars are left out: their colours and white initials are fixed for the whole page.
      const found = (await axeProblems(page, '.chat-pane')).map((p) => ({ ...p, nodes: p.nodes.filter((n) => !n.includes('.avatar')) })).filter((p) => p.nodes.length);
      expect(found, theme).toEqual([]);
      if (theme === 'light') await screenshotChecked(page, `${SHOTS}/voxharbor-chat-light.png`);
    }
    // The image opens the lightbox; Escape closes it.
    await page.locator('.att-image').click();
    await page.getByRole('dialog').waitFor();
    await page.keyboard.press('Escape');
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    noProblems(problems);
    await ctx.close();
  }, 90_000);

  it('pages through 10,000 messages to the top, each once, keeping the top message in place', async () => {
    const { ctx, page, problems } = await newPage(f, { height: 720 });
    await openServerChat(page, f.url + '/?mock&connected=1&quiet&history=10000');
    const r = await page.evaluate(async () => {
      const sc = document.querySelector<HTMLElement>('.msg-scroll')!;
      const frame = () => new Promise((res) => requestAnimationFrame(() => res(null)));
      const loads = () => window.__vhMock!.calls.filter((c) => c.op === 'LoadChatHistory').length;
      const firstVisible = () => {
        const top = sc.getBoundingClientRect().top;
        return [...sc.querySelectorAll<HTMLElement>('[data-key^="m:"]')].find((el) => el.getBoundingClientRect().bottom > top + 1);
      };
      const shifts: number[] = [];
      let maxRows = 0;
      const mock = window.__vhMock!;
      for (let i = 0; i < 400; i++) {
        // The first pages are checked row by row; the rest only page through.
        const careful = i < 12;
        const n = loads();
        mock.holdHistory(careful);
        sc.dispatchEvent(new WheelEvent('wheel', { deltaY: -120, bubbles: true }));
        sc.scrollTop = 0;
        // A real wheel's scroll comes with its input (the browser's own
        // event waits for a frame a loaded machine can hold back).
        sc.dispatchEvent(new Event('scroll'));
        // The next page is asked for, or the chat's start is shown.
        while (loads() === n && !sc.querySelector('.chat-intro')) await frame();
        if (loads() === n) break;
        if (!careful) {
          await frame();
          maxRows = Math.max(maxRows, sc.querySelectorAll('.vrow').length);
          continue;
        }
        await frame();
        await frame();
        const a = firstVisible();
        const key = a?.dataset.key;
        const before = a?.getBoundingClientRect().top ?? 0;
        mock.holdHistory(false);
        // The page lands; the list draws and measures the new rows.
        await frame();
        await frame();
        await frame();
        const el = key ? sc.querySelector<HTMLElement>(`[data-key="${key}"]`) : null;
        shifts.push(el ? el.getBoundingClientRect().top - before : 9999);
        maxRows = Math.max(maxRows, sc.querySelectorAll('.vrow').length);
      }
      return { shifts, maxRows };
    });
    const history = await calls(page, 'LoadChatHistory');
    const befores = history.filter((a) => (a[0] as { kind: string }).kind === 'server').map((a) => a[1] as number);
    // The first page, then one page per 50 older messages, each asked for once.
    expect(befores[0]).toBe(0);
    expect(new Set(befores).size).toBe(befores.length);
    expect(befores.length).toBe(200);
    expect(r.maxRows).toBeLessThanOrEqual(60);
    expect(r.shifts.length).toBe(12);
    expect(Math.max(...r.shifts.map(Math.abs))).toBeLessThanOrEqual(2);
    const keys = await page.evaluate(() => [...document.querySelectorAll('.msg-scroll [data-key^="m:"]')].map((e) => (e as HTMLElement).dataset.key));
    expect(new Set(keys).size).toBe(keys.length);
    await page.getByText('This is the start of the Squad HQ server chat.').waitFor();
    noProblems(problems);
    await ctx.close();
  }, 120_000);

  it('keeps a chat\'s place when switching away and back', async () => {
    const { ctx, page, problems } = await newPage(f, { height: 720 });
    await openServerChat(page, f.url + '/?mock&connected=1&quiet&history=2000');
    const place = () =>
      page.evaluate(() => {
        const sc = document.querySelector<HTMLElement>('.msg-scroll')!;
        const top = sc.getBoundingClientRect().top;
        const el = [...sc.querySelectorAll<HTMLElement>('[data-key^="m:"]')].find((e) => e.getBoundingClientRect().bottom > top + 1);
        return { key: el?.dataset.key, y: Math.round(el!.getBoundingClientRect().top - top), jumpShown: !!document.querySelector('.jump-present') };
      });
    // Scrolled up by the user, through more than one page.
    await page.evaluate(async () => {
      const sc = document.querySelector<HTMLElement>('.msg-scroll')!;
      for (let i = 0; i < 5; i++) {
        sc.dispatchEvent(new WheelEvent('wheel', { deltaY: -120, bubbles: true }));
        sc.scrollTop -= 700;
        sc.dispatchEvent(new Event('scroll'));  // with its input, as a real wheel's
        await new Promise((res) => setTimeout(res, 100));
      }
    });
    await page.locator('.jump-present').waitFor();
    const left = await place();
    await page.getByRole('tab', { name: 'Lobby' }).click();
    await page.locator('.msg-scroll [data-key^="m:"]').first().waitFor();
    await page.getByRole('tab', { name: 'Server' }).click();
    await page.locator('.msg-scroll [data-key^="m:"]').first().waitFor();
    await expect.poll(place, { timeout: 5000 }).toEqual(left);
    noProblems(problems);
    await ctx.close();
  }, 60_000);

  it('sends: echo, unconfirmed then echoed, unsent and restored, refused', async () => {
    const { ctx, page, problems } = await newPage(f);
    await openServerChat(page, f.url + '/?mock&connected=1&quiet');
    // An echoed send.
    await composer(page).fill('hello **world**');
    await composer(page).press('Enter');
    await page.locator('.msg-scroll .msg:not(.pending)', { hasText: 'hello world' }).waitFor();
    const [send] = (await calls(page, 'SendChat'))[0] as [{ target: unknown; text: string; nonce: string }];
    expect(send).toEqual({ target: { kind: 'server' }, text: 'hello **world**', nonce: expect.stringMatching(/^[0-9a-f]{24}$/) });
    expect(await composer(page).inputValue()).toBe('');

    // Unconfirmed: dimmed and marked, then replaced by its echo.
    await page.evaluate(() => window.__vhMock!.sendMode('unconfirmed', 'unsent'));
    await composer(page).fill('on a bad line');
    await composer(page).press('Enter');
    const pending = page.locator('.msg.pending', { hasText: 'on a bad line' });
    await pending.getByText('Not confirmed').waitFor();
    expect(await pending.getAttribute('aria-label')).toBe('Not confirmed');
    await screenshotChecked(page, `${SHOTS}/voxharbor-chat-unconfirmed.png`);

    // Unsent: the text comes back into the empty composer and a resend works.
    await composer(page).fill('lost in transit');
    await composer(page).press('Enter');
    await page.locator('.msg.pending', { hasText: 'lost in transit' }).waitFor();
    await page.evaluate(() => window.__vhMock!.settleSends());
    await page.locator('.msg:not(.pending)', { hasText: 'on a bad line' }).waitFor();
    expect(await page.locator('.msg.pending').count()).toBe(0);
    await page.getByText('Message not sent').waitFor();
    await page.getByText("The server didn't respond in time. Try again.").waitFor();
    expect(await composer(page).inputValue()).toBe('lost in transit');
    await composer(page).press('Enter');
    await page.locator('.msg:not(.pending)', { hasText: 'lost in transit' }).waitFor();
    expect((await calls(page, 'SendChat')).map((a) => (a[0] as { text: string }).text)).toEqual(['hello **world**', 'on a bad line', 'lost in transit', 'lost in transit']);

    // A refused send: its toast, and the text back in the composer.
    await page.evaluate(() => window.__vhMock!.sendMode('fail'));
    await composer(page).fill('too fast');
    await composer(page).press('Enter');
    await page.getByText('Message not sent').first().waitFor();
    await page.waitForFunction(() => (document.querySelector('textarea.composer-input') as HTMLTextAreaElement).value === 'too fast');
    expect(await page.locator('.msg.pending').count()).toBe(0);
    noProblems(problems);
    await ctx.close();
  }, 90_000);

  it('reacts at once, takes the server update, and reverses a failed reaction', async () => {
    const { ctx, page, problems } = await newPage(f);
    await openServerChat(page, f.url + '/?mock&connected=1&quiet');
    const row = page.locator('.msg-scroll .msg').last();
    await row.hover();
    await row.getByRole('button', { name: 'Add reaction' }).click();
    await page.locator('.emoji-quick [aria-label="fire"]').click();
    await row.locator('.reaction.mine', { hasText: '🔥' }).waitFor();
    await page.waitForFunction(() => window.__vhMock!.calls.some((c) => c.op === 'ReactChat'));
    expect((await calls(page, 'ReactChat'))[0].slice(1)).toEqual(['🔥', true]);
    await page.waitForTimeout(50);
    expect(await row.locator('.reaction.mine', { hasText: '🔥' }).count()).toBe(1);
    // A failure reverses it and says so.
    await page.evaluate(() => window.__vhMock!.failNext('ReactChat', { code: 'rate_limited', msg: 'slow down' }));
    await row.locator('.reaction', { hasText: '🔥' }).click();
    await page.getByText("Couldn't change the reaction").waitFor();
    await row.locator('.reaction.mine', { hasText: '🔥' }).waitFor();
    noProblems(problems);
    await ctx.close();
  }, 90_000);

  it('shows one hover toolbar at a time, also right after a reaction', async () => {
    const { ctx, page, problems } = await newPage(f);
    await openServerChat(page, f.url + '/?mock&connected=1&quiet');
    const toolbars = page.locator('.msg-scroll [role="toolbar"]');
    const reacted = page.locator('.msg-scroll .msg').last();
    const next = page.locator('.msg-scroll .msg').nth(-2);
    await reacted.hover();
    await reacted.getByRole('button', { name: 'Add reaction' }).click();
    await page.locator('.emoji-quick [aria-label="fire"]').click();
    await reacted.locator('.reaction.mine', { hasText: '🔥' }).waitFor();
    // The pointer goes on to the row above: its toolbar alone shows.
    await next.hover();
    await next.getByRole('toolbar').waitFor();
    for (const theme of ['dark', 'light'] as const) {
      await setTheme(page, theme);
      expect(await toolbars.count(), theme).toBe(1);
      expect(await reacted.getByRole('toolbar').count(), theme).toBe(0);
      await screenshotChecked(page, `${SHOTS}/voxharbor-chat-toolbar-${theme}.png`);
    }
    noProblems(problems);
    await ctx.close();
  }, 90_000);

  it("keeps the welcome banner's scroll limit relative to the window, and its dismissal through a reconnect and a restart", async () => {
    const long = Array.from({ length: 24 }, (_, i) => `Rule ${i + 1}: be kind to the other players.`).join('\n\n');
    const sizes = [
      { width: 720, height: 480, limit: 480 * 0.14 },
      { width: 1100, height: 1200, limit: 160 },
    ];
    for (const theme of ['dark', 'light'] as const) {
      const { ctx, page, problems } = await newPage(f, { width: 720, height: 480 });
      await page.goto(f.url + '/?mock&connected=1&quiet');
      await page.getByRole('tablist', { name: 'Conversations' }).waitFor();
      await setTheme(page, theme);
      const usual = await page.evaluate(() => window.__vhMock!.state().server!.welcome!);
      await page.evaluate((w) => window.__vhMock!.setState((s) => void (s.server!.welcome = w)), long);
      const banner = page.getByRole('region', { name: 'A message from Squad HQ' });
      await banner.getByText('Rule 24:').waitFor({ state: 'attached' });
      for (const size of sizes) {
        await page.setViewportSize(size);
        await page.waitForFunction((h) => window.innerHeight === h, size.height);
        const m = await page.evaluate(() => ({
          text: document.querySelector('.welcome-text')!.getBoundingClientRect().height,
          scrolls: document.querySelector('.welcome-text')!.scrollHeight > document.querySelector('.welcome-text')!.clientHeight,
          banner: document.querySelector('.welcome-banner')!.getBoundingClientRect().height,
          list: document.querySelector('.msg-scroll')!.getBoundingClientRect().height,
        }));
        expect(Math.abs(m.text - size.limit), `${theme} ${size.height}`).toBeLessThan(1);
        expect(m.scrolls, `${theme} ${size.height}`).toBe(true);
        // At the minimum size the chat keeps most of the pane.
        if (size.height === 480) expect(m.list, theme).toBeGreaterThan(1.5 * m.banner);
        if (size.height === 480) await screenshotChecked(page, `${SHOTS}/voxharbor-welcome-min-${theme}.png`);
      }

      // "Got it" stores the text's hash for this server: gone through a reconnect and a restart.
      await page.evaluate((w) => window.__vhMock!.setState((s) => void (s.server!.welcome = w)), usual);
      await banner.getByText('Rule 24:').waitFor({ state: 'detached' });
      await banner.getByRole('button', { name: 'Got it' }).click();
      await banner.waitFor({ state: 'detached' });
      const seen = await page.evaluate(() => JSON.parse(localStorage.getItem('voxharbor.welcomeSeen') ?? '{}'));
      expect(Object.keys(seen), theme).toEqual(['voice.example.org:9987']);
      await page.evaluate(() => window.__vhMock!.setState((s) => (s.conn = { ...s.conn, status: 'reconnecting', attempt: 1, nextTry: Date.now() + 1000 })));
      await page.locator('.reconnect-banner').waitFor();
      await page.evaluate(() => window.__vhMock!.setState((s) => (s.conn = { ...s.conn, status: 'connected', attempt: undefined, nextTry: undefined })));
      await page.locator('.reconnect-banner').waitFor({ state: 'detached' });
      expect(await banner.count(), theme).toBe(0);
      await page.reload();
      await page.locator('.msg-scroll [data-key^="m:"]').first().waitFor();
      expect(await banner.count(), theme).toBe(0);
      // A new text is shown again.
      await page.evaluate(() => window.__vhMock!.setState((s) => void (s.server!.welcome = 'Maintenance tonight')));
      await banner.getByText('Maintenance tonight').waitFor();
      noProblems(problems);
      await ctx.close();
    }
  }, 90_000);

  it('scales images in the lightbox to fit the window, small pixel art crisp and within a limit', async () => {
    const cases = [
      { name: 'sprite', w: 16, h: 16, shown: [128, 128], rendering: 'pixelated' },
      { name: 'photo', w: 640, h: 360, shown: [1020, 573], rendering: 'auto' },
    ];
    for (const theme of ['dark', 'light'] as const) {
      for (const c of cases) {
        const { ctx, page, problems } = await newPage(f, { width: 1100, height: 720 });
        const png = makePng(c.w, c.h);
        await page.route('**/srvfile/demo-image', (route) => route.fulfill({ status: 200, headers: { ...FILE_HEADERS, 'Content-Length': String(png.length) }, body: png }));
        await openServerChat(page, f.url + '/?mock&connected=1&quiet');
        await setTheme(page, theme);
        await page.locator('.att-image').click();
        const img = page.getByRole('dialog').getByRole('img', { name: 'screenshot.png' });
        await img.waitFor();
        await page.waitForFunction(() => (document.querySelector('.lightbox img') as HTMLImageElement | null)?.style.width !== '');
        const drawn = await img.evaluate((e: HTMLImageElement) => ({ natural: [e.naturalWidth, e.naturalHeight], shown: [e.getBoundingClientRect().width, e.getBoundingClientRect().height], rendering: getComputedStyle(e).imageRendering }));
        expect(drawn, `${c.name} ${theme}`).toEqual({ natural: [c.w, c.h], shown: c.shown, rendering: c.rendering });
        expect(await axeProblems(page, '[data-dialog="lightbox"]'), `${c.name} ${theme}`).toEqual([]);
        await screenshotChecked(page, `${SHOTS}/voxharbor-lightbox-${c.name}-${theme}.png`);
        await page.keyboard.press('Escape');
        await page.getByRole('dialog').waitFor({ state: 'detached' });
        noProblems(problems);
        await ctx.close();
      }
    }
  }, 90_000);

  it('edits with Up, replies and jumps, deletes with and without Shift', async () => {
    const { ctx, page, problems } = await newPage(f);
    await openServerChat(page, f.url + '/?mock&connected=1&quiet');
    await composer(page).fill('first draft');
    await composer(page).press('Enter');
    await page.locator('.msg:not(.pending)', { hasText: 'first draft' }).waitFor();
    await composer(page).press('ArrowUp');
    expect(await composer(page).inputValue()).toBe('first draft');
    await page.locator('.msg.editing').waitFor();
    await composer(page).press('Enter');
    expect(await calls(page, 'EditChat')).toEqual([]);
    await composer(page).press('ArrowUp');
    await composer(page).fill('second draft');
    await composer(page).press('Enter');
    await page.locator('.msg', { hasText: 'second draft' }).getByText('(edited)').waitFor();
    expect((await calls(page, 'EditChat'))[0][1]).toBe('second draft');

    // Reply to a message and jump back to it.
    await page.getByRole('button', { name: 'Got it' }).click();
    const target = page.locator('.msg-scroll .msg', { hasText: 'can you open the raid channel' }).last();
    await target.hover();
    await target.getByRole('button', { name: 'Reply' }).click();
    await page.locator('.composer-bar', { hasText: 'Replying to' }).waitFor();
    await composer(page).fill('agreed');
    await composer(page).press('Enter');
    const reply = page.locator('.msg', { hasText: 'agreed' });
    await reply.locator('.reply-line').waitFor();
    expect((await calls(page, 'SendChat'))[1][0]).toMatchObject({ text: 'agreed', replyTo: expect.any(Number) });
    await reply.locator('.reply-line').click();
    await page.locator('.msg.flash', { hasText: 'can you open the raid channel' }).waitFor();

    // Shift deletes at once; a plain click asks first.
    const own = page.locator('.msg', { hasText: 'agreed' });
    await own.hover();
    await page.keyboard.down('Shift');
    await own.getByRole('button', { name: 'Delete' }).click();
    await page.keyboard.up('Shift');
    await page.getByText('Deleted by Me').waitFor();
    const other = page.locator('.msg', { hasText: 'second draft' });
    await other.hover();
    await other.getByRole('button', { name: 'Delete' }).click();
    await page.getByRole('dialog', { name: 'Delete message?' }).waitFor();
    await page.getByRole('dialog').getByRole('button', { name: 'Delete' }).click();
    await page.waitForFunction(() => document.querySelectorAll('.msg-deleted').length === 2);
    expect((await calls(page, 'DeleteChat')).length).toBe(2);
    noProblems(problems);
    await ctx.close();
  }, 90_000);

  it('selects the exact shortcode first among the emoji suggestions', async () => {
    const { ctx, page, problems } = await newPage(f);
    await openServerChat(page, f.url + '/?mock&connected=1&quiet');
    const selected = page.locator('[role="listbox"][aria-label="Suggestions"] [role="option"][aria-selected="true"]');
    // Query typed, then the option selected without any key: the exact name, or the alias's emoji.
    const cases: [string, string, string][] = [
      [':smile', '😄 :smile:', '😄 '],
      [':heart', '❤️ :heart:', '❤️ '],
      [':star', '⭐ :star:', '⭐ '],
      [':thumbs_up', '👍 :thumbsup:', '👍 '],
    ];
    for (const [query, option, inserted] of cases) {
      await composer(page).fill('');
      await composer(page).focus();
      await page.keyboard.type(query);
      await page.getByRole('listbox', { name: 'Suggestions' }).waitFor();
      await page.waitForFunction((q) => document.querySelector('.suggest-head')?.textContent?.includes(q.slice(1)), query);
      expect((await selected.textContent())?.trim(), query).toBe(option);
      if (query === ':smile') await screenshotChecked(page, `${SHOTS}/voxharbor-chat-emoji-exact.png`);
      await page.keyboard.press('Enter');
      expect(await composer(page).inputValue(), query).toBe(inserted);
    }
    noProblems(problems);
    await ctx.close();
  });

  it('types into the composer from anywhere, suggests members and emoji, and shows typing', async () => {
    const { ctx, page, problems } = await newPage(f);
    await openServerChat(page, f.url + '/?mock&connected=1&quiet');
    await page.locator('.chat-header').click();
    await page.keyboard.type('hi @ma');
    await page.getByRole('listbox', { name: 'Suggestions' }).waitFor();
    expect(await page.getByRole('option').first().textContent()).toBe('@Mara');
    // Frames come late (a busy machine): the letters typed right after the
    // pick still land after it, and the caret stays behind them.
    await page.evaluate(() => {
      const raf = window.requestAnimationFrame.bind(window);
      (window as unknown as { __raf: typeof raf }).__raf = raf;
      window.requestAnimationFrame = (cb) => raf(() => setTimeout(() => cb(performance.now()), 300));
    });
    await page.keyboard.press('Tab');
    await page.keyboard.type(':fir');
    await page.waitForTimeout(400);
    expect(await composer(page).inputValue()).toBe('hi @Mara :fir');
    expect(await composer(page).evaluate((el: HTMLTextAreaElement) => el.selectionStart)).toBe('hi @Mara :fir'.length);
    await page.evaluate(() => {
      window.requestAnimationFrame = (window as unknown as { __raf: typeof requestAnimationFrame }).__raf;
    });
    await page.getByRole('option', { name: '🔥 :fire:' }).waitFor();
    await page.keyboard.press('Enter');
    expect(await composer(page).inputValue()).toBe('hi @Mara 🔥 ');
    await page.waitForFunction(() => window.__vhMock!.calls.some((c) => c.op === 'SendTyping'));
    // The emoji button inserts at the caret and leaves focus in the composer.
    await page.getByRole('button', { name: 'Emoji' }).click();
    await page.getByRole('searchbox', { name: 'Search emoji' }).fill('rocket');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.activeElement?.classList.contains('composer-input'));
    expect(await composer(page).inputValue()).toBe('hi @Mara 🔥 🚀');
    await page.getByRole('tab', { name: 'Lobby' }).click();
    await page.evaluate(() => window.__vhMock!.emit('chat:typing', { chatKey: 'channel:1', session: 101, nick: 'Jonas' }));
    await page.getByText('Jonas is typing…').waitFor();
    await screenshotChecked(page, `${SHOTS}/voxharbor-chat-typing.png`);
    noProblems(problems);
    await ctx.close();
  }, 90_000);
  it('leaves the focus where it is through a reconnect, and takes it for a new chat, edit or reply', async () => {
    const { ctx, page, problems } = await newPage(f);
    await page.goto(f.url + '/?mock&connected=1&quiet');
    await composer(page).waitFor();
    // Typing in a settings field while the connection drops and comes back.
    await page.getByRole('button', { name: 'Settings' }).first().click();
    const main = page.getByRole('region', { name: 'Settings' });
    await main.getByRole('button', { name: 'Screen sharing', exact: true }).click();
    await page.locator('#set-fps').click();
    await page.keyboard.press('Control+A');
    await page.keyboard.type('3');
    await page.evaluate(() => window.__vhMock!.setState((s) => (s.conn = { ...s.conn, status: 'reconnecting', attempt: 1, error: 'connection lost: EOF' })));
    await page.locator('textarea.composer-input:disabled').waitFor({ state: 'attached' });
    await page.evaluate(() => window.__vhMock!.setState((s) => (s.conn = { ...s.conn, status: 'connected', attempt: undefined, error: undefined })));
    await page.locator('textarea.composer-input:enabled').waitFor({ state: 'attached' });
    await page.keyboard.type('0');
    expect(await page.evaluate(() => document.activeElement?.id)).toBe('set-fps');
    expect(await page.inputValue('#set-fps')).toBe('30');
    await page.keyboard.press('Enter'); // commits the field
    expect(await composer(page).inputValue()).toBe('');
    await page.waitForFunction(() => window.__vhMock!.calls.some((c) => c.op === 'UpdateSettings'));
    expect((await calls(page, 'UpdateSettings')).map((a) => (a[0] as { screen: { fps: number } }).screen.fps)).toEqual([30]);
    expect(await calls(page, 'SendChat')).toEqual([]);
    await screenshotChecked(page, `${SHOTS}/voxharbor-settings-after-reconnect.png`);
    await page.keyboard.press('Escape');
    await main.waitFor({ state: 'detached' });

    // What the composer is for changes: it takes the focus.
    await composer(page).fill('mine to edit');
    await composer(page).press('Enter');
    await page.locator('.msg:not(.pending)', { hasText: 'mine to edit' }).waitFor();
    const takes: [string, () => Promise<void>][] = [
      ['an edit', async () => {
        const row = page.locator('.msg-scroll .msg', { hasText: 'mine to edit' });
        await row.hover();
        await row.getByRole('button', { name: 'Edit' }).click();
      }],
      ['another chat', () => page.getByRole('tab', { name: 'Server' }).click()],
      ['a reply', async () => {
        const row = page.locator('.msg-scroll .msg', { hasText: 'can you open the raid channel' }).last();
        await row.hover();
        await row.getByRole('button', { name: 'Reply' }).click();
      }],
    ];
    for (const [what, act] of takes) {
      await page.locator('.chat-header').click();
      await act();
      await page.waitForFunction(() => document.activeElement?.classList.contains('composer-input')).catch(() => {
        throw new Error(`no focus in the composer after ${what}`);
      });
    }
    noProblems(problems);
    await ctx.close();
  }, 90_000);
  it('keeps a reply through an edit, and shows no reply line on a deleted message', async () => {
    const { ctx, page, problems } = await newPage(f);
    await openServerChat(page, f.url + '/?mock&connected=1&quiet');
    await page.getByRole('button', { name: 'Got it' }).click();
    await composer(page).fill('mine');
    await composer(page).press('Enter');
    await page.locator('.msg:not(.pending)', { hasText: 'mine' }).waitFor();
    const target = page.locator('.msg-scroll .msg', { hasText: 'can you open the raid channel' }).last();
    await target.hover();
    await target.getByRole('button', { name: 'Reply' }).click();
    await page.locator('.composer-bar', { hasText: 'Replying to' }).waitFor();
    const own = page.locator('.msg-scroll .msg', { hasText: 'mine' }).last();
    await own.hover();
    await own.getByRole('button', { name: 'Edit' }).click();
    await page.locator('.composer-bar', { hasText: 'Editing' }).waitFor();
    await composer(page).press('Escape');
    await page.locator('.composer-bar', { hasText: 'Replying to' }).waitFor();
    await composer(page).fill('a reply to delete');
    await composer(page).press('Enter');
    const reply = page.locator('.msg:not(.pending)', { hasText: 'a reply to delete' });
    await reply.locator('.reply-line').waitFor();
    await reply.hover();
    await page.keyboard.down('Shift');
    await reply.getByRole('button', { name: 'Delete' }).click();
    await page.keyboard.up('Shift');
    const gone = page.locator('.msg-scroll .msg', { has: page.locator('.msg-deleted') });
    await gone.waitFor();
    expect(await gone.locator('.reply-line').count()).toBe(0);
    await screenshotChecked(page, `${SHOTS}/voxharbor-chat-deleted-reply.png`);
    noProblems(problems);
    await ctx.close();
  }, 90_000);
  it('counts and announces every message of a burst that arrives while scrolled up', async () => {
    const { ctx, page, problems } = await newPage(f, { height: 720 });
    await openServerChat(page, f.url + '/?mock&connected=1&quiet&history=2000');
    await page.evaluate(() => {
      const sc = document.querySelector<HTMLElement>('.msg-scroll')!;
      sc.dispatchEvent(new WheelEvent('wheel', { deltaY: -120, bubbles: true }));
      sc.scrollTop -= 1500;
      // The list takes a scroll for the user's within a second of the input;
      // the browser's own scroll event waits for the next frame, which a
      // loaded machine can hold back longer than that. A real wheel's scroll
      // comes with its input: so does this one.
      sc.dispatchEvent(new Event('scroll'));
    });
    const jump = page.locator('.jump-present');
    await jump.filter({ hasText: 'Jump to present' }).waitFor();
    const status = page.locator('.msg-list-wrap [role="status"]');
    // Messages handed over in one task land in one render.
    const deliver = (texts: string[], first: number) =>
      page.evaluate(
        ({ texts, first }) =>
          texts.forEach((text, i) =>
            window.__vhMock!.emit('chat:message', { id: first + i, target: { kind: 'server' }, fromUid: 'u-mara', fromNick: 'Mara', fromSid: 101, ts: Date.now(), text }),
          ),
        { texts, first },
      );
    const said = (texts: string[]) => texts.map((x) => 'Mara: ' + x);
    const long = Array.from({ length: 7 }, (_, i) => `long burst ${i + 1}`);
    const bursts = [
      { texts: ['burst one', 'burst two', 'burst three'], counter: '3 new messages', announced: said(['burst one', 'burst two', 'burst three']) },
      { texts: ['after the burst'], counter: '4 new messages', announced: said(['after the burst']) },
      // A long one is told by its count and its newest five.
      { texts: long, counter: '11 new messages', announced: ['7 new messages', ...said(long.slice(2))] },
    ];
    let id = 1_000_000;
    for (const b of bursts) {
      await deliver(b.texts, id);
      id += b.texts.length;
      await jump.filter({ hasText: b.counter }).waitFor();
      // The counter and the announcement change in the same render.
      expect(await status.innerText()).toBe(b.announced.join('\n'));
    }
    await screenshotChecked(page, `${SHOTS}/voxharbor-chat-burst-counter.png`);
    noProblems(problems);
    await ctx.close();
  }, 60_000);
});
