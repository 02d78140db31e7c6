// The decoder worker's state machine: one tile per attached share, the link
// to the core's local video socket, decoding with WebCodecs and drawing the
// newest picture of each tile onto its transferred canvas.
//
// Everything the web view provides comes in through `WorkerDeps`, so the
// tests drive it with a fake socket, decoder, clock and animation frame:
//
//   const w = new DecoderWorker(deps);
//   w.onPageMessage({ t: 'connect', url });
//   w.onPageMessage({ t: 'attach', id: 7, canvas, w: 960, h: 540 });
import type { Draw2D } from './draw2d';
import { drawTestCard, fitSize, type TestCard } from './testCard';
import { keyRequestText, parseSocketMessage, subscriptionText, type ConfigMsg, type FrameMsg, type TextDecoderLike } from './wire';

/** A tile whose decoder holds more than this many units drops deltas until a key frame. */
export const MAX_QUEUE = 2;
/** Key requests of one tile are at most this often, except right after a restart. */
export const KEYREQ_MS = 300;
/** A live tile that drew nothing for longer than this is "stalled". */
export const STALL_MS = 2000;
/** The statistics timer's period; statistics go to the page every second tick. */
export const TICK_MS = 500;
/** The fifth decoder error without a good picture in between gives up ("codec"). */
export const MAX_ERRORS = 5;
/** Consecutive socket failures from which the link counts as "failed". */
export const FAILED_AFTER = 3;

/** Retry delay after the n-th failure in a row: 500, 1000, 2000, 4000, then 5000 ms. */
export const retryDelay = (failures: number): number => Math.min(5000, 250 * 2 ** Math.min(failures, 5));

export type TileStatus = 'connecting' | 'waiting' | 'live' | 'stalled' | 'codec' | 'ended';
export type LinkState = 'idle' | 'connecting' | 'open' | 'failed';

export type ToPage =
  | { t: 'status'; id: number; status: TileStatus }
  | { t: 'link'; state: LinkState }
  | { t: 'stats'; list: { id: number; fps: number; w: number; h: number }[] }
  /** Only after { t: 'timing' }: per drawn picture since the last statistics, ms from decode() to the end of drawImage, and the same without the wait for the frame. */
  | { t: 'timing'; list: { id: number; total: number[]; work: number[] }[] }
  | { t: 'unsupported' };

export type FromPage =
  | { t: 'connect'; url: string }
  | { t: 'attach'; id: number; canvas: CanvasLike; w: number; h: number }
  | { t: 'resize'; id: number; w: number; h: number }
  | { t: 'detach'; id: number }
  | { t: 'port'; port: PortLike }
  | { t: 'timing' };

export interface CanvasLike {
  width: number;
  height: number;
  getContext(kind: '2d', opts?: object): Draw2D | null;
}
export interface FrameLike {
  displayWidth: number;
  displayHeight: number;
  close(): void;
}
export interface DecoderLike {
  readonly state: string;
  readonly decodeQueueSize: number;
  configure(cfg: object): void;
  decode(chunk: unknown): void;
  reset(): void;
  close(): void;
}
export type DecoderCtor = new (init: { output: (f: FrameLike) => void; error: (e: { name?: string; message?: string }) => void }) => DecoderLike;
export type ChunkCtor = new (init: { type: 'key' | 'delta'; timestamp: number; data: Uint8Array }) => unknown;
export interface SocketLike {
  binaryType: string;
  readyState: number;
  onopen: ((e: unknown) => void) | null;
  onclose: ((e: unknown) => void) | null;
  onerror: ((e: unknown) => void) | null;
  onmessage: ((e: { data: unknown }) => void) | null;
  send(text: string): void;
  close(): void;
}
export interface PortLike {
  onmessage: ((e: { data: unknown }) => void) | null;
  postMessage(m: unknown): void;
  start?(): void;
}

