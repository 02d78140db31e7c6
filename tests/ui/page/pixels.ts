// Colour checks on screenshots, decoded by the browser itself.
import type { Page } from 'playwright-core';

/** The seven bars of the test card and of videotestsrc's SMPTE pattern (75 % colours). */
export const BARS: [number, number, number][] = [
  [192, 192, 192], [192, 192, 0], [0, 192, 192], [0, 192, 0], [192, 0, 192], [192, 0, 0], [0, 0, 192],
];

/** How many of the seven bar colours cover at least `share` of the picture (each channel within `tol`). */
export async function barColoursIn(page: Page, png: Buffer, share = 0.01, tol = 28): Promise<number> {
  return page.evaluate(
    async ({ data, bars, share, tol }) => {
      const img = new Image();
      img.src = 'data:image/png;base64,' + data;
      await img.decode();
      const c = document.createElement('canvas');
      c.width = img.width;
      c.height = img.height;
      const g = c.getContext('2d')!;
      g.drawImage(img, 0, 0);
      const px = g.getImageData(0, 0, c.width, c.height).data;
      const counts = bars.map(() => 0);
      for (let i = 0; i < px.length; i += 4) {
        for (let b = 0; b < bars.length; b++) {
          const [r, gg, bb] = bars[b];
          if (Math.abs(px[i] - r) <= tol && Math.abs(px[i + 1] - gg) <= tol && Math.abs(px[i + 2] - bb) <= tol) {
            counts[b]++;
            break;
          }
        }
      }
      const total = px.length / 4;
      return counts.filter((n) => n / total >= share).length;
    },
    { data: png.toString('base64'), bars: BARS, share, tol },
  );
}
