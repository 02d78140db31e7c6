// Chat benchmarks: parseChatText on hostile and typical input, wheel
// scrolling up through 10,000 messages (main-thread time per frame), and
// switching to a chat of 1,000 messages (to its first frame). Median of 5.
import { createRequire } from 'node:module';
import { join } from 'node:path';
import type { Browser, Page } from 'playwright-core';
import { FRONTEND, openPage } from '../../tests/ui/page/browser';
import { busySplit, countFrames, frames, mainThreadMeter, median, ms, profiler, splitLine, verdict } from './measure';

// UI_BENCH_RUNS lowers the count while trying the benchmark out.
const RUNS = Number(process.env.UI_BENCH_RUNS) || 5;
const KB100 = 100 * 1024;
const fill = (unit: string) => unit.repeat(Math.ceil(KB100 / unit.length)).slice(0, KB100);

// One line of 100 KB each, as the hostile-input tests use them, and a few more.
const HOSTILE: [string, string][] = [
  ['*a ', fill('*a ')],
  ['**', fill('**')],
  ['backticks', fill('`')],
  ['||', fill('||')],
  ['_a ', fill('_a ')],
  ['~~', fill('~~')],
  ['mixed markers', fill('**_~~||`*')],
  [':shortcode', fill(':a')],
  ['@mentions', fill('@Ma ')],
  ['bare schemes', fill('https:// ')],
  ['long links', fill('https://example.org/' + 'a'.repeat(3000) + ' ')],
  ['quotes six deep', fill('> > > > > > quoted\n')],
];

const NICKS = Array.from({ length: 200 }, (_, i) => ['Mara', 'Jonas', 'Lea', 'Tobi', 'Kim', 'Ravi', 'Sofia', 'Noah'][i % 8] + (i < 8 ? '' : String(i)));
const TYPICAL = [
  'Anyone up for a round tonight?',
  'Sure, **after 8** works for me',
  'I pushed the new map to the server: https://maps.example.org/arena-v2',
  'Did you see the patch notes? _finally_ a fix for the lag spikes :tada:',
  '> the lag spikes\nthose were my router, sorry 😅',
  'gg everyone 👍',
  'Remember: ||the boss has a second phase||',
  '```\n/connect voice.example.org\n```',
  'brb, getting coffee :coffee:',
  '@Mara can you open the raid channel?',
  'ok',
  'lol 😂😂',
  'The `config.json` needs `"vsync": false` or the overlay flickers',
  '## Tonight\n- 20:00 warm-up\n- 20:30 raid\n- 22:00 ~~karaoke~~ cancelled',
  "I can't hear @Jonas3, is his mic muted? Try *Settings → Voice* and check the input level, it should move when he talks.",
  'https://example.com/watch?v=dQw4w9WgXcQ&t=42s',
];
const typicalMessages = Array.from({ length: 1000 }, (_, i) => TYPICAL[(i * 7) % TYPICAL.length] + (i % 3 === 0 ? ' #' + i : ''));

async function chatTextSource(): Promise<string> {
  const esbuild = createRequire(join(FRONTEND, 'package.json'))('esbuild') as typeof import('esbuild');
  const out = await esbuild.build({
    entryPoints: [join(FRONTEND, 'src/features/chat/chatText.ts')],
    bundle: true,
    format: 'iife',
    globalName: '__vhChatTextModule',
    footer: { js: 'globalThis.__vhChatText = __vhChatTextModule;' },
    target: 'es2022',
    write: false,
    logLevel: 'warning',
  });
  return out.outputFiles[0].text;
}

/** parseChatText in the browser: each hostile 100 KB line, and 1,000 typical messages. */
export async function parseBench(browser: Browser): Promise<void> {
  const ctx = await browser.newContext();
  const page = await ctx.newPage();
  await page.goto('about:blank');
  await page.evaluate(await chatTextSource());
  const run = (texts: string[], nicks: string[]) =>
    page.evaluate(
      ({ texts, nicks, runs }) => {
        const { parseChatText } = (globalThis as any).__vhChatText as typeof import('../../frontend/src/features/chat/chatText');
        const once = () => {
          const t0 = performance.now();
          let blocks = 0;
          for (const t of texts) blocks += parseChatText(t, nicks, 'Me').length;
          if (blocks < 0) throw new Error('unreachable');
          return performance.now() - t0;
        };
        // The first pass runs cold (no optimised code, no nick index yet); ten more warm up.
        const cold = once();
        for (let k = 0; k < 10; k++) once();
        return { cold, warm: Array.from({ length: runs }, once) };
      },
      { texts, nicks, runs: RUNS },
    );
  for (const [name, text] of HOSTILE) {
    const t = await run([text], NICKS);
    console.log(`ui_parse_chat_text_hostile_100kb "${name}" median ${ms(median(t.warm), 2)} ms (of ${RUNS} after warm-up) cold ${ms(t.cold, 1)} ms; ${verdict(median(t.warm), 50, 'ms')}`);
  }
  const t = await run(typicalMessages, NICKS);
  console.log(`ui_parse_chat_text_1000_typical median ${ms(median(t.warm), 2)} ms (of ${RUNS} after warm-up) cold ${ms(t.cold, 1)} ms; ${verdict(median(t.warm), 20, 'ms')}`);
  await ctx.close();
}