export interface WorkerDeps {
  post(m: ToPage): void;
  /** Monotonic milliseconds. */
  now(): number;
  /** Opens a WebSocket; absent when the web view has none. */
  openSocket?: (url: string) => SocketLike;
  VideoDecoder?: DecoderCtor;
  EncodedVideoChunk?: ChunkCtor;
  textDecoder?: TextDecoderLike;
  /** The next animation frame, or a 0 ms timer where there is none. */
  frame(cb: () => void): void;
  setTimeout(cb: () => void, ms: number): unknown;
  clearTimeout(h: unknown): void;
  setInterval(cb: () => void, ms: number): unknown;
  clearInterval(h: unknown): void;
  /** Told of every key request sent, with what asked for it (the page tests read it). */
  keyRequested?(cause: KeyRequestCause): void;
}

/** What made the worker ask for a key frame. */
export type KeyRequestCause = 'missing key' | 'queue full' | 'decoder error' | 'stall';

const OPEN = 1;

interface Tile {
  id: number;
  canvas: CanvasLike;
  ctx?: Draw2D | null;
  tw: number;
  th: number;
  cfg?: { codec: string; w: number; h: number };
  dec?: DecoderLike;
  needKey: boolean;
  undecodable: boolean;
  errors: number;
  pending?: FrameLike;
  status: TileStatus;
  /** Time of the last key request; none yet at start. */
  lastKeyReq?: number;
  lastShown: number;
  card?: TestCard;
  shown: number;
  fw: number;
  fh: number;
  /** With timing on: decode() times of the units in the decoder, the pending picture's decode and output times, and the samples. */
  decodeAt: number[];
  pendingAt?: [number, number];
  total: number[];
  work: number[];
}

export class DecoderWorker {
  private tiles = new Map<number, Tile>();
  private url = '';
  private socket?: SocketLike;
  private port?: PortLike;
  private sender?: (text: string) => void;
  private link: LinkState = 'idle';
  private failures = 0;
  private retry?: unknown;
  private lastSub?: string;
  private stats?: unknown;
  private ticks = 0;
  private drawQueued = false;
  private timing = false;

  constructor(private d: WorkerDeps) {}

  get linkState(): LinkState {
    return this.link;
  }

  onPageMessage(m: FromPage): void {
    if (!m || typeof m !== 'object') return;
    switch (m.t) {
      case 'connect':
        return this.setUrl(m.url);
      case 'attach':
        return this.attach(m.id, m.canvas, m.w, m.h);
      case 'resize':
        return this.resize(m.id, m.w, m.h);
      case 'detach':
        return this.detach(m.id);
      case 'port':
        return this.usePort(m.port);
      case 'timing':
        this.timing = true;
        return;
    }
  }

  // ----- tiles -----

  private attach(id: number, canvas: CanvasLike, w: number, h: number): void {
    if (this.tiles.has(id)) this.detach(id);
    // WebKitGTK shows nothing on a transferred canvas that is drawn at its
    // original size; a size change made by the worker makes it show. So the
    // canvas starts at 1 x 1 and the first picture or test card sizes it.
    try {
      canvas.width = 1;
      canvas.height = 1;
    } catch {
      /* a canvas that refuses is drawn at its own size */
    }
    const tile: Tile = { id, canvas, tw: w, th: h, needKey: true, undecodable: false, errors: 0, status: 'connecting', lastShown: 0, shown: 0, fw: 0, fh: 0, decodeAt: [], total: [], work: [] };
    this.tiles.set(id, tile);
    this.d.post({ t: 'status', id, status: 'connecting' });
    if (!this.d.VideoDecoder || !this.d.EncodedVideoChunk) this.d.post({ t: 'unsupported' });
    if (!this.sender) this.connect();
    this.sendSub(false);
    if (this.stats === undefined) {
      this.ticks = 0;
      this.stats = this.d.setInterval(() => this.tick(), TICK_MS);
    }
  }

  private detach(id: number): void {
    const tile = this.tiles.get(id);
    if (!tile) return;
    this.tiles.delete(id);
    this.closeDecoder(tile);
    this.sendSub(false);
  }

