// The decoder worker's state machine on a fake socket, decoder and clock,
// fed with real x264 access units recorded at setup.
import { beforeAll, describe, expect, it } from 'vitest';
import { retryDelay } from './decoderWorker';
import { fitSize } from './testCard';
import { frameMessage, jsonMessage, KIND_CONFIG, KIND_END, parseSocketMessage, subscriptionText } from './wire';
import { FakeCanvas, FakeDecoder, FakeFrame, makeRig, PTS0, recordAUs, spsCodec, type RecordedAU } from '../../../testing/workerRig';

let aus: RecordedAU[] = [];
beforeAll(() => {
  aus = recordAUs();
}, 60_000);

const td = new TextDecoder();
const cfgBytes = (o: object) => jsonMessage(KIND_CONFIG, o);

describe('socket messages', () => {
  it('reads frames with 64-bit times from two halves and refuses short ones or id 0', () => {
    const au = new Uint8Array([0, 0, 0, 1, 0x65, 1]);
    const m = parseSocketMessage(frameMessage(7, true, PTS0 + 33_333, 1.7e15, au), td);
    expect(m).toMatchObject({ kind: 'frame', id: 7, key: true, pts: PTS0 + 33_333, arrival: 1.7e15 });
    expect(PTS0).toBeGreaterThan(2 ** 32);
    expect(parseSocketMessage(frameMessage(7, false, 0, 0, new Uint8Array(0)), td)).toBeUndefined(); // exactly 22 bytes
    expect(parseSocketMessage(frameMessage(0, true, 0, 0, au), td)).toBeUndefined();
    expect(parseSocketMessage(new Uint8Array([9, 1, 2, 3]), td)).toBeUndefined();
  });

  it.each([
    ['valid', { type: 'config', id: 3, codec: 'avc1.42C01F', w: 1280, h: 720 }, true],
    ['High profile 3.1', { type: 'config', id: 3, codec: 'avc1.64001F', w: 1920, h: 1080 }, true],
    ['w 0', { type: 'config', id: 3, codec: 'avc1.42C01F', w: 0, h: 720 }, false],
    ['w 16385', { type: 'config', id: 3, codec: 'avc1.42C01F', w: 16385, h: 720 }, false],
    ['h not an integer', { type: 'config', id: 3, codec: 'avc1.42C01F', w: 640, h: 360.5 }, false],
    ['codec without the part after the dot', { type: 'config', id: 3, codec: 'avc1', w: 640, h: 360 }, false],
    ['codec with a space', { type: 'config', id: 3, codec: 'avc1.42 C01F', w: 640, h: 360 }, false],
    ['unknown family', { type: 'config', id: 3, codec: 'mp4v.20', w: 640, h: 360 }, false],
    ['id 0', { type: 'config', id: 0, codec: 'avc1.42C01F', w: 640, h: 360 }, false],
    ['id 2^32', { type: 'config', id: 2 ** 32, codec: 'avc1.42C01F', w: 640, h: 360 }, false],
    ['wrong type', { type: 'end', id: 3, codec: 'avc1.42C01F', w: 640, h: 360 }, false],
  ])('configuration: %s', (_name, body, ok) => {
    expect(parseSocketMessage(cfgBytes(body), td) !== undefined).toBe(ok);
  });

  it('refuses JSON that is an array, too long, unparsable or without a text decoder', () => {
    const good = cfgBytes({ type: 'config', id: 3, codec: 'avc1.42C01F', w: 640, h: 360 });
    expect(parseSocketMessage(good, undefined)).toBeUndefined();
    expect(parseSocketMessage(jsonMessage(KIND_END, [{ type: 'end', id: 3 }]), td)).toBeUndefined();
    expect(parseSocketMessage(jsonMessage(KIND_END, { type: 'end', id: 3, pad: 'x'.repeat(4100) }), td)).toBeUndefined();
    expect(parseSocketMessage(new Uint8Array([KIND_END, 0x7b, 0x7b]), td)).toBeUndefined();
    expect(parseSocketMessage(jsonMessage(KIND_END, { type: 'end', id: 3 }), td)).toEqual({ kind: 'end', id: 3 });
  });

  it('subscribes to valid ids once each, ascending', () => {
    expect(subscriptionText([9, 2, 9, 0, 2 ** 32, 5])).toBe('{"type":"sub","ids":[2,5,9]}');
  });
});

