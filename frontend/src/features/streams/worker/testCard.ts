// The size a picture is drawn at on a tile, and the test card that the mock
// back end's video port asks for.
import type { Draw2D } from './draw2d';

export interface TestCard {
  w: number;
  h: number;
  label: string;
}

/** The seven bars of the test card, left to right. */
export const BAR_COLOURS = ['#c0c0c0', '#c0c000', '#00c0c0', '#00c000', '#c000c0', '#c00000', '#0000c0'] as const;
const BAND_PX = 44;
const BAND_ALPHA = 0.65;

/**
 * A picture of w x h fitted to a tile of tw x th device pixels: scaled down
 * (never up) to fit, rounded, at least 1 x 1. No picture gives 1 x 1; a tile
 * without a size leaves the picture's size.
 */
export function fitSize(w: number, h: number, tw: number, th: number): [number, number] {
  if (!(w > 0 && h > 0)) return [1, 1];
  if (!(tw > 0 && th > 0)) return [w, h];
  const s = Math.min(1, tw / w, th / h);
  return [Math.max(1, Math.round(w * s)), Math.max(1, Math.round(h * s))];
}

export function drawTestCard(g: Draw2D, w: number, h: number, label: string): void {
  g.globalAlpha = 1;
  BAR_COLOURS.forEach((c, i) => {
    const x0 = Math.round((i * w) / BAR_COLOURS.length);
    const x1 = Math.round(((i + 1) * w) / BAR_COLOURS.length);
    g.fillStyle = c;
    g.fillRect(x0, 0, x1 - x0, h);
  });
  g.globalAlpha = BAND_ALPHA;
  g.fillStyle = '#000000';
  g.fillRect(0, Math.round((h - BAND_PX) / 2), w, BAND_PX);
  g.globalAlpha = 1;
  g.fillStyle = '#ffffff';
  g.font = `${Math.max(12, Math.round(h / 22))}px sans-serif`;
  g.textAlign = 'center';
  g.textBaseline = 'middle';
  g.fillText(label, w / 2, h / 2);
}
