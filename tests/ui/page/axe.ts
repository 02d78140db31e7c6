// axe-core in the page under test. The source is evaluated through the
// browser's protocol: a script tag would break the page's security policy.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { FRONTEND } from './browser';

let source: string | undefined;

export interface AxeProblem {
  id: string;
  impact: string;
  help: string;
  nodes: string[];
}

/** Serious and critical accessibility violations within `selector` (the whole page by default). */
export async function axeProblems(page: Page, selector = 'body'): Promise<AxeProblem[]> {
  source ??= readFileSync(join(FRONTEND, 'node_modules/axe-core/axe.min.js'), 'utf8');
  if (!(await page.evaluate(() => 'axe' in window))) await page.evaluate(source);
  // A theme switch fades backgrounds for a moment (transitions of 120 ms);
  // contrast is measured only once every finite animation has settled.
  await page.evaluate(() => {
    const settling = document
      .getAnimations()
      .filter((a) => a.effect?.getComputedTiming().endTime !== Infinity)
      .map((a) => a.finished.catch(() => undefined));
    return Promise.race([Promise.all(settling), new Promise((r) => setTimeout(r, 2000))]);
  });
  return page.evaluate(async (sel) => {
    const axe = (window as any).axe;
    const r = await axe.run(document.querySelector(sel) ?? document.body, { resultTypes: ['violations'] });
    return r.violations
      .filter((v: any) => v.impact === 'serious' || v.impact === 'critical')
      .map((v: any) => ({ id: v.id, impact: v.impact, help: v.help, nodes: v.nodes.map((n: any) => n.target.join(' ')) }));
  }, selector);
}