async function openServerChat(browser: Browser, url: string, history: number): Promise<{ page: Page; close: () => Promise<void> }> {
  const ctx = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const { page } = await openPage(ctx);
  await page.goto(url + `/?mock&connected=1&quiet&history=${history}`);
  await page.getByRole('tab', { name: 'Server' }).click();
  await page.locator('.msg-scroll [data-key^="m:"]').first().waitFor();
  return { page, close: () => ctx.close() };
}

const atTop = (page: Page) => page.evaluate(() => document.querySelector('.msg-scroll .chat-intro') !== null);

/**
 * Wheel input over the list as the browser makes it for a mouse
 * (Input.synthesizeScrollGesture: wheel events each frame) at 12,000 px/s,
 * until the start of the chat shows; the main thread's busy time (CDP)
 * divided by the frames drawn meanwhile. Nothing polls the page during the
 * run except one cheap check after each second of scrolling.
 */
const SPEED = 12_000;
export async function scrollBench(browser: Browser, url: string): Promise<void> {
  const perFrame: number[] = [];
  const details: string[] = [];
  for (let run = 0; run < RUNS; run++) {
    const { page, close } = await openServerChat(browser, url, 10_000);
    const box = (await page.locator('.msg-scroll').boundingBox())!;
    const at = { x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2) };
    await page.mouse.move(at.x, at.y);
    await page.waitForTimeout(300);
    const meter = await mainThreadMeter(page);
    await countFrames(page);
    const prof = profiler(meter.cdp, `scroll-${run}`);
    const f0 = await frames(page);
    const s0 = await busySplit(meter.cdp);
    if (run === 0) await prof.start();
    const t0 = Date.now();
    do {
      await meter.cdp.send('Input.synthesizeScrollGesture', { ...at, yDistance: SPEED, speed: SPEED, gestureSourceType: 'mouse' });
      if (Date.now() - t0 > 300_000) throw new Error('scroll: the start of the chat did not show within 300 s');
    } while (!(await atTop(page)));
    const s1 = await busySplit(meter.cdp);
    const f1 = await frames(page);
    if (run === 0) await prof.stop();
    const loads = await page.evaluate(() => window.__vhMock!.calls.filter((c) => c.op === 'LoadChatHistory').length);
    const n = f1 - f0;
    perFrame.push((s1.task - s0.task) / n);
    details.push(`${ms((s1.task - s0.task) / n, 2)} ms x ${n} frames in ${ms((Date.now() - t0) / 1000)} s, ${loads} pages (${splitLine(s0, s1, n)})`);
    await close();
  }
  console.log(`ui_chat_wheel_scroll_10000_main_thread_per_frame (${SPEED} px/s) median ${ms(median(perFrame), 2)} ms (of ${RUNS}) runs: ${details.join('; ')}; ${verdict(median(perFrame), 12, 'ms')}`);
}

/**
 * A server chat with all of its 1,000 messages loaded and scrolled to the
 * newest; from the click on its tab (from the channel chat) to the end of
 * the first frame that shows its rows.
 */
export async function switchBench(browser: Browser, url: string): Promise<void> {
  const { page, close } = await openServerChat(browser, url, 1000);
  // Page back through the whole history (set-up, not measured).
  await page.evaluate(async () => {
    const sc = document.querySelector<HTMLElement>('.msg-scroll')!;
    const frame = () => new Promise((res) => requestAnimationFrame(res));
    const t0 = performance.now();
    while (!sc.querySelector('.chat-intro') && performance.now() - t0 < 60_000) {
      sc.scrollTop = 0;
      sc.dispatchEvent(new WheelEvent('wheel', { deltaY: -120, bubbles: true }));
      await frame();
    }
    sc.scrollTop = sc.scrollHeight;
    for (let i = 0; i < 10; i++) await frame();
  });
  const count = await page.evaluate(() => window.__vhMock!.calls.filter((c) => c.op === 'LoadChatHistory' && (c.args[0] as { kind: string }).kind === 'server').length);
  if (count !== 20) throw new Error(`switch: ${count} history pages loaded instead of 20`);
  const times: number[] = await page.evaluate(async (runs) => {
    const tab = (name: string) => document.querySelector<HTMLElement>(`[role="tab"][aria-label="${name}"]`)!;
    const frame = () => new Promise((res) => requestAnimationFrame(res));
    // The end of the current frame: a task queued from its animation frame callback runs after it is drawn.
    const frameEnd = () => new Promise<number>((res) => requestAnimationFrame(() => {
      const ch = new MessageChannel();
      ch.port1.onmessage = () => res(performance.now());
      ch.port2.postMessage(0);
    }));
    // The newest message shows again once the server chat is drawn.
    const newest = [...document.querySelectorAll<HTMLElement>('.msg-scroll [data-key^="m:"]')].at(-1)!.dataset.key;
    const shown = () => tab('Server').getAttribute('aria-selected') === 'true' && document.querySelector(`.msg-scroll [data-key="${newest}"]`) !== null;
    const out: number[] = [];
    for (let run = 0; run < runs; run++) {
      tab('Lobby').click();
      for (let i = 0; i < 10; i++) await frame();
      const t0 = performance.now();
      tab('Server').click();
      let t1 = await frameEnd();
      for (let spins = 0; !shown() && spins < 100; spins++) t1 = await frameEnd();
      out.push(t1 - t0);
    }
    return out;
  }, RUNS);
  console.log(`ui_chat_switch_1000_messages_first_frame median ${ms(median(times))} ms (of ${RUNS}) runs ${times.map((x) => ms(x)).join(' ')}; ${verdict(median(times), 150, 'ms')}`);
  await close();
}
