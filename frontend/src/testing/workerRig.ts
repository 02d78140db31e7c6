// A rig for the decoder worker's state machine: a fake clock with timers and
// animation frames, fake sockets, a fake WebCodecs decoder and canvases, and
// real x264 access units recorded with gst-launch-1.0 once per test file.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { DecoderWorker, type CanvasLike, type DecoderLike, type FrameLike, type KeyRequestCause, type SocketLike, type ToPage } from '../features/streams/worker/decoderWorker';
import { frameMessage, jsonMessage, KIND_CONFIG, KIND_END } from '../features/streams/worker/wire';

/** x264's time stamps start at 1000 hours; in microseconds that needs more than 32 bits. */
export const PTS0 = 1000 * 3600 * 1_000_000;
export const FRAME_US = 33_333;

export interface RecordedAU {
  key: boolean;
  data: Uint8Array;
}

/** True when the access unit holds an IDR slice (NAL type 5). */
function isKey(au: Uint8Array): boolean {
  for (let i = 0; i + 3 < au.length; i++) {
    if (au[i] === 0 && au[i + 1] === 0 && au[i + 2] === 1 && (au[i + 3] & 0x1f) === 5) return true;
  }
  return false;
}

/** The codec text of the first SPS (NAL type 7) of an access unit: "avc1." and three bytes in hex. */
export function spsCodec(au: Uint8Array): string {
  for (let i = 0; i + 6 < au.length; i++) {
    if (au[i] === 0 && au[i + 1] === 0 && au[i + 2] === 1 && (au[i + 3] & 0x1f) === 7) {
      const hex = (n: number) => n.toString(16).toUpperCase().padStart(2, '0');
      return 'avc1.' + hex(au[i + 4]) + hex(au[i + 5]) + hex(au[i + 6]);
    }
  }
  return '';
}

