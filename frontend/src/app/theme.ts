// Theme, accent colours and text size applied to the whole page.
import type { UiSettings } from './settings';

type RGB = [number, number, number];

function hexToRgb(h: string): RGB {
  return [parseInt(h.slice(1, 3), 16), parseInt(h.slice(3, 5), 16), parseInt(h.slice(5, 7), 16)];
}
function rgbToHex(c: RGB): string {
  return '#' + c.map((v) => v.toString(16).padStart(2, '0')).join('');
}
function luminance(c: RGB): number {
  const lin = c.map((v) => {
    const s = v / 255;
    return s <= 0.03928 ? s / 12.92 : Math.pow((s + 0.055) / 1.055, 2.4);
  });
  return 0.2126 * lin[0] + 0.7152 * lin[1] + 0.0722 * lin[2];
}
export function contrast(a: string, b: string): number {
  const la = luminance(hexToRgb(a));
  const lb = luminance(hexToRgb(b));
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}
export function mix(a: string, b: string, t: number): string {
  const x = hexToRgb(a);
  const y = hexToRgb(b);
  return rgbToHex([0, 1, 2].map((i) => Math.round(x[i] + (y[i] - x[i]) * t)) as RGB);
}

export const DARK_TEXT = '#0d1017';
export const DEFAULT_ACCENT = '#5b8cff';

export function normaliseAccent(a: unknown): string {
  const s = typeof a === 'string' ? a.trim() : '';
  return /^#[0-9a-fA-F]{6}$/.test(s) ? s.toLowerCase() : DEFAULT_ACCENT;
}

export function accentColours(accentIn: string, theme: 'dark' | 'light'): { solid: string; fg: string; text: string } {
  const accent = normaliseAccent(accentIn);
  let solid = accent;
  let fg = '#ffffff';
  const white = contrast('#ffffff', accent);
  if (white < 4.5) {
    if (white < 3 && contrast(DARK_TEXT, accent) >= 4.5) fg = DARK_TEXT;
    else {
      let found: string | undefined;
      for (let i = 1; i <= 19; i++) {
        const m = mix(accent, '#000000', Math.round(i * 3) / 100);
        if (contrast('#ffffff', m) >= 4.5) {
          found = m;
          break;
        }
      }
      if (found) solid = found;
      else fg = contrast(DARK_TEXT, accent) > white ? DARK_TEXT : '#ffffff';
    }
  }
  const bgs = theme === 'dark' ? ['#111318', '#1b1f27'] : ['#ffffff', '#f3f4f7'];
  const toward = theme === 'dark' ? '#ffffff' : '#000000';
  const candidates = [accent];
  for (let i = 1; i <= 17; i++) candidates.push(mix(accent, toward, Math.round(i * 5) / 100));
  const text = candidates.find((c) => bgs.every((b) => contrast(c, b) >= 4.5)) ?? candidates[candidates.length - 1];
  return { solid, fg, text };
}

export function isMacPlatform(): boolean {
  try {
    return /Mac|iPhone|iPad/.test(navigator.platform);
  } catch {
    return false;
  }
}

function prefersDark(): boolean {
  try {
    const m = window.matchMedia('(prefers-color-scheme: light)');
    return !m.matches;
  } catch {
    return true;
  }
}

export function resolveTheme(theme: unknown): 'dark' | 'light' {
  if (theme === 'light') return 'light';
  if (theme === 'system') return prefersDark() ? 'dark' : 'light';
  return 'dark';
}

export function fontScaleOf(v: unknown): number {
  return typeof v === 'number' && v > 0.5 && v < 2 ? v : 1;
}

export function applyTheme(u: UiSettings): 'dark' | 'light' {
  const theme = resolveTheme(u.theme);
  const root = document.documentElement;
  root.setAttribute('data-theme', theme);
  root.setAttribute('data-compact', u.compact ? 'true' : 'false');
  root.setAttribute('data-platform', isMacPlatform() ? 'mac' : 'other');
  const accent = normaliseAccent(u.accent);
  const c = accentColours(accent, theme);
  root.style.setProperty('--accent', accent);
  root.style.setProperty('--accent-solid', c.solid);
  root.style.setProperty('--accent-fg', c.fg);
  root.style.setProperty('--accent-text', c.text);
  root.style.setProperty('--font-scale', String(fontScaleOf(u.fontScale)));
  root.style.colorScheme = theme;
  try {
    window.localStorage.setItem('voxharbor.theme', theme);
  } catch {
    /* storage failures are ignored */
  }
  return theme;
}
