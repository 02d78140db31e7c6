// The page's side of the decoder worker: starts it on the first attach,
// hands it the video socket's URL (or the mock's port), transfers each
// tile's canvas once, follows the tiles' sizes in device pixels and stores
// what the worker reports in `videoStore`.
//
//   const release = decoderClient.attach(shareId, canvas, tileElement);
//   ...
//   release(); // the detach follows on the next turn, so a remount keeps the canvas
import type { AppBackend } from '../../backend/AppBackend';
import { videoStore } from './videoStore';

export interface WorkerLike {
  postMessage(m: unknown, transfer?: Transferable[]): void;
  onmessage: ((e: MessageEvent) => void) | null;
  onerror: ((e: ErrorEvent) => void) | null;
}

export interface StatsEntry {
  id: number;
  fps: number;
  w: number;
  h: number;
}

export interface DecoderClientEnv {
  backend: () => Pick<AppBackend, 'VideoIPC' | 'mockVideoPort'>;
  makeWorker: () => WorkerLike;
  /** Whether the web view has workers and canvas transfer. */
  capability: () => '' | 'worker' | 'canvas';
  defer: (cb: () => void) => unknown;
  cancelDefer: (h: unknown) => void;
  observe: (el: Element, cb: (w: number, h: number) => void) => () => void;
  measure: (el: Element) => [number, number];
}

interface Attachment {
  canvas: HTMLCanvasElement;
  el: Element;
  w: number;
  h: number;
  unobserve?: () => void;
}

const NOOP = () => undefined;

export function createDecoderClient(env: DecoderClientEnv) {
  let worker: WorkerLike | undefined;
  let started = false;
  const attached = new Map<number, Attachment>();
  const pendingDetach = new Map<number, unknown>();
  const transferred = new WeakSet<HTMLCanvasElement>();
  const listeners = new Map<number, (s: StatsEntry) => void>();

  const setProblem = (problem: string) => videoStore.setState({ problem });
  const setLink = (link: string) => videoStore.getState().link !== link && videoStore.setState({ link });

  function onMessage(e: MessageEvent): void {
    const m = e.data as { t?: string; id?: number; status?: string; state?: string; list?: StatsEntry[] } | null;
    if (!m || typeof m !== 'object') return;
    if (m.t === 'status' && typeof m.id === 'number' && attached.has(m.id) && typeof m.status === 'string') {
      const cur = videoStore.getState().status;
      if (cur[m.id] !== m.status) videoStore.setState({ status: { ...cur, [m.id]: m.status } });
    } else if (m.t === 'stats' && Array.isArray(m.list)) {
      for (const s of m.list) listeners.get(s.id)?.(s);
    } else if (m.t === 'link' && typeof m.state === 'string') setLink(m.state);
    else if (m.t === 'unsupported') setProblem('decoder');
  }

  async function hookUp(w: WorkerLike): Promise<void> {
    const b = env.backend();
    if (typeof b.mockVideoPort === 'function') {
      const port = (await b.mockVideoPort()) as MessagePort;
      w.postMessage({ t: 'port', port }, [port]);
      return;
    }
    try {
      const r = (await b.VideoIPC()) as { url?: string } | null;
      if (r && typeof r.url === 'string' && r.url) w.postMessage({ t: 'connect', url: r.url });
      else setLink('failed');
    } catch {
      console.error('voxharbor: video IPC unavailable');
      setLink('failed');
    }
  }

  function start(): WorkerLike | undefined {
    if (started) return worker;
    started = true;
    try {
      worker = env.makeWorker();
    } catch {
      console.error('voxharbor: decoder worker failed to start');
      setProblem('worker');
      return undefined;
    }
    worker.onmessage = onMessage;
    worker.onerror = (e) => {
      console.error('voxharbor: decoder worker error', e?.message ?? '');
      setProblem('worker');
    };
    void hookUp(worker);
    return worker;
  }

  function observe(id: number, a: Attachment): void {
    a.unobserve?.();
    a.unobserve = env.observe(a.el, (w, h) => {
      if (attached.get(id) !== a || (w === a.w && h === a.h)) return;
      a.w = w;
      a.h = h;
      worker?.postMessage({ t: 'resize', id, w, h });
    });
  }

  function detachNow(id: number): void {
    const a = attached.get(id);
    if (!a) return;
    a.unobserve?.();
    attached.delete(id);
    worker?.postMessage({ t: 'detach', id });
    const cur = videoStore.getState().status;
    if (id in cur) {
      const next = { ...cur };
      delete next[id];
      videoStore.setState({ status: next });
    }
  }

  function releaseFor(id: number, a: Attachment): () => void {
    return () => {
      if (attached.get(id) !== a) return;
      a.unobserve?.();
      a.unobserve = undefined;
      const old = pendingDetach.get(id);
      if (old !== undefined) env.cancelDefer(old);
      pendingDetach.set(
        id,
        env.defer(() => {
          pendingDetach.delete(id);
          if (attached.get(id) === a) detachNow(id);
        }),
      );
    };
  }

  function attach(id: number, canvas: HTMLCanvasElement, el: Element): () => void {
    const pending = pendingDetach.get(id);
    if (pending !== undefined) {
      env.cancelDefer(pending);
      pendingDetach.delete(id);
      const a = attached.get(id);
      if (a && a.canvas === canvas) {
        a.el = el;
        observe(id, a);
        return releaseFor(id, a);
      }
      if (a) detachNow(id);
    }
    if (transferred.has(canvas)) return NOOP;
    const problem = env.capability();
    if (problem) {
      setProblem(problem);
      return NOOP;
    }
    const w = start();
    if (!w) return NOOP;
    if (attached.has(id)) detachNow(id);
    let off: OffscreenCanvas;
    try {
      off = canvas.transferControlToOffscreen();
    } catch {
      console.error('voxharbor: canvas transfer failed');
      setProblem('canvas');
      return NOOP;
    }
    transferred.add(canvas);
    const [sw, sh] = env.measure(el);
    const a: Attachment = { canvas, el, w: sw, h: sh };
    attached.set(id, a);
    w.postMessage({ t: 'attach', id, canvas: off, w: sw, h: sh }, [off]);
    observe(id, a);
    return releaseFor(id, a);
  }

  return {
    attach,
    /** The statistics listener of one share id (one per id; returns its removal). */
    onStats(id: number, cb: (s: StatsEntry) => void): () => void {
      listeners.set(id, cb);
      return () => listeners.get(id) === cb && listeners.delete(id);
    },
    /** Attached share ids, for tests. */
    attachedIds: () => [...attached.keys()],
  };
}

