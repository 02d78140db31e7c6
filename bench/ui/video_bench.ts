// Video benchmarks: real x264 1080p30 through the stand-in relay into the
// decoder worker, measured for 10 s after 30 warm-up pictures:
// - decode() to the end of drawImage, p50, with and without the wait for the
//   animation frame (the worker's timing mode, asked for by an init script);
// - the page's main-thread time (CDP TaskDuration) per drawn frame with 4
//   tiles, against a bare page with the same canvases and a bare worker in
//   the same run. Nothing polls the page during the 10 s.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Browser, Page } from 'playwright-core';
import { FRONTEND, openPage } from '../../tests/ui/page/browser';
import { serve } from '../../tests/ui/page/server';
import { startRelay } from '../../tests/ui/page/videoRelay';
import { recordAUs, spsCodec, type RecordedAU } from '../../frontend/src/testing/workerRig';
import { fitSize } from '../../frontend/src/features/streams/worker/testCard';
import { busySplit, mainThreadMeter, mainThreadTrace, median, ms, profiler, splitLine, verdict } from './measure';

const here = dirname(fileURLToPath(import.meta.url));

const WARM_UP = 30;
const WINDOW_MS = 10_000;
const VIEWPORT = { width: 1280, height: 800 };
const sleep = (t: number) => new Promise((r) => setTimeout(r, t));

interface Reports {
  timing: { id: number; total: number[]; work: number[] }[][];
  stats: { id: number; fps: number; w: number; h: number }[][];
}

// Records what the page's decoder worker reports; with `timing` it first asks the worker for its timings.
function watchWorker(timing: boolean) {
  const w = window as unknown as { __vhReports: Reports; Worker: typeof Worker };
  w.__vhReports = { timing: [], stats: [] };
  const Base = w.Worker;
  w.Worker = class extends Base {
    constructor(url: string | URL, opts?: WorkerOptions) {
      super(url, opts);
      if (timing) this.postMessage({ t: 'timing' });
      this.addEventListener('message', (e: MessageEvent) => {
        const m = e.data as { t?: string; list?: never };
        if (m?.t === 'timing') w.__vhReports.timing.push(m.list!);
        else if (m?.t === 'stats') w.__vhReports.stats.push(m.list!);
      });
    }
  };
}

const reports = (page: Page) => page.evaluate(() => (window as unknown as { __vhReports: Reports }).__vhReports);
// Per second: the pictures each tile drew, averaged over the tiles.
const drawnPerTile = (r: Reports) => r.stats.map((l) => (l.length ? l.reduce((a, e) => a + e.fps, 0) / l.length : 0));

async function bareFiles(): Promise<string> {
  const esbuild = createRequire(join(FRONTEND, 'package.json'))('esbuild') as typeof import('esbuild');
  const dir = mkdtempSync(join(tmpdir(), 'vh-bare-'));
  await esbuild.build({
    entryPoints: { bare_worker: join(here, 'bare/bare_worker.ts'), bare: join(here, 'bare/bare_page.ts') },
    bundle: true,
    format: 'iife',
    target: 'es2022',
    outdir: dir,
    logLevel: 'warning',
  });
  writeFileSync(join(dir, 'index.html'), '<!doctype html><meta charset="utf-8"><title>bare</title><body><script src="/bare.js"></script></body>');
  return dir;
}

// The mock's states: with statistics every second (a session with media, the
// link dot still) and "quiet" alone (no statistics: the link dot pulses).
const WITH_STATS = 'quiet&stats';
const NO_STATS = 'quiet';

async function productPage(browser: Browser, url: string, aus: RecordedAU[], shares: number, timing: boolean, mock = WITH_STATS) {
  const relay = await startRelay({ origin: url, aus, codec: spsCodec(aus[0].data), w: 1920, h: 1080, everyId: true });
  const ctx = await browser.newContext({ viewport: VIEWPORT });
  const { page } = await openPage(ctx);
  await page.addInitScript(watchWorker, timing);
  await page.goto(url + `/?mock&${mock}&connected=1&shares=${shares}&videoIPC=` + encodeURIComponent(relay.url));
  await page.locator('[data-stream-tile]').nth(shares - 1).waitFor();
  await page.mouse.move(2, 2);
  const sizes = await page.evaluate(() => [...document.querySelectorAll('[data-stream-tile]')].map((t) => {
    const r = t.getBoundingClientRect();
    return [Math.round(r.width * devicePixelRatio), Math.round(r.height * devicePixelRatio)];
  }));
  return { page, sizes, close: async () => (await ctx.close(), await relay.close()) };
}