describe('sizes and retries', () => {
  it.each([
    [3840, 2160, 960, 600, [960, 540]],
    [640, 360, 960, 600, [640, 360]],
    [0, 0, 960, 600, [1, 1]],
    [1280, 720, 0, 600, [1280, 720]],
    [1000, 1, 10, 10, [10, 1]],
  ])('a %i x %i picture on a %i x %i tile is drawn at %j', (w, h, tw, th, want) => {
    expect(fitSize(w, h, tw, th)).toEqual(want);
  });

  it('backs off 500, 1000, 2000, 4000 and then 5000 ms', () => {
    expect([1, 2, 3, 4, 5, 6, 9].map(retryDelay)).toEqual([500, 1000, 2000, 4000, 5000, 5000, 5000]);
  });
});

describe('decoder worker', () => {
  function live(id = 7) {
    const r = makeRig();
    r.w.onPageMessage({ t: 'connect', url: 'ws://127.0.0.1:1/v/t' });
    const canvas = r.attach(id);
    r.socket().open();
    return { ...r, canvas };
  }

  it('recorded access units: key frame first, constrained baseline 3.1', () => {
    expect(aus).toHaveLength(90);
    expect(aus[0].key).toBe(true);
    expect(aus.filter((a) => a.key)).toHaveLength(3);
    expect(spsCodec(aus[0].data)).toBe('avc1.42C01F');
  });

  it('attaches at 1 x 1, subscribes, decodes real units with 64-bit stamps and draws the newest picture', () => {
    const r = live();
    expect(r.sockets[0].url).toBe('ws://127.0.0.1:1/v/t');
    expect(r.sockets[0].binaryType).toBe('arraybuffer');
    expect([r.canvas.width, r.canvas.height]).toEqual([1, 1]);
    expect(r.socket().sent).toEqual(['{"type":"sub","ids":[7]}']);
    expect(r.links()).toEqual(['connecting', 'open']);
    r.config(7);
    expect(r.statuses(7)).toEqual(['connecting', 'waiting']);
    expect(r.decoder().configs[0]).toEqual({ codec: 'avc1.42C01F', codedWidth: 1280, codedHeight: 720, optimizeForLatency: true, hardwareAcceleration: 'no-preference' });
    aus.forEach((au, i) => r.frame(7, au, i));
    const dec = r.decoder();
    expect(dec.chunks).toHaveLength(90);
    expect(dec.chunks[0]).toEqual({ type: 'key', timestamp: PTS0, size: aus[0].data.length });
    expect(dec.chunks[89].timestamp).toBe(PTS0 + 89 * 33_333);
    expect(dec.chunks.filter((c) => c.type === 'key')).toHaveLength(3);
    const older = dec.emit();
    const newer = dec.emit();
    expect(older.closed).toBe(true);
    expect(r.clock.frames).toHaveLength(1);
    r.clock.paint();
    expect(newer.closed).toBe(true);
    expect(r.canvas.draws).toEqual([{ img: newer, w: 960, h: 540 }]);
    expect(r.statuses(7).at(-1)).toBe('live');
    r.clock.advance(1000);
    expect(r.posted.filter((m) => m.t === 'stats').at(-1)).toEqual({ t: 'stats', list: [{ id: 7, fps: 1, w: 1280, h: 720 }] });
  });

  it('timing, once asked for: per drawn picture the time from decode() to the end of drawImage, with and without the wait for the frame', () => {
    const r = live();
    r.config(7);
    r.clock.advance(1000);
    expect(r.posted.filter((m) => m.t === 'timing')).toHaveLength(0);
    r.w.onPageMessage({ t: 'timing' });
    r.frame(7, aus[0], 0);
    r.frame(7, aus[1], 1);
    r.clock.advance(3);
    const dec = r.decoder();
    dec.emit();
    r.clock.advance(2);
    dec.emit(); // replaces the first picture before the frame: only the second is drawn
    r.clock.advance(10);
    r.clock.paint();
    r.clock.advance(1000 - 15);
    // Both units went in at the same time; the drawn one came out after 5 ms and waited 10 for the frame.
    expect(r.posted.filter((m) => m.t === 'timing').at(-1)).toEqual({ t: 'timing', list: [{ id: 7, total: [15], work: [5] }] });
  });

  it('drops deltas until a key frame and asks for one at most every 300 ms', () => {
    const r = live();
    r.config(7);
    r.frame(7, aus[1], 1);
    r.frame(7, aus[2], 2);
    expect(r.decoder().chunks).toHaveLength(0);
    expect(r.keyreqs()).toBe(1);
    r.clock.advance(301);
    r.frame(7, aus[3], 3);
    expect(r.keyreqs()).toBe(2);
    r.frame(7, aus[0], 0);
    r.frame(7, aus[1], 1);
    expect(r.decoder().chunks.map((c) => c.type)).toEqual(['key', 'delta']);
    expect(r.causes).toEqual(['missing key', 'missing key']);
  });

  it('a second identical configuration only waits for the next key frame', () => {
    const r = live();
    r.config(7);
    r.frame(7, aus[0], 0);
    r.config(7);
    expect(r.sockets[0].sent.filter((s) => s.includes('keyreq'))).toHaveLength(0);
    r.frame(7, aus[1], 1);
    expect(FakeDecoder.all.length).toBe(1);
    expect(r.decoder().configs).toHaveLength(1);
    expect(r.decoder().chunks).toHaveLength(1);
    expect(r.keyreqs()).toBe(1);
  });

  it('with more than 2 units queued drops deltas, then resets on the next key frame and decodes it', () => {
    const r = live();
    r.config(7);
    r.frame(7, aus[0], 0);
    const dec = r.decoder();
    dec.queue = 3;
    for (let i = 1; i <= 21; i++) {
      r.frame(7, aus[i], i);
      r.clock.advance(33);
    }
    expect(dec.chunks).toHaveLength(1);
    expect(r.keyreqs()).toBe(3); // deltas every 33 ms from 0 to 660 ms: requests at 0, 330 and 660 ms
    expect(r.causes).toEqual(['queue full', 'missing key', 'missing key']); // the first full queue marks the key as missing
    r.frame(7, aus[30], 30);
    expect(dec.resets).toBe(1);
    expect(dec.configs).toHaveLength(2);
    expect(dec.chunks.map((c) => c.type)).toEqual(['key', 'key']);
    expect(FakeDecoder.all.length).toBe(1);
  });

  it('five decoder errors without a good picture give "codec"; a picture in between resets the count', () => {
    const r = live();
    r.config(7);
    for (let i = 0; i < 4; i++) {
      r.frame(7, aus[0], 0);
      r.decoder().fail();
    }
    expect(r.statuses(7).at(-1)).toBe('waiting');
    r.frame(7, aus[0], 0);
    r.decoder().emit();
    r.clock.paint();
    expect(r.statuses(7).at(-1)).toBe('live');
    for (let i = 0; i < 4; i++) {
      r.frame(7, aus[0], 0);
      r.decoder().fail();
    }
    expect(r.statuses(7).at(-1)).toBe('waiting');
    // Each restart asks for a key frame at once, inside the 300 ms limit too.
    expect(r.keyreqs()).toBe(8);
    expect(r.causes).toEqual(Array(8).fill('decoder error'));
    r.frame(7, aus[0], 0);
    r.decoder().fail();
    expect(r.statuses(7).at(-1)).toBe('codec');
    const n = FakeDecoder.all.length;
    r.frame(7, aus[0], 0);
    expect(FakeDecoder.all.length).toBe(n);
    // A new configuration starts again.
    r.config(7, 'avc1.42C028', 1920, 1080);
    expect(r.statuses(7).at(-1)).toBe('waiting');
  });

  it.each([
    ['NotSupportedError from the decoder', (r: ReturnType<typeof makeRig>) => (r.config(7), r.frame(7, aus[0], 0), r.decoder().fail('NotSupportedError'))],
    ['an invalid configuration (configure throws)', (r: ReturnType<typeof makeRig>) => r.config(7, 'avc1.INVALID')],
  ])('%s gives "codec"', (_n, run) => {
    const r = live();
    run(r);
    expect(r.statuses(7).at(-1)).toBe('codec');
  });

  it('OperationError (an unsupported hardware setting in Chromium) reaches "codec" by the five-error rule', () => {
    const r = live();
    r.config(7);
    for (let i = 0; i < 5; i++) {
      r.frame(7, aus[0], 0);
      r.decoder().fail('OperationError');
    }
    expect(r.statuses(7)).toEqual(['connecting', 'waiting', 'codec']);
  });

  it('after three closes in a row the link is "failed" between attempts; an open resets it and subscribes again', () => {
    const r = live();
    r.socket().sent.length = 0;
    const delays: number[] = [];
    for (let i = 0; i < 6; i++) {
      r.socket().drop();
      delays.push(...r.clock.pendingTimeouts());
      r.clock.advance(delays.at(-1)!);
    }
    expect(delays).toEqual([500, 1000, 2000, 4000, 5000, 5000]);
    expect(r.links()).toEqual(['connecting', 'open', 'connecting', 'failed', 'connecting', 'failed', 'connecting', 'failed', 'connecting', 'failed', 'connecting']);
    r.socket().open();
    expect(r.links().at(-1)).toBe('open');
    expect(r.socket().sent).toEqual(['{"type":"sub","ids":[7]}']);
    r.socket().drop();
    expect(r.clock.pendingTimeouts()).toEqual([500]);
    expect(r.links().at(-1)).toBe('connecting');
  });

  it('a socket loss makes every tile wait for a key frame', () => {
    const r = live();
    r.config(7);
    r.frame(7, aus[0], 0);
    r.socket().drop();
    r.clock.advance(500);
    r.socket().open();
    r.frame(7, aus[1], 1);
    expect(r.decoder().chunks).toHaveLength(1);
    expect(r.keyreqs()).toBe(1);
  });

  it('a live tile that draws nothing for just over 2 s is "stalled" and asks for a key frame', () => {
    const r = live();
    r.config(7);
    r.frame(7, aus[0], 0);
    r.decoder().emit();
    r.clock.paint();
    r.clock.advance(2000);
    expect(r.statuses(7).at(-1)).toBe('live');
    r.clock.advance(500);
    expect(r.statuses(7).at(-1)).toBe('stalled');
    expect(r.keyreqs()).toBe(1);
    r.frame(7, aus[1], 1);
    r.decoder().emit();
    r.clock.paint();
    expect(r.statuses(7).at(-1)).toBe('live');
  });

  it('scales big pictures down to the tile, never up, and reports the picture size', () => {
    const r = makeRig();
    r.w.onPageMessage({ t: 'connect', url: 'ws://x' });
    const canvas = r.attach(7, 960, 600);
    r.socket().open();
    r.config(7, 'avc1.640033', 3840, 2160);
    r.frame(7, aus[0], 0);
    r.decoder().emit(3840, 2160);
    r.clock.paint();
    expect([canvas.width, canvas.height]).toEqual([960, 540]);
    r.decoder().emit(640, 360);
    r.clock.paint();
    expect([canvas.width, canvas.height]).toEqual([640, 360]);
    r.w.onPageMessage({ t: 'resize', id: 7, w: 320, h: 200 });
    r.decoder().emit(640, 360);
    r.clock.paint();
    expect([canvas.width, canvas.height]).toEqual([320, 180]);
    r.clock.advance(1000);
    expect(r.posted.filter((m) => m.t === 'stats').at(-1)).toEqual({ t: 'stats', list: [{ id: 7, fps: 3, w: 640, h: 360 }] });
  });

  it('ends, detaches and ignores pictures of old decoders', () => {
    const r = live();
    r.attach(3);
    expect(r.socket().sent.at(-1)).toBe('{"type":"sub","ids":[3,7]}');
    r.config(7);
    r.frame(7, aus[0], 0);
    const dec = r.decoder();
    r.end(7);
    expect(r.statuses(7).at(-1)).toBe('ended');
    expect(dec.state).toBe('closed');
    const late = dec.emit();
    expect(late.closed).toBe(true);
    r.w.onPageMessage({ t: 'detach', id: 7 });
    expect(r.socket().sent.at(-1)).toBe('{"type":"sub","ids":[3]}');
    r.config(7);
    expect(FakeDecoder.all.length).toBe(1);
    r.w.onPageMessage({ t: 'detach', id: 3 });
    r.clock.advance(500);
    r.clock.advance(5000);
    expect(r.posted.filter((m) => m.t === 'stats')).toHaveLength(0);
  });

  it('a new URL drops the old socket without reacting to it and connects again', () => {
    const r = live();
    const old = r.socket();
    r.w.onPageMessage({ t: 'connect', url: 'ws://127.0.0.1:2/v/u' });
    expect(old.closed).toBe(true);
    expect(r.sockets).toHaveLength(2);
    old.drop();
    expect(r.clock.pendingTimeouts()).toEqual([]);
    r.socket().open();
    expect(r.socket().sent).toEqual(['{"type":"sub","ids":[7]}']);
  });

  it('without WebCodecs the tile stays "connecting" and the page hears "unsupported"', () => {
    const r = makeRig({ webCodecs: false });
    r.w.onPageMessage({ t: 'connect', url: 'ws://x' });
    r.attach(7);
    r.socket().open();
    r.config(7);
    expect(r.statuses(7)).toEqual(['connecting']);
    expect(r.posted).toContainEqual({ t: 'unsupported' });
  });

  it('the mock port replaces the socket and draws test cards that never stall', () => {
    const r = makeRig();
    const sent: unknown[] = [];
    const port = { onmessage: null as null | ((e: { data: unknown }) => void), postMessage: (m: unknown) => sent.push(m) };
    r.w.onPageMessage({ t: 'port', port });
    expect(r.links()).toEqual(['open']);
    const canvas = r.attach(4, 960, 600);
    expect(sent).toEqual(['{"type":"sub","ids":[]}', '{"type":"sub","ids":[4]}']);
    port.onmessage!({ data: { mock: 'static', id: 4, w: 1920, h: 1080, label: 'Mara – Display 1' } });
    expect([canvas.width, canvas.height]).toEqual([960, 540]);
    expect(canvas.rects.slice(0, 8)).toEqual(['#c0c0c0', '#c0c000', '#00c0c0', '#00c000', '#c000c0', '#c00000', '#0000c0', '#000000']);
    expect(r.statuses(4)).toEqual(['connecting', 'live']);
    r.clock.advance(5000);
    expect(r.statuses(4).at(-1)).toBe('live');
    expect(r.posted.filter((m) => m.t === 'stats').at(-1)).toEqual({ t: 'stats', list: [{ id: 4, fps: 0, w: 1920, h: 1080 }] });
    r.w.onPageMessage({ t: 'resize', id: 4, w: 480, h: 300 });
    expect([canvas.width, canvas.height]).toEqual([480, 270]);
    expect(r.sockets).toHaveLength(0);
  });

  it('closes pictures that arrive for a detached tile', () => {
    const r = live();
    r.config(7);
    r.frame(7, aus[0], 0);
    const dec = r.decoder();
    r.w.onPageMessage({ t: 'detach', id: 7 });
    const f: FakeFrame = dec.emit();
    expect(f.closed).toBe(true);
    expect(new FakeCanvas().width).toBe(300);
  });
});

