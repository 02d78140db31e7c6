// The local video socket's messages as the decoder worker reads them.
// Binary messages from the socket start with a kind byte; numbers are
// big-endian. The 64-bit times are read as two 32-bit halves: x264 stamps
// start at 1000 hours (3.6e12 µs), far above what one half holds.
export const KIND_FRAME = 1;
export const KIND_CONFIG = 2;
export const KIND_END = 3;

/** Bytes before the access unit in a frame message. */
export const FRAME_HEADER = 22;
const JSON_MIN = 3;
const JSON_MAX = 4096;
const MAX_SIDE = 16384;
const CODEC = /^(avc1|avc3|hvc1|hev1|av01|vp09)\.[0-9A-Za-z.]{1,40}$/;

export interface FrameMsg {
  kind: 'frame';
  id: number;
  key: boolean;
  /** Presentation time in microseconds. */
  pts: number;
  /** Arrival time in microseconds since the Unix epoch. */
  arrival: number;
  data: Uint8Array;
}
export interface ConfigMsg {
  kind: 'config';
  id: number;
  codec: string;
  w: number;
  h: number;
}
export interface EndMsg {
  kind: 'end';
  id: number;
}
export type SocketMsg = FrameMsg | ConfigMsg | EndMsg;

export interface TextDecoderLike {
  decode(b: Uint8Array): string;
}

const u64 = (v: DataView, at: number): number => v.getUint32(at) * 2 ** 32 + v.getUint32(at + 4);
const validId = (id: unknown): id is number => Number.isInteger(id) && (id as number) > 0 && (id as number) < 2 ** 32;
const validSide = (n: unknown): n is number => Number.isInteger(n) && (n as number) >= 1 && (n as number) <= MAX_SIDE;

function readJson(b: Uint8Array, td: TextDecoderLike | undefined, type: string): Record<string, unknown> | undefined {
  if (b.length < JSON_MIN || b.length > JSON_MAX || !td) return undefined;
  let v: unknown;
  try {
    v = JSON.parse(td.decode(b.subarray(1)));
  } catch {
    return undefined;
  }
  if (!v || typeof v !== 'object' || Array.isArray(v)) return undefined;
  const o = v as Record<string, unknown>;
  return o.type === type && validId(o.id) ? o : undefined;
}

/** One binary message from the socket, or undefined for anything invalid or unknown. */
export function parseSocketMessage(b: Uint8Array, td: TextDecoderLike | undefined): SocketMsg | undefined {
  if (b.length === 0) return undefined;
  switch (b[0]) {
    case KIND_FRAME: {
      if (b.length <= FRAME_HEADER) return undefined;
      const v = new DataView(b.buffer, b.byteOffset, b.byteLength);
      const id = v.getUint32(2);
      if (id === 0) return undefined;
      return { kind: 'frame', id, key: (b[1] & 1) === 1, pts: u64(v, 6), arrival: u64(v, 14), data: b.subarray(FRAME_HEADER) };
    }
    case KIND_CONFIG: {
      const o = readJson(b, td, 'config');
      if (!o || !validSide(o.w) || !validSide(o.h) || typeof o.codec !== 'string' || !CODEC.test(o.codec)) return undefined;
      return { kind: 'config', id: o.id as number, codec: o.codec, w: o.w, h: o.h };
    }
    case KIND_END: {
      const o = readJson(b, td, 'end');
      return o ? { kind: 'end', id: o.id as number } : undefined;
    }
    default:
      return undefined;
  }
}

/** The subscription text: valid ids, once each, ascending. */
export function subscriptionText(ids: Iterable<number>): string {
  const list = [...new Set([...ids].filter(validId))].sort((a, b) => a - b);
  return JSON.stringify({ type: 'sub', ids: list });
}

export const keyRequestText = (id: number): string => JSON.stringify({ type: 'keyreq', id });

/** Builds a frame message (the hub's layout); used by tests and the relay stand-ins. */
export function frameMessage(id: number, key: boolean, ptsUs: number, arrivalUs: number, au: Uint8Array): Uint8Array {
  const b = new Uint8Array(FRAME_HEADER + au.length);
  const v = new DataView(b.buffer);
  b[0] = KIND_FRAME;
  b[1] = key ? 1 : 0;
  v.setUint32(2, id);
  v.setUint32(6, Math.floor(ptsUs / 2 ** 32));
  v.setUint32(10, ptsUs % 2 ** 32);
  v.setUint32(14, Math.floor(arrivalUs / 2 ** 32));
  v.setUint32(18, arrivalUs % 2 ** 32);
  b.set(au, FRAME_HEADER);
  return b;
}

/** Builds a configuration or end message. */
export function jsonMessage(kind: typeof KIND_CONFIG | typeof KIND_END, body: object): Uint8Array {
  const text = new TextEncoder().encode(JSON.stringify(body));
  const b = new Uint8Array(1 + text.length);
  b[0] = kind;
  b.set(text, 1);
  return b;
}
