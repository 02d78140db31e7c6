// A/B comparison of built pages on a loaded machine: the renderer main thread's CPU time (from /proc, not wall time) per frame for
// PROBE_GESTURES wheel gestures of 12,000 px up a 10,000-message chat, alternating PROBE_DISTS=dirA,dirB for PROBE_ROUNDS rounds.
// Run from frontend/: node node_modules/vite-node/vite-node.mjs ../bench/ui/scroll_cpu_compare.ts
import { readFileSync, readdirSync } from 'node:fs';
import { launch, openPage } from '../../tests/ui/page/browser';
import { serve } from '../../tests/ui/page/server';
import { countFrames, frames } from './measure';
const cpuOf = (pid: number) => { const f = readFileSync(`/proc/${pid}/task/${pid}/stat`, 'utf8').split(') ')[1].split(' '); return (Number(f[11]) + Number(f[12])) * 10; };
const renderers = () => readdirSync('/proc').filter((d) => /^\d+$/.test(d)).filter((d) => { try { return readFileSync(`/proc/${d}/cmdline`, 'utf8').includes('--type=renderer'); } catch { return false; } }).map(Number);
const { browser, close } = await launch();
const dists = (process.env.PROBE_DISTS ?? '').split(',');
const servers = await Promise.all(dists.map((d) => serve(d)));
const out: Record<string, number[]> = {};
for (let round = 0; round < Number(process.env.PROBE_ROUNDS ?? 3); round++) {
  for (let k = 0; k < dists.length; k++) {
    const before = new Set(renderers());
    const ctx = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const { page } = await openPage(ctx);
    await page.goto(servers[k].url + `/?mock&connected=1&quiet&history=10000`);
    await page.getByRole('tab', { name: 'Server' }).click();
    await page.locator('.msg-scroll [data-key^="m:"]').first().waitFor();
    const pid = renderers().filter((p) => !before.has(p)).at(-1)!;
    const box = (await page.locator('.msg-scroll').boundingBox())!;
    const at = { x: Math.round(box.x + box.width / 2), y: Math.round(box.y + box.height / 2) };
    await page.mouse.move(at.x, at.y);
    await page.waitForTimeout(300);
    const cdp = await ctx.newCDPSession(page);
    await countFrames(page);
    const f0 = await frames(page);
    const c0 = cpuOf(pid);
    for (let i = 0; i < Number(process.env.PROBE_GESTURES ?? 6); i++) await cdp.send('Input.synthesizeScrollGesture', { ...at, yDistance: 12000, speed: 12000, gestureSourceType: 'mouse' });
    const c1 = cpuOf(pid);
    const f1 = await frames(page);
    (out[dists[k]] ??= []).push((c1 - c0) / (f1 - f0));
    console.log(`${dists[k]}: ${((c1 - c0) / (f1 - f0)).toFixed(2)} ms CPU per frame (${f1 - f0} frames, pid ${pid})`);
    await ctx.close();
  }
}
for (const [d, xs] of Object.entries(out)) console.log(`${d}: median ${[...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)].toFixed(2)} ms CPU per frame`);
for (const s of servers) s.server.close();
await close();
