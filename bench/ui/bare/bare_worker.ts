// The bare worker the video benchmark compares against: the hub's socket,
// one WebCodecs decoder per share and drawImage of the newest picture on the
// next animation frame, nothing else. It counts draw passes and keeps the
// same timings as the product worker's timing mode.
import { parseSocketMessage, subscriptionText } from '../../../frontend/src/features/streams/worker/wire';

const scope = self as unknown as {
  postMessage(m: unknown): void;
  onmessage: ((e: MessageEvent) => void) | null;
  requestAnimationFrame(cb: () => void): number;
};

interface Tile {
  ctx: OffscreenCanvasRenderingContext2D;
  w: number;
  h: number;
  dec?: VideoDecoder;
  decodeAt: number[];
  pending?: { f: VideoFrame; at: [number, number] };
}
const tiles = new Map<number, Tile>();
const total: number[] = [];
const work: number[] = [];
let passes = 0;
let queued = false;

function draw(): void {
  queued = false;
  let drew = false;
  for (const t of tiles.values()) {
    const p = t.pending;
    if (!p) continue;
    t.pending = undefined;
    const d0 = performance.now();
    t.ctx.drawImage(p.f, 0, 0, t.w, t.h);
    const end = performance.now();
    p.f.close();
    total.push(end - p.at[0]);
    work.push(p.at[1] - p.at[0] + end - d0);
    drew = true;
  }
  if (drew) passes++;
}

scope.onmessage = (e) => {
  const m = e.data as { url: string; canvases: { id: number; canvas: OffscreenCanvas }[] };
  for (const { id, canvas } of m.canvases) tiles.set(id, { ctx: canvas.getContext('2d', { alpha: false, desynchronized: true })!, w: canvas.width, h: canvas.height, decodeAt: [] });
  const ws = new WebSocket(m.url);
  ws.binaryType = 'arraybuffer';
  ws.onopen = () => ws.send(subscriptionText(tiles.keys()));
  const td = new TextDecoder();
  ws.onmessage = (ev) => {
    const msg = parseSocketMessage(new Uint8Array(ev.data as ArrayBuffer), td);
    const t = msg && tiles.get(msg.id);
    if (!msg || !t) return;
    if (msg.kind === 'config') {
      const dec = new VideoDecoder({
        output: (f) => {
          t.pending?.f.close();
          t.pending = { f, at: [t.decodeAt.shift() ?? NaN, performance.now()] };
          if (!queued) {
            queued = true;
            scope.requestAnimationFrame(draw);
          }
        },
        error: () => undefined,
      });
      dec.configure({ codec: msg.codec, codedWidth: msg.w, codedHeight: msg.h, optimizeForLatency: true, hardwareAcceleration: 'no-preference' });
      t.dec = dec;
    } else if (msg.kind === 'frame' && t.dec?.state === 'configured') {
      t.decodeAt.push(performance.now());
      t.dec.decode(new EncodedVideoChunk({ type: msg.key ? 'key' : 'delta', timestamp: msg.pts, data: msg.data }));
    }
  };
  setInterval(() => {
    scope.postMessage({ passes, total: total.splice(0), work: work.splice(0) });
    passes = 0;
  }, 1000);
};
