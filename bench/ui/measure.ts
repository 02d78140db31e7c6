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
