// Debian's Chromium, driven by playwright-core; no downloaded browser.
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Browser, BrowserContext, Page } from 'playwright-core';

// playwright-core is loaded by node itself from the front end's packages, not
// through the bundler.
const here = dirname(fileURLToPath(import.meta.url));
export const FRONTEND = join(here, '../../../frontend');
const { chromium } = createRequire(join(FRONTEND, 'package.json'))('playwright-core') as typeof import('playwright-core');

export const CHROMIUM = process.env.VOXHARBOR_CHROMIUM ?? '/usr/bin/chromium';

export async function launch(): Promise<{ browser: Browser; close: () => Promise<void> }> {
  // playwright starts the browser with a new empty profile of its own.
  const args = ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args });
  return {
    browser,
    close: () => browser.close(),
  };
}

/** A page that records console errors and security-policy reports. */
export async function openPage(ctx: BrowserContext): Promise<{ page: Page; problems: string[] }> {
  const page = await ctx.newPage();
  const problems: string[] = [];
  page.on('console', (m) => {
    if (m.type() === 'error') problems.push('console: ' + m.text());
  });
  page.on('pageerror', (e) => problems.push('pageerror: ' + e.message));
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) => console.error('CSP violation: ' + e.violatedDirective + ' ' + e.blockedURI));
  });
  return { page, problems };
}
