// How the lightbox draws an image: scaled to fit the room the window leaves
// it, small images scaled up as well, but never past a limit, and small
// pixel art with crisp square pixels at a whole multiple of its size.

/** The most a small image is scaled up. */
export const MAX_UPSCALE = 8;
/** Images with no side longer than this are drawn as pixel art when scaled up. */
export const PIXEL_ART_MAX = 256;

export interface LightboxFit {
  width: number;
  height: number;
  /** Scaled up small art: drawn with crisp pixels instead of smoothed. */
  pixelated: boolean;
}

/** The drawn size of an image of natural size `w` × `h` in a room of `roomW` × `roomH` CSS pixels. */
export function lightboxFit(w: number, h: number, roomW: number, roomH: number): LightboxFit | undefined {
  if (!(w > 0 && h > 0) || !(roomW > 0 && roomH > 0)) return undefined;
  let scale = Math.min(roomW / w, roomH / h, MAX_UPSCALE);
  const pixelated = scale > 1 && Math.max(w, h) <= PIXEL_ART_MAX;
  // Whole multiples keep every source pixel the same size on screen.
  if (pixelated && scale >= 2) scale = Math.floor(scale);
  return { width: Math.floor(w * scale), height: Math.floor(h * scale), pixelated };
}
