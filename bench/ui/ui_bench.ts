// Web UI benchmarks in Debian's headless Chromium against the built page
// (mock back end): first frame of the tree with 1,000 users, a "state"
// that changes 100 of 1,000 users drawn by the next frame, the first frame
// of each settings page, bundle sizes, the chat (chat_bench.ts) and video
// (video_bench.ts) figures.
// Run: bench/ui/run DIST_DIR [GROUP...], groups: sizes tree settings parse
// scroll switch video (all by default).
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';
import { launch, openPage } from '../../tests/ui/page/browser';
import { serve } from '../../tests/ui/page/server';
import { parseBench, scrollBench, switchBench } from './chat_bench';
import { median, p95 } from './measure';
import { videoBench } from './video_bench';

const dist = process.env.UI_DIST!;
const groups = (process.env.UI_BENCH ?? '').split(/[\s,]+/).filter(Boolean);
const wanted = (g: string) => groups.length === 0 || groups.includes(g);

function sizes(): void {
  const assets = join(dist, 'assets');
  const files = readdirSync(assets).filter((f) => f.endsWith('.js'));
  const gz = (f: string) => gzipSync(readFileSync(join(assets, f))).length;
  const index = readFileSync(join(dist, 'index.html'), 'utf8');
  const entry = /src="\/assets\/([^"]+\.js)"/.exec(index)![1];
  const native = files.filter((f) => f.startsWith('native-') || f.startsWith('AppBackend-'));
  const mock = files.filter((f) => f.startsWith('mock-'));
  const workers = files.filter((f) => /worker/i.test(f));
  const core = gz(entry) + native.reduce((s, f) => s + gz(f), 0);
  console.log(`ui_js_gzip_entry_native ${(core / 1024).toFixed(1)} KB (target <= 600 KB)`);
  console.log(`ui_js_gzip_mock ${(mock.reduce((s, f) => s + gz(f), 0) / 1024).toFixed(1)} KB`);
  console.log(`ui_js_gzip_worker ${workers.length ? (workers.reduce((s, f) => s + gz(f), 0) / 1024).toFixed(1) + ' KB' : 'none (no worker in the bundle yet)'}`);
}

// Settings: from the click on a page's entry to the first frame that shows
// its content, each page, median of 20.
async function settingsPages(browser: import('playwright-core').Browser, url: string): Promise<void> {
  const ctx = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const { page } = await openPage(ctx);
  await page.goto(url + '/?mock&quiet');
  await page.getByRole('button', { name: 'Settings' }).first().click();
  await page.getByRole('region', { name: 'Settings' }).waitFor();
  const labels = ['Voice & audio', 'Hotkeys', 'Screen sharing', 'Notifications', 'Appearance', 'Identity', 'Advanced'];
  const results: Record<string, number[]> = await page.evaluate(async (names) => {
    const out: Record<string, number[]> = {};
    const region = document.querySelector('[role="region"][aria-label="Settings"]')!;
    const entry = (name: string) => [...region.querySelectorAll('button')].find((b) => b.textContent?.trim() === name) as HTMLButtonElement;
    const frame = () => new Promise<number>((res) => requestAnimationFrame(res));
    for (let run = 0; run < 20; run++) {
      for (let i = 0; i < names.length; i++) {
        const name = names[i];
        // Start from another page so that each click draws new content.
        entry(names[(i + 1) % names.length]).click();
        await frame();
        await frame();
        const t0 = performance.now();
        entry(name).click();
        // The click renders synchronously (a discrete event); the guard only keeps a broken page from spinning.
        for (let spins = 0; region.querySelector('.settings-header h2')?.textContent !== name && spins < 100_000; spins++) await Promise.resolve();
        const t1 = await frame();
        (out[name] ??= []).push(t1 - t0);
      }
    }
    return out;
  }, labels);
  for (const name of labels) {
    console.log(`ui_settings_page_first_frame "${name}" median ${median(results[name]).toFixed(1)} ms (of 20; target <= 200 ms)`);
  }
  await ctx.close();
}

async function treeBench(browser: import('playwright-core').Browser, url: string): Promise<void> {
    const firstFrame: number[] = [];
    for (let i = 0; i < 5; i++) {
      const ctx = await browser.newContext({ viewport: { width: 1280, height: 800 } });
      const { page } = await openPage(ctx);
      await page.addInitScript(() => {
        const obs = new MutationObserver(() => {
          if (document.querySelector('[role=tree] [role=treeitem]')) {
            obs.disconnect();
            requestAnimationFrame(() => ((window as any).__treeFrame = performance.now()));
          }
        });
        obs.observe(document, { childList: true, subtree: true });
      });
      await page.goto(url + '/?mock&connected=1&users=1000&quiet');
      await page.waitForFunction(() => (window as any).__treeFrame !== undefined);
      firstFrame.push(await page.evaluate(() => (window as any).__treeFrame as number));
      await ctx.close();
    }
    console.log(`ui_first_tree_frame_1000_users median ${median(firstFrame).toFixed(1)} ms (of 5; target <= 500 ms) runs ${firstFrame.map((x) => x.toFixed(0)).join(' ')}`);

    const ctx = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const { page } = await openPage(ctx);
    await page.goto(url + '/?mock&connected=1&users=1000&quiet');
    await page.getByRole('tree').waitFor();
    // Work time: from handing the state to the page until the tree is
    // updated and laid out; and whether the next frame came on time.
    const r: { work: number[]; late: number } = await page.evaluate(async () => {
      const work: number[] = [];
      let late = 0;
      const frame = () => new Promise<number>((res) => requestAnimationFrame(res));
      for (let run = 0; run < 50; run++) {
        const f0 = await frame();
        const t0 = performance.now();
        window.__vhMock!.setState((s) => {
          for (let i = 0; i < 100; i++) {
            const u = s.users[(run * 7 + i * 10) % s.users.length];
            u.muted = !u.muted;
          }
        });
        for (let i = 0; i < 3; i++) await Promise.resolve();
        void document.body.offsetHeight;
        work.push(performance.now() - t0);
        const f1 = await frame();
        if (f1 - f0 > 25) late++;
      }
      return { work, late };
    });
    const times = r.work;
    console.log(`ui_state_100_of_1000_users median ${median(times).toFixed(2)} ms p95 ${p95(times).toFixed(2)} ms (of 50; target <= 16 ms); next frame late in ${r.late} of 50`);
    await ctx.close();
}

async function main(): Promise<void> {
  if (wanted('sizes')) sizes();
  const { url, server } = await serve(dist);
  const { browser, close } = await launch();
  try {
    if (wanted('tree')) await treeBench(browser, url);
    if (wanted('settings')) await settingsPages(browser, url);
    if (wanted('parse')) await parseBench(browser);
    if (wanted('scroll')) await scrollBench(browser, url);
    if (wanted('switch')) await switchBench(browser, url);
    if (wanted('video')) await videoBench(browser, url);
  } finally {
    await close();
    server.close();
  }
}

await main();