// Waits (one cheap look every 250 ms) until every tile drew `n` pictures.
async function warmUp(page: Page, shares: number, n: number): Promise<void> {
  const t0 = Date.now();
  for (;;) {
    const drawn = await page.evaluate((k) => {
      const r = (window as unknown as { __vhReports: Reports }).__vhReports;
      const per = new Map<number, number>();
      for (const l of r.timing.length ? r.timing.map((x) => x.map((e) => ({ id: e.id, fps: e.total.length }))) : r.stats) for (const e of l) per.set(e.id, (per.get(e.id) ?? 0) + e.fps);
      return per.size < k ? 0 : Math.min(...per.values());
    }, shares);
    if (drawn >= n) return;
    if (Date.now() - t0 > 30_000) throw new Error(`video: fewer than ${n} pictures drawn in 30 s`);
    await sleep(250);
  }
}

/** decode() to the end of drawImage, one tile, then the bare worker on a canvas of the same picture size. */
async function latency(browser: Browser, url: string, aus: RecordedAU[]): Promise<void> {
  const p = await productPage(browser, url, aus, 1, true);
  await warmUp(p.page, 1, WARM_UP);
  const from = (await reports(p.page)).timing.length;
  await sleep(WINDOW_MS);
  const r = await reports(p.page);
  const got = r.timing.slice(from).flat();
  const total = got.flatMap((e) => e.total).filter(Number.isFinite);
  const work = got.flatMap((e) => e.work).filter(Number.isFinite);
  const tile = `${p.sizes[0][0]} x ${p.sizes[0][1]} tile`;
  const [w, h] = fitSize(1920, 1080, p.sizes[0][0], p.sizes[0][1]);
  await p.close();

  const bareDir = await bareFiles();
  const bare = await serve(bareDir);
  const relay = await startRelay({ origin: bare.url, aus, codec: spsCodec(aus[0].data), w: 1920, h: 1080, everyId: true });
  const ctx = await browser.newContext({ viewport: VIEWPORT });
  try {
    const { page } = await openPage(ctx);
    await page.goto(bare.url + `/?n=1&w=${w}&h=${h}&url=` + encodeURIComponent(relay.url));
    const bareReports = () => page.evaluate(() => (window as unknown as { __vhBare: { passes: number; total: number[]; work: number[] }[] }).__vhBare);
    for (const t0 = Date.now(); (await bareReports()).reduce((a, b) => a + b.passes, 0) < WARM_UP; await sleep(250)) if (Date.now() - t0 > 30_000) throw new Error('video: the bare page drew nothing');
    const n0 = (await bareReports()).length;
    await sleep(WINDOW_MS);
    const b = (await bareReports()).slice(n0);
    const bareTotal = b.flatMap((x) => x.total).filter(Number.isFinite);
    const bareWork = b.flatMap((x) => x.work).filter(Number.isFinite);
    const vs = (xs: number[]) => `bare worker ${ms(median(xs))} ms, ${xs.length} pictures`;
    console.log(`ui_video_1080p30_decode_to_draw_without_frame_wait p50 ${ms(median(work))} ms (${work.length} pictures in 10 s, ${tile}, ${w} x ${h} picture; ${vs(bareWork)}); ${verdict(median(work), 16, 'ms')}`);
    console.log(`ui_video_1080p30_decode_to_draw_with_frame_wait p50 ${ms(median(total))} ms (${total.length} pictures in 10 s; ${vs(bareTotal)}); ${verdict(median(total), 33, 'ms')}`);
  } finally {
    await ctx.close();
    await relay.close();
    bare.server.close();
    rmSync(bareDir, { recursive: true, force: true });
  }
}

/**
 * Main-thread ms per drawn frame: busy time per second over draw passes per
 * second (the mean of the worker's per-second counts that came in meanwhile).
 */