/** Records `frames` access units of videotestsrc (one per file, the key frame first). */
export function recordAUs(opts: { frames?: number; width?: number; height?: number; pattern?: string } = {}): RecordedAU[] {
  const dir = mkdtempSync(join(tmpdir(), 'vh-au-'));
  const w = opts.width ?? 1280;
  const h = opts.height ?? 720;
  try {
    const args = [
      '-q', 'videotestsrc', `num-buffers=${opts.frames ?? 90}`, ...(opts.pattern ? [`pattern=${opts.pattern}`] : []),
      '!', `video/x-raw,width=${w},height=${h},framerate=30/1`,
      '!', 'x264enc', 'tune=zerolatency', 'speed-preset=ultrafast', 'key-int-max=30',
      '!', 'video/x-h264,profile=constrained-baseline,stream-format=byte-stream,alignment=au',
      '!', 'multifilesink', `location=${join(dir, 'au%05d.h264')}`,
    ];
    try {
      execFileSync('gst-launch-1.0', args, { stdio: ['ignore', 'ignore', 'pipe'], timeout: 60_000 });
    } catch (e) {
      if ((e as NodeJS.ErrnoException).code === 'ENOENT') throw new Error('gst-launch-1.0 is missing: run scripts/install-deps (gstreamer1.0-tools)');
      throw e;
    }
    return readdirSync(dir)
      .sort()
      .map((f) => {
        const data = new Uint8Array(readFileSync(join(dir, f)));
        return { key: isKey(data), data };
      });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

export class FakeClock {
  t = 10_000;
  private seq = 0;
  private timers = new Map<number, { at: number; cb: () => void; every?: number }>();
  frames: (() => void)[] = [];
  setTimeout = (cb: () => void, ms: number) => this.add(cb, ms);
  setInterval = (cb: () => void, ms: number) => this.add(cb, ms, ms);
  clearTimeout = (h: unknown) => void this.timers.delete(h as number);
  clearInterval = (h: unknown) => void this.timers.delete(h as number);
  frame = (cb: () => void) => void this.frames.push(cb);
  now = () => this.t;
  private add(cb: () => void, ms: number, every?: number): number {
    this.timers.set(++this.seq, { at: this.t + ms, cb, every });
    return this.seq;
  }
  /** Moves time on, firing timers in time order. */
  advance(ms: number): void {
    const end = this.t + ms;
    for (;;) {
      let next: [number, { at: number; cb: () => void; every?: number }] | undefined;
      for (const e of this.timers) if (e[1].at <= end && (!next || e[1].at < next[1].at)) next = e;
      if (!next) break;
      const [h, tm] = next;
      this.t = tm.at;
      if (tm.every) tm.at += tm.every;
      else this.timers.delete(h);
      tm.cb();
    }
    this.t = end;
  }
  /** Runs the queued animation frames. */
  paint(): void {
    for (const f of this.frames.splice(0)) f();
  }
  pendingTimeouts(): number[] {
    return [...this.timers.values()].filter((x) => !x.every).map((x) => x.at - this.t);
  }
}

export class FakeSocket implements SocketLike {
  binaryType = 'blob';
  readyState = 0;
  onopen: ((e: unknown) => void) | null = null;
  onclose: ((e: unknown) => void) | null = null;
  onerror: ((e: unknown) => void) | null = null;
  onmessage: ((e: { data: unknown }) => void) | null = null;
  sent: string[] = [];
  closed = false;
  constructor(readonly url: string) {}
  send(text: string): void {
    this.sent.push(text);
  }
  close(): void {
    this.closed = true;
  }
  open(): void {
    this.readyState = 1;
    this.onopen?.({});
  }
  drop(): void {
    this.readyState = 3;
    this.onclose?.({});
  }
  deliver(b: Uint8Array): void {
    this.onmessage?.({ data: b.buffer.slice(b.byteOffset, b.byteOffset + b.byteLength) });
  }
}

export class FakeFrame implements FrameLike {
  closed = false;
  constructor(readonly displayWidth: number, readonly displayHeight: number, readonly timestamp: number) {}
  close(): void {
    this.closed = true;
  }
}

/** A decoder that keeps the chunks it got; `emit` produces a picture, `fail` an error. */
export class FakeDecoder implements DecoderLike {
  static all: FakeDecoder[] = [];
  /** A codec text that makes configure throw, as an invalid configuration does. */
  static invalidCodec = 'avc1.INVALID';
  state = 'unconfigured';
  queue = 0;
  chunks: { type: string; timestamp: number; size: number }[] = [];
  configs: any[] = [];
  resets = 0;
  frameSize: [number, number] = [1280, 720];
  constructor(private init: { output: (f: FrameLike) => void; error: (e: { name?: string }) => void }) {
    FakeDecoder.all.push(this);
  }
  get decodeQueueSize(): number {
    return this.queue;
  }
  configure(cfg: any): void {
    if (this.state === 'closed') throw new Error('InvalidStateError');
    if (cfg.codec === FakeDecoder.invalidCodec) throw new TypeError('invalid codec');
    this.configs.push(cfg);
    this.state = 'configured';
  }
  decode(chunk: any): void {
    if (this.state !== 'configured') throw new Error('InvalidStateError');
    this.chunks.push({ type: chunk.type, timestamp: chunk.timestamp, size: chunk.data.length });
  }
  reset(): void {
    this.resets++;
    this.queue = 0;
    this.state = 'unconfigured';
  }
  close(): void {
    this.state = 'closed';
  }
  emit(w = this.frameSize[0], h = this.frameSize[1]): FakeFrame {
    const f = new FakeFrame(w, h, this.chunks.at(-1)?.timestamp ?? 0);
    this.init.output(f);
    return f;
  }
  fail(name = 'EncodingError'): void {
    this.state = 'closed';
    this.init.error({ name });
  }
}

export class FakeChunk {
  constructor(init: { type: string; timestamp: number; data: Uint8Array }) {
    Object.assign(this, init);
  }
}

export class FakeCanvas implements CanvasLike {
  width = 300;
  height = 150;
  sizes: [number, number][] = [];
  draws: { img: unknown; w: number; h: number }[] = [];
  rects: string[] = [];
  getContext(): any {
    const self = this;
    return {
      fillStyle: '',
      globalAlpha: 1,
      font: '',
      textAlign: '',
      textBaseline: '',
      drawImage(img: unknown, _x: number, _y: number, w: number, h: number) {
        self.draws.push({ img, w, h });
      },
      fillRect() {
        self.rects.push(String(this.fillStyle));
      },
      fillText() {},
    };
  }
}

export function makeRig(opts: { webCodecs?: boolean } = {}) {
  const clock = new FakeClock();
  const sockets: FakeSocket[] = [];
  const posted: ToPage[] = [];
  const causes: KeyRequestCause[] = []; // what asked for each key request sent
  FakeDecoder.all = [];
  const webCodecs = opts.webCodecs ?? true;
  const w = new DecoderWorker({
    post: (m) => posted.push(m),
    now: clock.now,
    openSocket: (url) => {
      const s = new FakeSocket(url);
      sockets.push(s);
      return s;
    },
    VideoDecoder: webCodecs ? FakeDecoder : undefined,
    EncodedVideoChunk: webCodecs ? FakeChunk : undefined,
    textDecoder: new TextDecoder(),
    frame: clock.frame,
    setTimeout: clock.setTimeout,
    clearTimeout: clock.clearTimeout,
    setInterval: clock.setInterval,
    clearInterval: clock.clearInterval,
    keyRequested: (cause) => void causes.push(cause),
  });
  const socket = () => sockets.at(-1)!;
  const statuses = (id: number) => posted.filter((m): m is Extract<ToPage, { t: 'status' }> => m.t === 'status' && m.id === id).map((m) => m.status);
  const links = () => posted.filter((m): m is Extract<ToPage, { t: 'link' }> => m.t === 'link').map((m) => m.state);
  const keyreqs = (s = socket()) => s.sent.filter((x) => x.includes('keyreq')).length;
  const config = (id: number, codec = 'avc1.42C01F', cw = 1280, ch = 720) => socket().deliver(jsonMessage(KIND_CONFIG, { type: 'config', id, codec, w: cw, h: ch }));
  const end = (id: number) => socket().deliver(jsonMessage(KIND_END, { type: 'end', id }));
  const frame = (id: number, au: RecordedAU, i: number) => socket().deliver(frameMessage(id, au.key, PTS0 + i * FRAME_US, Date.now() * 1000, au.data));
  const attach = (id: number, tw = 960, th = 540) => {
    const canvas = new FakeCanvas();
    w.onPageMessage({ t: 'attach', id, canvas, w: tw, h: th });
    return canvas;
  };
  const decoder = () => FakeDecoder.all.at(-1)!;
  return { w, clock, sockets, socket, posted, causes, statuses, links, keyreqs, config, end, frame, attach, decoder };
}
