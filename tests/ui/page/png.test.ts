import { deflateSync } from 'node:zlib';
import { describe, expect, it } from 'vitest';
import { decodePNG } from './png';

// A PNG made here, each row written with its own filter, so that every
// filter's reverse is checked against known pixels.
function chunk(type: string, body: Buffer): Buffer {
  const head = Buffer.alloc(8);
  head.writeUInt32BE(body.length, 0);
  head.write(type, 4, 'latin1');
  return Buffer.concat([head, body, Buffer.alloc(4)]); // the decoder does not check CRCs
}

function paeth(a: number, b: number, c: number): number {
  const p = a + b - c;
  const [pa, pb, pc] = [Math.abs(p - a), Math.abs(p - b), Math.abs(p - c)];
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

function encode(width: number, channels: 3 | 4, rows: number[][], filters: number[]): Buffer {
  const stride = width * channels;
  const out: number[] = [];
  rows.forEach((row, y) => {
    out.push(filters[y]);
    for (let x = 0; x < stride; x++) {
      const a = x >= channels ? row[x - channels] : 0;
      const b = y > 0 ? rows[y - 1][x] : 0;
      const c = x >= channels && y > 0 ? rows[y - 1][x - channels] : 0;
      const pred = [0, a, b, (a + b) >> 1, paeth(a, b, c)][filters[y]];
      out.push((row[x] - pred) & 0xff);
    }
  });
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(rows.length, 4);
  ihdr[8] = 8;
  ihdr[9] = channels === 4 ? 6 : 2;
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(Buffer.from(out))),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

describe('decodePNG', () => {
  // Five rows of three pixels, one row per filter (none, sub, up, average, Paeth).
  const rgba = Array.from({ length: 5 }, (_, y) =>
    Array.from({ length: 12 }, (_, x) => (x * 37 + y * 91 + ((x * y) % 7) * 29) & 0xff),
  );

  it.each([
    ['RGBA', 4 as const],
    ['RGB', 3 as const],
  ])('reverses every row filter (%s)', (_name, channels) => {
    const rows = channels === 4 ? rgba : rgba.map((r) => r.filter((_, i) => i % 4 !== 3));
    const got = decodePNG(encode(3, channels, rows, [0, 1, 2, 3, 4]));
    expect([got.width, got.height]).toEqual([3, 5]);
    const want = channels === 4 ? rgba.flat() : rgba.flat().map((v, i) => (i % 4 === 3 ? 255 : v));
    expect(Array.from(got.rgba)).toEqual(want);
  });

  it('refuses what it cannot read', () => {
    expect(() => decodePNG(Buffer.from('GIF89a'))).toThrow('not a PNG');
    const grey = encode(1, 3, [[1, 2, 3]], [0]);
    grey[8 + 8 + 9] = 0; // colour type 0: grey
    expect(() => decodePNG(grey)).toThrow('PNG form not handled');
  });
});