  private resize(id: number, w: number, h: number): void {
    const tile = this.tiles.get(id);
    if (!tile) return;
    tile.tw = w;
    tile.th = h;
    if (tile.card) this.drawCard(tile);
  }

  private setStatus(tile: Tile, status: TileStatus): void {
    if (tile.status === status) return;
    tile.status = status;
    this.d.post({ t: 'status', id: tile.id, status });
  }

  // ----- link -----

  private setLink(state: LinkState): void {
    if (this.link === state) return;
    this.link = state;
    this.d.post({ t: 'link', state });
  }

  private setUrl(url: string): void {
    if (!url || typeof url !== 'string' || url === this.url) return;
    this.url = url;
    if (this.socket) {
      const s = this.socket;
      this.socket = undefined;
      this.sender = undefined;
      this.lastSub = undefined;
      s.onopen = s.onclose = s.onerror = s.onmessage = null;
      try {
        s.close();
      } catch {
        /* already closing */
      }
    }
    if (this.retry !== undefined) this.d.clearTimeout(this.retry);
    this.retry = undefined;
    this.failures = 0;
    if (this.tiles.size) this.connect();
  }

  private connect(): void {
    if (!this.url || this.socket || this.port) return;
    this.setLink('connecting');
    let ws: SocketLike;
    try {
      if (!this.d.openSocket) throw new Error('no WebSocket');
      ws = this.d.openSocket(this.url);
      ws.binaryType = 'arraybuffer';
    } catch {
      this.failed();
      return;
    }
    this.socket = ws;
    ws.onopen = () => {
      if (ws !== this.socket) return;
      this.failures = 0;
      this.sender = (text) => {
        if (ws.readyState === OPEN) ws.send(text);
      };
      this.setLink('open');
      this.sendSub(true);
    };
    ws.onmessage = (e) => {
      if (ws === this.socket) this.onBinary(e.data);
    };
    ws.onclose = () => {
      if (ws !== this.socket) return;
      this.socket = undefined;
      this.sender = undefined;
      this.lastSub = undefined;
      for (const t of this.tiles.values()) t.needKey = true;
      this.failed();
    };
    ws.onerror = () => undefined;
  }

  private failed(): void {
    this.failures++;
    this.setLink(this.failures >= FAILED_AFTER ? 'failed' : 'connecting');
    if (this.retry !== undefined) this.d.clearTimeout(this.retry);
    this.retry = this.d.setTimeout(() => {
      this.retry = undefined;
      this.connect();
    }, retryDelay(this.failures));
  }

  private usePort(port: PortLike): void {
    if (!port || typeof port.postMessage !== 'function') return;
    this.port = port;
    port.onmessage = (e) => {
      const data = e.data as { mock?: string; id?: number; w?: number; h?: number; label?: string } | undefined;
      if (data && typeof data === 'object' && data.mock === 'static') this.card(data);
      else this.onBinary(data);
    };
    port.start?.();
    this.sender = (text) => port.postMessage(text);
    this.setLink('open');
    this.sendSub(true);
  }

  private sendSub(force: boolean): void {
    const text = subscriptionText(this.tiles.keys());
    if (!this.sender || (!force && text === this.lastSub)) return;
    this.lastSub = text;
    this.sender(text);
  }

  private keyRequest(tile: Tile, cause: KeyRequestCause): void {
    const now = this.d.now();
    // A decoder error asks at once; the other causes at most once per KEYREQ_MS.
    const forced = cause === 'decoder error';
    if (!forced && tile.lastKeyReq !== undefined && now - tile.lastKeyReq < KEYREQ_MS) return;
    tile.lastKeyReq = now;
    if (!this.sender) return;
    this.sender(keyRequestText(tile.id));
    this.d.keyRequested?.(cause);
  }

  // ----- socket messages -----

