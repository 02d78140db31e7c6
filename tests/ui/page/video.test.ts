// @vitest-environment node
// Real H.264 in Debian's Chromium: the decoder worker connects to a ws relay
// that speaks the hub's format with access units of videotestsrc's SMPTE
// bars recorded at setup, decodes them with WebCodecs and draws the bars.
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { recordAUs, spsCodec, type RecordedAU } from '../../../frontend/src/testing/workerRig';
import { hasDist, newPage, noProblems, usePage } from './fixture';
import { barColoursIn } from './pixels';
import { startRelay } from './videoRelay';

const SHOTS = process.env.UI_SHOTS ?? '/tmp';
let aus: RecordedAU[] = [];
/** A small stream for the timing case: pictures that decode quickly however loaded the machine. */
let smallAUs: RecordedAU[] = [];
let relay: Awaited<ReturnType<typeof startRelay>> | undefined;

const tileStatus = (page: Page) => page.locator('[data-stream-tile] [role="status"]');
/** The delays the decoder worker's state machine asked its timer for (a hook of the page tests' build). */
async function workerTimeouts(page: Page): Promise<number[] | undefined> {
  const w = page.workers().find((x) => x.url().includes('videoWorker'));
  expect(w, page.workers().map((x) => x.url()).join(', ')).toBeDefined();
  return w!.evaluate(() => (self as unknown as { __vhWorkerTimeouts?: number[] }).__vhWorkerTimeouts);
}
/** What made the decoder worker ask for each key frame, in order (a hook of the page tests' build). */
async function workerKeyRequests(page: Page): Promise<string[] | undefined> {
  const w = page.workers().find((x) => x.url().includes('videoWorker'));
  expect(w, page.workers().map((x) => x.url()).join(', ')).toBeDefined();
  return w!.evaluate(() => (self as unknown as { __vhWorkerKeyRequests?: string[] }).__vhWorkerKeyRequests);
}
const link = (page: Page) => page.evaluate(() => document.querySelector('[data-stream-tile] [role="status"]')?.textContent ?? '');

async function openWithRelay(f: ReturnType<typeof usePage>, refuse = 0, stream = { aus, w: 1280, h: 720 }) {
  relay = await startRelay({ origin: f.url, aus: stream.aus, codec: spsCodec(stream.aus[0].data), w: stream.w, h: stream.h, refuse });
  const p = await newPage(f, { width: 1280, height: 860 });
  await p.page.goto(f.url + '/?mock&quiet&connected=1&shares=1&videoIPC=' + encodeURIComponent(relay.url));
  return p;
}