export type DecoderClient = ReturnType<typeof createDecoderClient>;

const dpr = (): number => {
  const r = window.devicePixelRatio;
  return Number.isFinite(r) && r > 0 ? r : 1;
};
const px = (v: number) => Math.max(1, Math.round(v));

/** The element's size in device pixels when it cannot be observed (WebKitGTK has no device-pixel box). */
export function cssSizeInDevicePixels(el: Element): [number, number] {
  const r = el.getBoundingClientRect();
  return [px(r.width * dpr()), px(r.height * dpr())];
}

function observeSize(el: Element, cb: (w: number, h: number) => void): () => void {
  if (typeof ResizeObserver !== 'function') return NOOP;
  const ro = new ResizeObserver((entries) => {
    for (const e of entries) {
      const d = e.devicePixelContentBoxSize?.[0];
      if (d) cb(px(d.inlineSize), px(d.blockSize));
      else cb(px(e.contentRect.width * dpr()), px(e.contentRect.height * dpr()));
    }
  });
  try {
    ro.observe(el, { box: 'device-pixel-content-box' });
  } catch {
    ro.observe(el);
  }
  return () => ro.disconnect();
}

let client: DecoderClient | undefined;

/** The page's one decoder client. */
export function decoderClient(backend: () => Pick<AppBackend, 'VideoIPC' | 'mockVideoPort'>): DecoderClient {
  client ??= createDecoderClient({
    backend,
    makeWorker: () => new Worker(new URL('./worker/videoWorker.ts', import.meta.url), { type: 'module', name: 'voxharbor-video' }) as unknown as WorkerLike,
    capability: () =>
      typeof Worker !== 'function' ? 'worker' : typeof HTMLCanvasElement === 'undefined' || !('transferControlToOffscreen' in HTMLCanvasElement.prototype) ? 'canvas' : '',
    defer: (cb) => setTimeout(cb, 0),
    cancelDefer: (h) => clearTimeout(h as number),
    observe: observeSize,
    measure: cssSizeInDevicePixels,
  });
  return client;
}