  private onBinary(data: unknown): void {
    let b: Uint8Array;
    if (data instanceof ArrayBuffer) b = new Uint8Array(data);
    else if (data instanceof Uint8Array) b = data;
    else return;
    const m = parseSocketMessage(b, this.d.textDecoder);
    if (!m) return;
    const tile = this.tiles.get(m.id);
    if (!tile) return;
    if (m.kind === 'config') this.onConfig(tile, m);
    else if (m.kind === 'frame') this.onFrame(tile, m);
    else {
      this.closeDecoder(tile);
      tile.cfg = undefined;
      this.setStatus(tile, 'ended');
    }
  }

  private onConfig(tile: Tile, m: ConfigMsg): void {
    const c = tile.cfg;
    if (c && c.codec === m.codec && c.w === m.w && c.h === m.h && tile.dec?.state === 'configured') {
      tile.needKey = true;
      return;
    }
    tile.cfg = { codec: m.codec, w: m.w, h: m.h };
    tile.undecodable = false;
    tile.errors = 0;
    tile.card = undefined;
    this.configure(tile);
  }

  /** Configures the tile's decoder (made when needed); false when it threw. */
  private configure(tile: Tile): boolean {
    const Dec = this.d.VideoDecoder;
    if (!Dec || !tile.cfg) return false;
    if (!tile.dec || tile.dec.state === 'closed') {
      const dec: DecoderLike = new Dec({
        output: (f) => this.onPicture(tile, dec, f),
        error: (e) => this.onDecoderError(tile, dec, e),
      });
      tile.dec = dec;
    }
    try {
      tile.dec.configure({
        codec: tile.cfg.codec,
        codedWidth: tile.cfg.w,
        codedHeight: tile.cfg.h,
        optimizeForLatency: true,
        hardwareAcceleration: 'no-preference',
      });
    } catch {
      this.closeDecoder(tile);
      tile.undecodable = true;
      this.setStatus(tile, 'codec');
      return false;
    }
    tile.needKey = true;
    tile.decodeAt.length = 0;
    if (tile.status !== 'live') this.setStatus(tile, 'waiting');
    return true;
  }

  private onFrame(tile: Tile, m: FrameMsg): void {
    const dec = tile.dec;
    if (!dec || dec.state !== 'configured' || tile.undecodable) return;
    if (tile.needKey && !m.key) {
      this.keyRequest(tile, 'missing key');
      return;
    }
    if (dec.decodeQueueSize > MAX_QUEUE) {
      if (!m.key) {
        tile.needKey = true;
        this.keyRequest(tile, 'queue full');
        return;
      }
      try {
        dec.reset();
      } catch {
        /* a reset that fails is followed by the configure below */
      }
      tile.pending?.close();
      tile.pending = undefined;
      if (!this.configure(tile) || tile.dec !== dec || dec.state !== 'configured') return;
    }
    tile.needKey = false;
    try {
      if (this.timing) tile.decodeAt.push(this.d.now());
      dec.decode(new this.d.EncodedVideoChunk!({ type: m.key ? 'key' : 'delta', timestamp: m.pts, data: m.data }));
    } catch {
      this.restart(tile);
    }
  }

  private restart(tile: Tile): void {
    this.closeDecoder(tile);
    this.configure(tile);
    this.keyRequest(tile, 'decoder error');
  }

  private closeDecoder(tile: Tile): void {
    const dec = tile.dec;
    tile.dec = undefined;
    if (dec && dec.state !== 'closed') {
      try {
        dec.close();
      } catch {
        /* closed meanwhile */
      }
    }
    tile.pending?.close();
    tile.pending = undefined;
    tile.decodeAt.length = 0;
  }

  private onDecoderError(tile: Tile, dec: DecoderLike, e: { name?: string }): void {
    if (this.tiles.get(tile.id) !== tile || tile.dec !== dec) return;
    tile.dec = undefined;
    tile.errors++;
    if (e?.name === 'NotSupportedError' || tile.errors >= MAX_ERRORS) {
      try {
        if (dec.state !== 'closed') dec.close();
      } catch {
        /* closed by the error */
      }
      tile.pending?.close();
      tile.pending = undefined;
      tile.undecodable = true;
      this.setStatus(tile, 'codec');
      return;
    }
    if (tile.status === 'live') this.setStatus(tile, 'waiting');
    this.restart(tile);
  }