describe.skipIf(!hasDist)('video through a ws relay', () => {
  const f = usePage();
  beforeAll(() => {
    aus = recordAUs({ frames: 90, pattern: 'smpte' });
    smallAUs = recordAUs({ frames: 30, width: 320, height: 180 });
  }, 60_000);
  afterEach(async () => {
    await relay?.close();
    relay = undefined;
  });

  it('goes live at 1280 x 720 with its frame rate and shows the bars', async () => {
    const { ctx, page, problems } = await openWithRelay(f);
    const tile = page.locator('[data-stream-tile]');
    await tile.waitFor();
    await tileStatus(page).waitFor({ state: 'detached', timeout: 10_000 });
    expect(relay!.log.subs[0]).toEqual([11]);
    await tile.hover();
    const size = tile.locator('.stream-bar-size');
    await page.waitForFunction(() => /^1280×720 · \d+ fps$/.test(document.querySelector('.stream-bar-size')?.textContent ?? ''), undefined, { timeout: 5000 });
    // Pictures are drawn, never more than the relay sends (30 a second). How
    // close to 30 it gets depends on the machine's load (software decoding),
    // so the rate itself is not a test condition.
    const rates: number[] = [];
    for (let k = 0; k < 3; k++) {
      await page.waitForTimeout(1000);
      rates.push(Number((await size.textContent())!.match(/· (\d+) fps/)![1]));
    }
    expect(Math.max(...rates), rates.join(',')).toBeGreaterThan(0);
    expect(Math.max(...rates)).toBeLessThanOrEqual(33);
    await page.mouse.move(5, 5);
    await page.waitForTimeout(200);
    const png = await tile.screenshot({ path: `${SHOTS}/video-live.png` });
    expect(barColoursIn(png)).toBe(7);
    expect(relay!.log.badOrigins).toBe(0);
    noProblems(problems);
    await ctx.close();
  });

  it('a corrupt delta makes the decoder restart with a key request at once', async () => {
    // The corrupt unit is decoded after the units queued before it: small
    // pictures keep that wait short.
    const { ctx, page, problems } = await openWithRelay(f, 0, { aus: smallAUs, w: 320, h: 180 });
    await page.locator('[data-stream-tile]').waitFor();
    await tileStatus(page).waitFor({ state: 'detached', timeout: 10_000 });
    await page.waitForTimeout(400);
    const before = relay!.log.keyreqs.length;
    const causesBefore = (await workerKeyRequests(page))!.length;
    const s = relay!.stream()!;
    // A slice NAL whose header names picture parameter set 1000 (at most
    // 255 exist), followed by garbage. A header that merely looks odd can
    // parse against the stream's state and be concealed without an error;
    // this one fails whatever came before it.
    //   first_mb 0 ('1'), slice_type P ('1'), pps_id 1000 (0000000001111101001)
    const junk = new Uint8Array(4000);
    for (let i = 0; i < junk.length; i++) junk[i] = ((i * 131 + 17) & 0xff) | 0x01;
    junk.set([0, 0, 0, 1, 0x41, 0xc0, 0x1f, 0x4f, 0xff], 0);
    const { frameMessage } = await import('../../../frontend/src/features/streams/worker/wire');
    const sent = Date.now() * 1000;
    for (let k = 0; k < 3; k++) s.send(frameMessage(s.id, false, 1000 * 3600 * 1e6 + k, sent, junk));
    // The decoder error asks for a key frame as it comes, past the limit
    // of one request per 300 ms (a stall's request, after 2 s without a
    // picture, would name the stall). What asked is read from the worker,
    // as the time it took depends on how busy the machine is.
    await expect
      .poll(async () => (await workerKeyRequests(page))!.slice(causesBefore), { timeout: 10_000 })
      .toContain('decoder error');
    await expect.poll(() => relay!.log.keyreqs.length, { timeout: 10_000 }).toBeGreaterThan(before);
    // The key frame that follows makes it live again.
    await tileStatus(page).waitFor({ state: 'detached', timeout: 5000 });
    noProblems(problems);
    await ctx.close();
  });

  it('three refused connections show "failed" between retries of 500, 1000 and 2000 ms, then it connects', async () => {
    const { ctx, page, problems } = await openWithRelay(f, 4);
    await page.locator('[data-stream-tile]').waitFor();
    await page.getByText("Couldn't connect to the video relay").waitFor({ timeout: 5000 });
    await tileStatus(page).waitFor({ state: 'detached', timeout: 15_000 });
    const c = relay!.log.connects;
    expect(c).toHaveLength(5);
    // The schedule is what the worker asked its timer for; the gaps the relay
    // saw are at least that long (a loaded machine only lengthens them).
    expect(await workerTimeouts(page)).toEqual([500, 1000, 2000, 4000]);
    const gaps = c.slice(1).map((t, i) => t - c[i]);
    [500, 1000, 2000, 4000].forEach((want, i) => {
      expect(gaps[i], `retry ${i + 1}`).toBeGreaterThanOrEqual(want - 20);
    });
    expect(await link(page)).toBe('');
    noProblems(problems);
    await ctx.close();
  });

  it('a burst of 60 units gets at most one key request per 300 ms', async () => {
    const { ctx, page, problems } = await openWithRelay(f);
    await page.locator('[data-stream-tile]').waitFor();
    await tileStatus(page).waitFor({ state: 'detached', timeout: 10_000 });
    const from = relay!.log.keyreqs.length;
    relay!.burst(60);
    await page.waitForTimeout(1500);
    const reqs = relay!.log.keyreqs.slice(from);
    const gaps = reqs.slice(1).map((t, i) => t - reqs[i]);
    for (const g of gaps) expect(g).toBeGreaterThanOrEqual(280);
    await tileStatus(page).waitFor({ state: 'detached', timeout: 5000 });
    noProblems(problems);
    await ctx.close();
  });
});
