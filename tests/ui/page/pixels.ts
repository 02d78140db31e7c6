// Colour checks on screenshots, decoded by the browser itself.
import type { Page } from 'playwright-core';

/**
 * How many of the seven colour bars (white or grey, yellow, cyan, green,
 * magenta, red, blue) cover at least `share` of the picture each. A pixel
 * counts by which channels are high (above 150) while the others are low
 * (below 60), so 75 % bars and full-range ones both count.
 */
export async function barColoursIn(page: Page, png: Buffer, share = 0.01): Promise<number> {
  return page.evaluate(
    async ({ data, share }) => {
      const img = new Image();
      img.src = 'data:image/png;base64,' + data;
      await img.decode();
      const c = document.createElement('canvas');
      c.width = img.width;
      c.height = img.height;
      const g = c.getContext('2d')!;
      g.drawImage(img, 0, 0);
      const px = g.getImageData(0, 0, c.width, c.height).data;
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
    },
    { data: png.toString('base64'), share },
  );
}
