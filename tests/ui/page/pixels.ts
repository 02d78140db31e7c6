// Colour checks on screenshots.
import { decodePNG } from './png';

/** Counts the distinct colours of a screenshot (every seventh pixel). */
export function colourCount(png: Buffer): number {
  const px = decodePNG(png).rgba;
  const seen = new Set<number>();
  for (let i = 0; i < px.length; i += 4 * 7) seen.add((px[i] << 16) | (px[i + 1] << 8) | px[i + 2]);
  return seen.size;
}

/**
 * How many of the seven colour bars (white or grey, yellow, cyan, green,
 * magenta, red, blue) cover at least `share` of the picture each. A pixel
 * counts by which channels are high (above 150) while the others are low
 * (below 60), so 75 % bars and full-range ones both count.
 */
export function barColoursIn(png: Buffer, share = 0.01): number {
  const px = decodePNG(png).rgba;
  // Bit 4 red, 2 green, 1 blue: 7 white, 6 yellow, 3 cyan, 2 green, 5 magenta, 4 red, 1 blue.
  const counts = new Map<number, number>();
  for (let i = 0; i < px.length; i += 4) {
    let cls = 0;
    let clean = true;
    for (let k = 0; k < 3; k++) {
      const v = px[i + k];
      if (v > 150) cls |= 4 >> k;
      else if (v >= 60) clean = false;
    }
    if (clean && cls) counts.set(cls, (counts.get(cls) ?? 0) + 1);
  }
  const total = px.length / 4;
  return [7, 6, 3, 2, 5, 4, 1].filter((k) => (counts.get(k) ?? 0) / total >= share).length;
}
