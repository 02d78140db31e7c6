// A stand-in for the core's local video socket: a Node `ws` server on
// loopback that speaks the hub's binary format (frame, configuration and end
// messages) with recorded x264 access units, checks the Origin and the token
// path, and records what the page says.
import { createRequire } from 'node:module';
import { join } from 'node:path';
import type { AddressInfo } from 'node:net';
import { frameMessage, jsonMessage, KIND_CONFIG } from '../../../frontend/src/features/streams/worker/wire';
import type { RecordedAU } from '../../../frontend/src/testing/workerRig';
import { FRONTEND } from './browser';

const { WebSocketServer } = createRequire(join(FRONTEND, 'package.json'))('ws') as typeof import('ws');

export const PTS0 = 1000 * 3600 * 1_000_000;
const FRAME_MS = 1000 / 30;

export interface RelayOptions {
  origin: string;
  aus: RecordedAU[];
  codec: string;
  w: number;
  h: number;
  /** Upgrades refused with 503 "busy", as the hub does when full (the first n). */
  refuse?: number;
  /** Streams every subscribed id, each on its own timer (by default only the first). */
  everyId?: boolean;
}

export async function startRelay(o: RelayOptions) {
  const token = 'a3f09c1d2e4b5a6978800112233445566'.slice(0, 32);
  const log = { connects: [] as number[], keyreqs: [] as number[], subs: [] as number[][], badOrigins: 0 };
  let refuse = o.refuse ?? 0;
  let live: { send: (b: Uint8Array) => void; stop: () => void; jumpToKey: () => void; id: number } | undefined;
  const wss = new WebSocketServer({
    host: '127.0.0.1',
    port: 0,
    verifyClient: (info: { origin: string; req: { url?: string } }, done: (ok: boolean, code?: number) => void) => {
      if (info.req.url !== '/v/' + token) return done(false, 404);
      if (info.origin !== o.origin) {
        log.badOrigins++;
        return done(false, 403);
      }
      log.connects.push(Date.now());
      if (refuse > 0) {
        refuse--;
        return done(false, 503);
      }
      done(true);
    },
  });
  await new Promise<void>((r) => wss.once('listening', () => r()));
  const port = (wss.address() as AddressInfo).port;

  wss.on('connection', (ws) => {
    let timer: NodeJS.Timeout | undefined;
    let i = 0;
    let n = 0;
    const send = (b: Uint8Array) => ws.readyState === ws.OPEN && ws.send(b);
    const others = new Map<number, NodeJS.Timeout>();
    const streamOther = (id: number) => {
      send(jsonMessage(KIND_CONFIG, { type: 'config', id, codec: o.codec, w: o.w, h: o.h }));
      let k = 0;
      others.set(id, setInterval(() => {
        send(frameMessage(id, o.aus[k % o.aus.length].key, PTS0 + Math.round(k * FRAME_MS * 1000), Date.now() * 1000, o.aus[k % o.aus.length].data));
        k++;
      }, FRAME_MS));
    };
    const next = (id: number) => {
      const au = o.aus[i % o.aus.length];
      send(frameMessage(id, au.key, PTS0 + Math.round(n * FRAME_MS * 1000), Date.now() * 1000, au.data));
      i++;
      n++;
    };
    ws.on('message', (data, isBinary) => {
      if (isBinary) return;
      let m: { type?: string; ids?: number[]; id?: number };
      try {
        m = JSON.parse(String(data));
      } catch {
        return;
      }
      if (m.type === 'keyreq') {
        log.keyreqs.push(Date.now());
        live?.jumpToKey();
      } else if (m.type === 'sub' && Array.isArray(m.ids)) {
        log.subs.push(m.ids);
        if (o.everyId) for (const other of m.ids.slice(1)) if (!others.has(other)) streamOther(other);
        const id = m.ids[0];
        if (timer || id === undefined) return;
        send(jsonMessage(KIND_CONFIG, { type: 'config', id, codec: o.codec, w: o.w, h: o.h }));
        i = 0;
        timer = setInterval(() => next(id), FRAME_MS);
        live = {
          id,
          send,
          stop: () => timer && clearInterval(timer),
          jumpToKey: () => {
            while (!o.aus[i % o.aus.length].key) i++;
          },
        };
      }
    });
    ws.on('close', () => {
      if (timer) clearInterval(timer);
      for (const t of others.values()) clearInterval(t);
    });
  });

  return {
    url: `ws://127.0.0.1:${port}/v/${token}`,
    log,
    /** The current stream: its share id and a way to send extra messages in between. */
    stream: () => live,
    /** Sends `count` recorded units at once, starting after a key frame. */
    burst(count: number): void {
      const s = live;
      if (!s) return;
      for (let k = 0; k < count; k++) {
        const au = o.aus[(1 + k) % o.aus.length];
        s.send(frameMessage(s.id, au.key, PTS0 + 3_600_000_000 + k * 33_333, Date.now() * 1000, au.data));
      }
    },
    close: () =>
      new Promise<void>((r) => {
        live?.stop();
        for (const c of wss.clients) c.terminate();
        wss.close(() => r());
      }),
  };
}
