// Conversions between the settings record and what the settings pages show.
import type { AudioSettings } from '../../app/settings';

/** Factors (1 = 100 %) shown as whole percentages; the core keeps them as 32-bit floats. */
export const factorToPercent = (f: number): number => Math.round((Number.isFinite(f) ? f : 0) * 100);
export const percentToFactor = (p: number): number => p / 100;

/** Gain in whole dB, with a plus sign when positive. */
export function gainText(db: number): string {
  const v = Math.round(db);
  return (v > 0 ? '+' : '') + v + ' dB';
}

/** A numeric field's text reduced to its digits, rounded and clamped; no digits gives 0. */
export function digitsValue(text: string, max: number): number {
  const digits = text.replace(/[^0-9]/g, '');
  if (!digits) return 0;
  return Math.min(max, Math.max(0, Math.round(Number(digits))));
}

export const FPS_MAX = 360;
export const KBPS_MAX = 500_000;

/** Estimated mouth-to-ear delay without the network, in milliseconds. */
export function latencyEstimate(a: Pick<AudioSettings, 'frameMs' | 'noiseSuppression' | 'jitterMode'>): number {
  const frame = a.frameMs === 20 ? 20 : 10;
  const suppression = a.noiseSuppression ? 20 : 0;
  const buffer = a.jitterMode === 'low' ? 20 : a.jitterMode === 'stable' ? 60 : 30;
  return Math.round(Math.max(10, frame) + suppression + 6.5 + Math.max(0, buffer - frame / 2) + 20);
}

/** Level meter position of a level over -70..0 dB, clamped to 0..1. */
export const levelFraction = (db: number): number => (Number.isFinite(db) ? Math.min(1, Math.max(0, (db + 70) / 70)) : 0);

/** One animation frame of the bar: up at once, down by 18 % of the distance, snapping within 0.002. */
export function barStep(shown: number, target: number): number {
  if (target >= shown) return target;
  const next = shown - (shown - target) * 0.18;
  return next - target < 0.002 ? target : next;
}

export const transmitModeOf = (m: string): 'vad' | 'ptt' | 'continuous' => (m === 'ptt' || m === 'continuous' ? m : 'vad');
export const FONT_SCALES = [0.9, 1, 1.1, 1.25] as const;
export const fontScaleChoice = (v: number): number => (FONT_SCALES.includes(v as never) ? v : 1);
export const themeOf = (v: string): 'dark' | 'light' | 'system' => (v === 'light' || v === 'system' ? v : 'dark');
export const layoutOf = (v: string): 'grid' | 'row' | 'focus' => (v === 'row' || v === 'focus' ? v : 'grid');