  private onPicture(tile: Tile, dec: DecoderLike, f: FrameLike): void {
    if (this.tiles.get(tile.id) !== tile || tile.dec !== dec) {
      f.close();
      return;
    }
    tile.errors = 0;
    tile.pending?.close();
    tile.pending = f;
    if (this.timing) tile.pendingAt = [tile.decodeAt.shift() ?? NaN, this.d.now()];
    this.scheduleDraw();
  }

  // ----- drawing -----

  private scheduleDraw(): void {
    if (this.drawQueued) return;
    this.drawQueued = true;
    this.d.frame(() => {
      this.drawQueued = false;
      this.drawPending();
    });
  }

  private context(tile: Tile): Draw2D | null {
    if (tile.ctx === undefined) {
      try {
        tile.ctx = tile.canvas.getContext('2d', { alpha: false, desynchronized: true });
      } catch {
        tile.ctx = null;
      }
    }
    return tile.ctx;
  }

  private sizeCanvas(tile: Tile, w: number, h: number): void {
    if (tile.canvas.width !== w) tile.canvas.width = w;
    if (tile.canvas.height !== h) tile.canvas.height = h;
  }

  private drawPending(): void {
    const now = this.d.now();
    for (const tile of this.tiles.values()) {
      const f = tile.pending;
      if (!f) continue;
      tile.pending = undefined;
      const [w, h] = fitSize(f.displayWidth, f.displayHeight, tile.tw, tile.th);
      const drawAt = this.timing ? this.d.now() : 0;
      try {
        this.sizeCanvas(tile, w, h);
        this.context(tile)?.drawImage(f, 0, 0, w, h);
      } catch {
        /* a failed draw loses one picture */
      }
      if (this.timing && tile.pendingAt) {
        const end = this.d.now();
        const [decodeAt, outAt] = tile.pendingAt;
        tile.total.push(end - decodeAt);
        tile.work.push(outAt - decodeAt + end - drawAt);
      }
      tile.fw = f.displayWidth;
      tile.fh = f.displayHeight;
      f.close();
      tile.shown++;
      tile.lastShown = now;
      this.setStatus(tile, 'live');
    }
  }

  private card(m: { id?: number; w?: number; h?: number; label?: string }): void {
    const tile = typeof m.id === 'number' ? this.tiles.get(m.id) : undefined;
    if (!tile) return;
    tile.card = { w: Number(m.w) || 0, h: Number(m.h) || 0, label: String(m.label ?? '') };
    this.drawCard(tile);
    tile.fw = tile.card.w;
    tile.fh = tile.card.h;
    this.setStatus(tile, 'live');
  }

  private drawCard(tile: Tile): void {
    const c = tile.card!;
    const [w, h] = fitSize(c.w, c.h, tile.tw, tile.th);
    try {
      this.sizeCanvas(tile, w, h);
      const g = this.context(tile);
      if (g) drawTestCard(g, w, h, c.label);
    } catch {
      /* nothing drawn */
    }
  }

  // ----- statistics and stall check -----

  private tick(): void {
    if (this.tiles.size === 0) {
      this.d.clearInterval(this.stats);
      this.stats = undefined;
      return;
    }
    const now = this.d.now();
    for (const tile of this.tiles.values()) {
      if (tile.status === 'live' && !tile.card && now - tile.lastShown > STALL_MS) {
        this.setStatus(tile, 'stalled');
        this.keyRequest(tile, 'stall');
      }
    }
    this.ticks++;
    if (this.ticks % 2 !== 0) return;
    const list = [...this.tiles.values()].map((t) => ({ id: t.id, fps: t.shown, w: t.fw, h: t.fh }));
    for (const t of this.tiles.values()) t.shown = 0;
    this.d.post({ t: 'stats', list });
    if (!this.timing) return;
    this.d.post({ t: 'timing', list: [...this.tiles.values()].map((t) => ({ id: t.id, total: t.total.splice(0), work: t.work.splice(0) })) });
  }
}
