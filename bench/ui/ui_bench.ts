// Web UI benchmarks in Debian's headless Chromium against the built page
// (mock back end): first frame of the tree with 1,000 users, a "state"
// that changes 100 of 1,000 users drawn by the next frame, the first frame
// of each settings page, bundle sizes, the chat (chat_bench.ts) and video
// (video_bench.ts) figures.
// Run: bench/ui/run DIST_DIR [GROUP...], groups: sizes tree bigstate settings
// parse scroll switch video (all by default). With UI_BASE_DIST=OTHER_DIST the
// tree and bigstate groups alternate the two pages, A B A B, and print both.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { gzipSync } from 'node:zlib';
import { launch, openPage } from '../../tests/ui/page/browser';
import { serve } from '../../tests/ui/page/server';
import { parseBench, scrollBench, switchBench } from './chat_bench';
import { median, p95, profiler, verdict } from './measure';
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
  console.log(`ui_js_gzip_entry_native ${(core / 1024).toFixed(1)} KB; ${verdict(core / 1024, 600, 'KB')}`);
  console.log(`ui_js_gzip_mock ${(mock.reduce((s, f) => s + gz(f), 0) / 1024).toFixed(1)} KB`);
  console.log(`ui_js_gzip_worker ${workers.length ? (workers.reduce((s, f) => s + gz(f), 0) / 1024).toFixed(1) + ' KB' : 'none (no worker in the bundle yet)'}`);
}

// Settings: from the click on a page's entry to the end of the first frame
// that shows its content, each page, median of 20.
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
    // The end of the next frame: a task queued from its animation frame
    // callback runs once that frame's style, layout and paint are done (the
    // callback's own time stamp is the frame's start, before any of them).
    const frameEnd = () => new Promise<number>((res) => requestAnimationFrame(() => {
      const ch = new MessageChannel();
      ch.port1.onmessage = () => res(performance.now());
      ch.port2.postMessage(0);
    }));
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
        const t1 = await frameEnd();
        (out[name] ??= []).push(t1 - t0);
      }
    }
    return out;
  }, labels);
  for (const name of labels) {
    console.log(`ui_settings_page_first_frame "${name}" median ${median(results[name]).toFixed(1)} ms (of 20); ${verdict(median(results[name]), 200, 'ms')}`);
  }
  await ctx.close();
}

// The time from navigation to the first frame that shows a row of the tree
// with 1,000 users, one fresh context per run.
async function treeFirstFrame(browser: import('playwright-core').Browser, url: string): Promise<number> {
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
  const t = await page.evaluate(() => (window as any).__treeFrame as number);
  await ctx.close();
  return t;
}

async function treeBench(browser: import('playwright-core').Browser, url: string, baseUrl?: string): Promise<void> {
    // With a base page (UI_BASE_DIST) the two pages alternate, A B A B, so
    // that both see the same load; the ratio is the figure to compare.
    const runs = baseUrl ? 8 : 5;
    const firstFrame: number[] = [];
    const baseFrame: number[] = [];
    for (let i = 0; i < runs; i++) {
      if (baseUrl) baseFrame.push(await treeFirstFrame(browser, baseUrl));
      firstFrame.push(await treeFirstFrame(browser, url));
    }
    const m = median(firstFrame);
    console.log(`ui_first_tree_frame_1000_users median ${m.toFixed(1)} ms (of ${runs}) runs ${firstFrame.map((x) => x.toFixed(0)).join(' ')}; ${verdict(m, 500, 'ms')}`);
    if (baseUrl) {
      const b = median(baseFrame);
      console.log(`ui_first_tree_frame_1000_users base median ${b.toFixed(1)} ms runs ${baseFrame.map((x) => x.toFixed(0)).join(' ')}; this/base ${(m / b).toFixed(2)}`);
    }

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
    console.log(`ui_state_100_of_1000_users median ${median(times).toFixed(2)} ms p95 ${p95(times).toFixed(2)} ms (of 50); next frame late in ${r.late} of 50; ${verdict(median(times), 16, 'ms')}`);
    await ctx.close();
}