async function mainThread(page: Page, perSecond: () => Promise<number[]>, name: string): Promise<{ perFrame: number; fps: number; split: string }> {
  const meter = await mainThreadMeter(page);
  const prof = profiler(meter.cdp, name);
  if (process.env.UI_BENCH_TRACE) {
    const tasks = await mainThreadTrace(meter.cdp, 4000);
    console.log(`trace ${name}, main thread over 4 s:`);
    for (const e of tasks.slice(0, 25)) console.log(`  ${ms(e.total).padStart(8)} ms ${String(e.count).padStart(6)}x ${e.name}`);
  }
  const n0 = (await perSecond()).length;
  const s0 = await busySplit(meter.cdp);
  await prof.start();
  const t0 = performance.now();
  await sleep(WINDOW_MS);
  const s1 = await busySplit(meter.cdp);
  const secs = (performance.now() - t0) / 1000;
  await prof.stop();
  const counts = (await perSecond()).slice(n0);
  const fps = counts.reduce((a, b) => a + b, 0) / counts.length;
  return { perFrame: (s1.task - s0.task) / secs / fps, fps, split: `${ms((s1.task - s0.task) / secs)} ms/s: ${splitLine(s0, s1, secs)} ms/s` };
}

type Figure = { perFrame: number; fps: number; split: string };

async function fourTiles(browser: Browser, url: string, aus: RecordedAU[]): Promise<void> {
  const bareDir = await bareFiles();
  const bare = await serve(bareDir);
  try {
    const product: Figure[] = [];
    const noStats: Figure[] = [];
    const barePage: Figure[] = [];
    let size = '';
    // Alternating, so that all three see the same machine.
    for (let round = 0; round < 2; round++) {
      for (const [mock, into] of [[WITH_STATS, product], [NO_STATS, noStats]] as const) {
        const p = await productPage(browser, url, aus, 4, false, mock);
        await warmUp(p.page, 4, WARM_UP);
        // The worker's draw passes: each stats message counts one second's pictures per tile.
        into.push(await mainThread(p.page, async () => drawnPerTile(await reports(p.page)), `video-product-${mock.replace('&', '-')}-${round}`));
        const [w, h] = fitSize(1920, 1080, p.sizes[0][0], p.sizes[0][1]);
        size = `${w} x ${h} pictures`;
        await p.close();
      }

      const [w, h] = size.split(' x ').map((x) => parseInt(x, 10));
      const relay = await startRelay({ origin: bare.url, aus, codec: spsCodec(aus[0].data), w: 1920, h: 1080, everyId: true });
      const ctx = await browser.newContext({ viewport: VIEWPORT });
      const { page } = await openPage(ctx);
      await page.goto(bare.url + `/?n=4&w=${w}&h=${h}&url=` + encodeURIComponent(relay.url));
      const barePasses = () => page.evaluate(() => (window as unknown as { __vhBare: { passes: number }[] }).__vhBare.map((r) => r.passes));
      for (const t0 = Date.now(); (await barePasses()).reduce((a, b) => a + b, 0) < WARM_UP; await sleep(250)) if (Date.now() - t0 > 30_000) throw new Error('video: the bare page drew nothing');
      barePage.push(await mainThread(page, barePasses, `video-bare-${round}`));
      await ctx.close();
      await relay.close();
    }
    const line = (xs: Figure[]) => xs.map((x) => `${ms(x.perFrame, 2)} ms at ${ms(x.fps)} fps [${x.split}]`).join(', ');
    const worst = (xs: Figure[]) => `${ms(Math.max(...xs.map((x) => x.perFrame)), 2)} ms worst of ${xs.length}`;
    const base = median(barePage.map((x) => x.perFrame));
    const over = (xs: Figure[]) => `product - bare ${ms(median(xs.map((x) => x.perFrame)) - base, 2)} ms`;
    console.log(`ui_video_4_tiles_main_thread_per_drawn_frame ${worst(product)} (mock with statistics, link dot still: ${line(product)}; ${size} tiles; ${over(product)}); goal < 1 ms and <= bare + 0.3 ms: ${Math.max(...product.map((x) => x.perFrame)) < 1 && median(product.map((x) => x.perFrame)) - base <= 0.3 ? 'met' : 'missed'}`);
    console.log(`ui_video_4_tiles_no_statistics_main_thread_per_drawn_frame ${worst(noStats)} (mock "quiet", link dot pulsing: ${line(noStats)}; ${over(noStats)})`);
    console.log(`ui_video_4_tiles_bare_page_main_thread_per_drawn_frame ${worst(barePage)} (${line(barePage)})`);
  } finally {
    bare.server.close();
    rmSync(bareDir, { recursive: true, force: true });
  }
}

export async function videoBench(browser: Browser, url: string): Promise<void> {
  const aus = recordAUs({ frames: 90, width: 1920, height: 1080, pattern: 'smpte' });
  if (!process.env.UI_BENCH_TRACE) await latency(browser, url, aus);
  await fourTiles(browser, url, aus);
}
