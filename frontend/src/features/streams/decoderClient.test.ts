// The page's side of the decoder worker with a fake Worker: one transfer per
// canvas, the next-turn detach that keeps a remounted tile, sizes, and what
// the worker's messages do to videoStore.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createDecoderClient, type DecoderClientEnv, type WorkerLike } from './decoderClient';
import { videoStore } from './videoStore';

class FakeWorker implements WorkerLike {
  posted: any[] = [];
  onmessage: ((e: MessageEvent) => void) | null = null;
  onerror: ((e: ErrorEvent) => void) | null = null;
  postMessage(m: unknown): void {
    this.posted.push(m);
  }
  say(data: unknown): void {
    this.onmessage?.({ data } as MessageEvent);
  }
  kinds(): string[] {
    return this.posted.map((m) => m.t);
  }
}

function canvas(fail = false) {
  let n = 0;
  return {
    transfers: () => n,
    transferControlToOffscreen: () => {
      if (fail) throw new Error('InvalidStateError');
      n++;
      return { offscreen: true };
    },
  } as unknown as HTMLCanvasElement & { transfers: () => number };
}

function rig(over: Partial<DecoderClientEnv> = {}, backend: any = { VideoIPC: async () => ({ url: 'ws://127.0.0.1:5/v/abc' }) }) {
  const worker = new FakeWorker();
  const deferred: (() => void)[] = [];
  const observers = new Map<Element, (w: number, h: number) => void>();
  const client = createDecoderClient({
    backend: () => backend,
    makeWorker: () => worker,
    capability: () => '',
    defer: (cb) => deferred.push(cb),
    cancelDefer: (h) => (deferred[(h as number) - 1] = () => undefined),
    observe: (el, cb) => {
      observers.set(el, cb);
      return () => observers.delete(el);
    },
    measure: () => [960, 540],
    ...over,
  });
  const turn = () => deferred.splice(0).forEach((f) => f());
  return { client, worker, turn, observers };
}

const el = () => ({}) as Element;
const flush = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => videoStore.setState({ status: {}, link: 'idle', problem: '' }));

describe('decoderClient', () => {
  it('starts the worker on the first attach, gives it the URL and the canvas once', async () => {
    const r = rig();
    const c = canvas();
    r.client.attach(7, c, el());
    await flush();
    expect(r.worker.posted).toEqual([{ t: 'attach', id: 7, canvas: { offscreen: true }, w: 960, h: 540 }, { t: 'connect', url: 'ws://127.0.0.1:5/v/abc' }]);
    expect(c.transfers()).toBe(1);
    // A transferred canvas is never attached again.
    r.client.attach(8, c, el());
    expect(c.transfers()).toBe(1);
    expect(r.client.attachedIds()).toEqual([7]);
  });

  it('mount, unmount and mount in one turn keeps the canvas and status (StrictMode)', () => {
    const r = rig();
    const c = canvas();
    const a = el();
    const b = el();
    const release = r.client.attach(7, c, a);
    r.worker.say({ t: 'status', id: 7, status: 'live' });
    release();
    const release2 = r.client.attach(7, c, b);
    r.turn();
    expect(r.worker.kinds().filter((k) => k === 'attach' || k === 'detach')).toEqual(['attach']);
    expect(videoStore.getState().status).toEqual({ 7: 'live' });
    expect(r.observers.has(b)).toBe(true);
    release2();
    r.turn();
    expect(r.worker.posted.at(-1)).toEqual({ t: 'detach', id: 7 });
    expect(videoStore.getState().status).toEqual({});
  });

  it('a new canvas for an id with a pending detach detaches the old one at once', () => {
    const r = rig();
    const release = r.client.attach(7, canvas(), el());
    release();
    r.client.attach(7, canvas(), el());
    expect(r.worker.kinds().filter((k) => k !== 'connect')).toEqual(['attach', 'detach', 'attach']);
    r.turn();
    expect(r.client.attachedIds()).toEqual([7]);
  });

  it('sends a size only when it changed, and only for attached tiles', () => {
    const r = rig();
    const e = el();
    r.client.attach(7, canvas(), e);
    const cb = r.observers.get(e)!;
    cb(960, 540);
    cb(1920, 1080);
    cb(1920, 1080);
    expect(r.worker.posted.filter((m) => m.t === 'resize')).toEqual([{ t: 'resize', id: 7, w: 1920, h: 1080 }]);
  });

  it('stores statuses of attached ids, the link and "unsupported"; hands statistics to the listener', () => {
    const r = rig();
    r.client.attach(7, canvas(), el());
    const seen: unknown[] = [];
    r.client.onStats(7, (s) => seen.push(s));
    r.worker.say({ t: 'status', id: 9, status: 'live' });
    r.worker.say({ t: 'status', id: 7, status: 'waiting' });
    r.worker.say({ t: 'link', state: 'open' });
    r.worker.say({ t: 'stats', list: [{ id: 7, fps: 30, w: 1280, h: 720 }, { id: 3, fps: 1, w: 1, h: 1 }] });
    r.worker.say({ t: 'unsupported' });
    expect(videoStore.getState()).toEqual({ status: { 7: 'waiting' }, link: 'open', problem: 'decoder' });
    expect(seen).toEqual([{ id: 7, fps: 30, w: 1280, h: 720 }]);
  });

  it.each([
    ['an answer without a URL', { VideoIPC: async () => ({}) }, false],
    ['a failed VideoIPC', { VideoIPC: async () => Promise.reject(new Error('screen_unsupported')) }, true],
  ])('%s sets the link to "failed"', async (_n, backend, logged) => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const r = rig({}, backend);
    r.client.attach(7, canvas(), el());
    await flush();
    expect(videoStore.getState().link).toBe('failed');
    expect(err.mock.calls.map((c) => c[0])).toEqual(logged ? ['voxharbor: video IPC unavailable'] : []);
    err.mockRestore();
  });

  it('with the mock port the worker gets the port instead of a URL', async () => {
    const port = { port: 1 };
    const r = rig({}, { VideoIPC: async () => ({ url: 'ws://x' }), mockVideoPort: () => port });
    r.client.attach(7, canvas(), el());
    await flush();
    expect(r.worker.posted.at(-1)).toEqual({ t: 'port', port });
    expect(r.worker.kinds()).not.toContain('connect');
  });

  it.each([
    ['no workers', { capability: () => 'worker' as const }, canvas(), 'worker', undefined],
    ['no canvas transfer', { capability: () => 'canvas' as const }, canvas(), 'canvas', undefined],
    ['a worker that fails to start', { makeWorker: () => { throw new Error('no'); } }, canvas(), 'worker', 'voxharbor: decoder worker failed to start'],
    ['a failed transfer', {}, canvas(true), 'canvas', 'voxharbor: canvas transfer failed'],
  ])('%s sets the problem', (_n, over, c, problem, log) => {
    const err = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const r = rig(over as Partial<DecoderClientEnv>);
    r.client.attach(7, c, el());
    expect(videoStore.getState().problem).toBe(problem);
    expect(err.mock.calls.map((x) => x[0])).toEqual(log ? [log] : []);
    err.mockRestore();
  });
});
