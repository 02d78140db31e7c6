// The part of a 2D canvas context the decoder worker and the test card draw
// with, so the real OffscreenCanvas and the unit tests' recorder both fit.
export interface Draw2D {
  drawImage(img: unknown, x: number, y: number, w: number, h: number): void;
  fillRect(x: number, y: number, w: number, h: number): void;
  fillText(text: string, x: number, y: number): void;
  fillStyle: unknown;
  globalAlpha: number;
  font: string;
  textAlign: string;
  textBaseline: string;
}
