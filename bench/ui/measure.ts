// Shared helpers of the web UI benchmarks: order statistics and the main
// thread's busy time from the DevTools protocol.
import type { CDPSession, Page } from 'playwright-core';

const sorted = (xs: number[]) => [...xs].sort((a, b) => a - b);
export const median = (xs: number[]) => sorted(xs)[Math.floor(xs.length / 2)];
export const p95 = (xs: number[]) => sorted(xs)[Math.min(xs.length - 1, Math.ceil(xs.length * 0.95) - 1)];
export const ms = (x: number, digits = 1) => x.toFixed(digits);

/** The renderer main thread's busy time (CDP TaskDuration), in ms since the page started. */
export async function mainThreadMeter(page: Page): Promise<{ cdp: CDPSession; busy: () => Promise<number> }> {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  return {
    cdp,
    busy: async () => {
      const { metrics } = await cdp.send('Performance.getMetrics');
      return 1000 * (metrics.find((m) => m.name === 'TaskDuration')?.value ?? NaN);
    },
  };
}

/** Counts the page's animation frames from now on (window.__vhFrames). */
export async function countFrames(page: Page): Promise<void> {
  await page.evaluate(() => {
    const w = window as unknown as { __vhFrames: number };
    w.__vhFrames = 0;
    const tick = () => {
      w.__vhFrames++;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
}
export const frames = (page: Page) => page.evaluate(() => (window as unknown as { __vhFrames: number }).__vhFrames);

/** The renderer's own split of busy time (CDP Performance metrics), in ms since the page started. */
export async function busySplit(cdp: CDPSession): Promise<Record<'task' | 'script' | 'style' | 'layout', number>> {
  const { metrics } = await cdp.send('Performance.getMetrics');
  const get = (name: string) => 1000 * (metrics.find((m) => m.name === name)?.value ?? NaN);
  return { task: get('TaskDuration'), script: get('ScriptDuration'), style: get('RecalcStyleDuration'), layout: get('LayoutDuration') };
}

/** "script 3.1, style 2.0, layout 4.2, other 5.0" per unit, from two splits. */
export function splitLine(a: Record<string, number>, b: Record<string, number>, per: number): string {
  const d = (k: string) => (b[k] - a[k]) / per;
  const other = d('task') - d('script') - d('style') - d('layout');
  return `script ${ms(d('script'), 2)}, style ${ms(d('style'), 2)}, layout ${ms(d('layout'), 2)}, other (paint, compositing, idle tasks) ${ms(other, 2)}`;
}

/**
 * With UI_BENCH_PROFILE=DIR set, a CPU profile of the page from start() to
 * stop(): written to DIR/<name>.cpuprofile (opens in the browser's DevTools)
 * and its 20 costliest functions by own time printed. Without it both do nothing.
 */
export function profiler(cdp: CDPSession, name: string): { start: () => Promise<void>; stop: () => Promise<void> } {
  const dir = process.env.UI_BENCH_PROFILE;
  if (!dir) return { start: async () => {}, stop: async () => {} };
  return {
    start: async () => {
      await cdp.send('Profiler.enable');
      await cdp.send('Profiler.setSamplingInterval', { interval: 500 });
      await cdp.send('Profiler.start');
    },
    stop: async () => {
      const { profile } = await cdp.send('Profiler.stop');
      const { mkdirSync, writeFileSync } = await import('node:fs');
      mkdirSync(dir, { recursive: true });
      writeFileSync(`${dir}/${name}.cpuprofile`, JSON.stringify(profile));
      // Own time per function: samples per node, the interval between samples after it.
      const byNode = new Map(profile.nodes.map((n) => [n.id, n]));
      const own = new Map<string, number>();
      const deltas = profile.timeDeltas ?? [];
      let total = 0;
      (profile.samples ?? []).forEach((id, i) => {
        const n = byNode.get(id)!;
        const f = n.callFrame;
        const key = `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber + 1}`;
        const dt = (deltas[i + 1] ?? 0) / 1000;
        own.set(key, (own.get(key) ?? 0) + dt);
        total += dt;
      });
      console.log(`profile ${name}: ${ms(total)} ms sampled, top own time:`);
      for (const [k, v] of [...own].sort((a, b) => b[1] - a[1]).slice(0, 20)) console.log(`  ${ms(v).padStart(8)} ms ${ms((100 * v) / total).padStart(5)} %  ${k}`);
    },
  };
}

/**
 * The renderer main thread's tasks over `ms` milliseconds by trace event name
 * (devtools.timeline), costliest first: where busy time without script goes
 * (paint, layer updates, commits, canvas frames).
 */
export async function mainThreadTrace(cdp: CDPSession, ms: number): Promise<{ name: string; total: number; count: number }[]> {
  const events: { name: string; ph: string; ts?: number; dur?: number; tid: number; pid: number; args?: { name?: string; data?: Record<string, unknown> } }[] = [];
  cdp.on('Tracing.dataCollected', (e) => events.push(...(e.value as typeof events)));
  const done = new Promise<void>((res) => cdp.once('Tracing.tracingComplete', () => res()));
  await cdp.send('Tracing.start', { traceConfig: { includedCategories: ['devtools.timeline', 'disabled-by-default-devtools.timeline', 'toplevel', 'cc', 'blink', 'gpu', ...(process.env.UI_BENCH_INVALIDATIONS ? ['disabled-by-default-devtools.timeline.invalidationTracking'] : []), ...(process.env.UI_BENCH_TRACE_JS ? ['disabled-by-default-devtools.timeline.stack', 'devtools.timeline.async'] : [])] } });
  await new Promise((r) => setTimeout(r, ms));
  await cdp.send('Tracing.end');
  await done;
  const main = events.find((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain');
  if (process.env.UI_BENCH_INVALIDATIONS) {
    const why = new Map<string, number>();
    for (const e of events) {
      if (!e.name.endsWith('InvalidationTracking')) continue;
      const d = e.args?.data ?? {};
      const k = `${e.name} ${String(d.reason ?? d.invalidationSet ?? '')} ${String(d.nodeName ?? '')}`;
      why.set(k, (why.get(k) ?? 0) + 1);
    }
    for (const [k, n] of [...why].sort((a, b) => b[1] - a[1]).slice(0, 25)) console.log(`  invalidation ${n}x ${k}`);
  }
  if (process.env.UI_BENCH_TRACE_JS && main) {
    // Script on the main thread by where it runs (function and source line), with what started it.
    const onMain = events.filter((e) => e.tid === main.tid && e.pid === main.pid && e.ph === 'X' && e.dur !== undefined);
    const by = new Map<string, { total: number; count: number }>();
    for (const e of onMain) {
      const d = (e.args?.data ?? {}) as Record<string, unknown>;
      let k = '';
      if (e.name === 'FunctionCall') k = `call ${String(d.functionName || '(anonymous)')} ${String(d.url ?? '').split('/').pop()}:${Number(d.lineNumber ?? 0) + 1}`;
      else if (e.name === 'TimerFire') k = `timer ${String(d.timerId)}`;
      else if (e.name === 'EventDispatch') k = `event ${String(d.type)}`;
      else if (e.name === 'FireAnimationFrame') k = 'animation frame callback';
      else continue;
      const s = by.get(k) ?? { total: 0, count: 0 };
      s.total += e.dur! / 1000;
      s.count++;
      by.set(k, s);
    }
    for (const [k, s] of [...by].sort((a, b) => b[1].count - a[1].count).slice(0, 30)) console.log(`  js ${s.count}x ${(s.total).toFixed(1)} ms ${k}`);
    // What the forced style and layout updates and Blink's own timers run under.
    const chains = new Map<string, number>();
    for (const e of onMain) {
      if (e.name !== 'Blink.ForcedStyleAndLayout.UpdateTime' && e.name !== 'TimerBase::run' && e.name !== 'LocalFrameView::ScheduleAnimation') continue;
      const up = onMain.filter((o) => o !== e && o.ts! <= e.ts! && o.ts! + o.dur! >= e.ts! + e.dur! && !/RunTask$/.test(o.name)).sort((a, b) => b.ts! - a.ts!);
      const k = `${e.name} under ${up.slice(0, 6).map((o) => o.name).join(' < ') || '(task)'}`;
      chains.set(k, (chains.get(k) ?? 0) + 1);
    }
    for (const [k, n] of [...chains].sort((a, b) => b[1] - a[1]).slice(0, 15)) console.log(`  ${n}x ${k}`);
    const installs = events.filter((e) => e.name === 'TimerInstall' && e.tid === main.tid);
    for (const e of installs.slice(0, 20)) {
      const d = (e.args?.data ?? {}) as { timerId?: number; timeout?: number; singleShot?: boolean; stackTrace?: { functionName: string; url: string; lineNumber: number }[] };
      const at = (d.stackTrace ?? []).slice(0, 3).map((f) => `${f.functionName || '?'}@${f.url.split('/').pop()}:${f.lineNumber + 1}`).join(' < ');
      console.log(`  timer install ${d.timerId} ${d.timeout} ms${d.singleShot ? ' once' : ''} ${at}`);
    }
  }
  const sums = new Map<string, { total: number; count: number }>();
  for (const e of events) {
    if (!main || e.tid !== main.tid || e.pid !== main.pid || e.ph !== 'X' || e.dur === undefined) continue;
    const s = sums.get(e.name) ?? { total: 0, count: 0 };
    s.total += e.dur / 1000;
    s.count++;
    sums.set(e.name, s);
  }
  return [...sums].map(([name, s]) => ({ name, ...s })).sort((a, b) => b.total - a.total);
}

/**
 * The goal beside a figure and whether the figure met it ("goal <= 500 ms:
 * met"); a benchmark prints it and never fails the run. `higher` for goals
 * that are a floor.
 */
export function verdict(value: number, goal: number, unit: string, higher = false): string {
  const met = Number.isFinite(value) && (higher ? value >= goal : value <= goal);
  return `goal ${higher ? '>=' : '<='} ${goal} ${unit}: ${met ? 'met' : 'missed'}`;
}