// A "state" of 10,000 users in which one user changed, as the native bridge
// hands it over (text parsed by the page), until the tree is updated and
// laid out; the base page (UI_BASE_DIST) alternates with this one.
async function bigStateApply(browser: import('playwright-core').Browser, url: string, name = 'bigstate'): Promise<{ work: number[]; parse: number[] }> {
  const ctx = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const { page } = await openPage(ctx);
  await page.goto(url + '/?mock&connected=1&users=1000&quiet');
  await page.getByRole('tree').waitFor();
  // UI_BENCH_PROFILE=DIR: a CPU profile of the runs (measure.ts).
  const prof = process.env.UI_BENCH_PROFILE ? profiler(await ctx.newCDPSession(page), name) : undefined;
  await prof?.start();
  const r: { work: number[]; parse: number[] } = await page.evaluate(async () => {
    const mock = window.__vhMock!;
    const s = JSON.parse(JSON.stringify(mock.state()));
    const model = s.users[1];
    s.users = Array.from({ length: 10_000 }, (_, i) => ({ ...model, sid: 1000 + i, uid: 'uid' + i, nick: 'User ' + i, ch: s.channels[i % s.channels.length].id }));
    const frame = () => new Promise<number>((res) => requestAnimationFrame(res));
    const out: number[] = [];
    const parse: number[] = [];
    for (let run = 0; run <= 30; run++) {
      s.rev = 1000 + run;
      // Each run changes one user (setting a flag to what it was would be no change).
      const changed = s.users[(run * 37) % s.users.length];
      changed.muted = !changed.muted;
      const text = JSON.stringify(s);
      await frame();
      const t0 = performance.now();
      const next = JSON.parse(text);
      const t1 = performance.now();
      mock.emit('state', next);
      for (let i = 0; i < 3; i++) await Promise.resolve();
      void document.body.offsetHeight;
      if (run > 0) {
        // the first run brings in the 10,000 records
        out.push(performance.now() - t0);
        parse.push(t1 - t0);
      }
    }
    return { work: out, parse };
  });
  await prof?.stop();
  await ctx.close();
  return r;
}

async function bigState(browser: import('playwright-core').Browser, url: string, baseUrl?: string): Promise<void> {
  const mine: number[] = [];
  const base: number[] = [];
  const parse: number[] = [];
  for (let round = 0; round < (baseUrl ? 2 : 1); round++) {
    if (baseUrl) base.push(...(await bigStateApply(browser, baseUrl, `bigstate-base-${round}`)).work);
    const r = await bigStateApply(browser, url, `bigstate-${round}`);
    mine.push(...r.work);
    parse.push(...r.parse);
  }
  const m = median(mine);
  console.log(`ui_state_10000_users_one_changed median ${m.toFixed(2)} ms p95 ${p95(mine).toFixed(2)} ms (of ${mine.length}, parse, apply and layout; the parse alone median ${median(parse).toFixed(2)} ms); ${verdict(m, 16, 'ms')}`);
  if (baseUrl) console.log(`ui_state_10000_users_one_changed base median ${median(base).toFixed(2)} ms p95 ${p95(base).toFixed(2)} ms; this/base ${(m / median(base)).toFixed(2)}`);
}

async function main(): Promise<void> {
  if (wanted('sizes')) sizes();
  const { url, server } = await serve(dist);
  const baseDist = process.env.UI_BASE_DIST;
  const base = baseDist ? await serve(baseDist) : undefined;
  const { browser, close } = await launch();
  try {
    if (wanted('tree')) await treeBench(browser, url, base?.url);
    if (wanted('bigstate')) await bigState(browser, url, base?.url);
    if (wanted('settings')) await settingsPages(browser, url);
    if (wanted('parse')) await parseBench(browser);
    if (wanted('scroll')) await scrollBench(browser, url);
    if (wanted('switch')) await switchBench(browser, url);
    if (wanted('video')) await videoBench(browser, url);
  } finally {
    await close();
    server.close();
    base?.server.close();
  }
}

await main();
