// Formatting of durations, sizes, bit rates, statistics, times, dates and
// key shortcuts for display.
import { dateLocale } from '../i18n/translate';

export function formatDuration(ms: number): string {
  const s = Math.floor(ms / 1000);
  const d = Math.floor(s / 86400);
  const h = Math.floor((s % 86400) / 3600);
  const m = Math.floor((s % 3600) / 60);
  const sec = s % 60;
  if (d > 0) return `${d}d ${h}h`;
  if (h > 0) return `${h}h ${m}m`;
  if (m > 0) return `${m}m ${sec}s`;
  return `${sec}s`;
}

export function formatBytes(n: number): string {
  if (!Number.isFinite(n) || n < 0) return '–';
  if (n < 1024) return `${n} B`;
  const units = ['KB', 'MB', 'GB', 'TB'];
  let v = n;
  let i = -1;
  do {
    v /= 1024;
    i++;
  } while (v >= 1024 && i < units.length - 1);
  return `${v < 10 ? v.toFixed(1) : Math.round(v)} ${units[i]}`;
}

export function formatBitrate(bps: number): string {
  if (!Number.isFinite(bps)) return '–';
  return bps < 1000 ? `${Math.round(bps)} bit/s` : `${Math.round(bps / 1000)} kbit/s`;
}

// Statistics from the core are read defensively: anything but a finite
// number shows as a dash.
export function formatFigure(v: unknown, digits = 0, unit = ''): string {
  return typeof v === 'number' && Number.isFinite(v) ? v.toFixed(digits) + unit : '–';
}

export function formatBitrateOf(v: unknown): string {
  return typeof v === 'number' ? formatBitrate(v) : '–';
}

// Formatters are kept: toLocaleString makes a new Intl formatter on every
// call, which costs far more than the formatting (the chat list formats a
// time and a date for each row it draws).
const formatters = new Map<string, Intl.DateTimeFormat>();
function formatter(lang: string, clock24h: boolean, withDate: boolean): Intl.DateTimeFormat {
  const key = `${lang}|${clock24h}|${withDate}`;
  let f = formatters.get(key);
  if (!f) {
    const date: Intl.DateTimeFormatOptions = withDate ? { year: 'numeric', month: 'short', day: 'numeric' } : {};
    formatters.set(key, (f = new Intl.DateTimeFormat(dateLocale(lang), { ...date, hour: '2-digit', minute: '2-digit', hour12: !clock24h })));
  }
  return f;
}

export function formatTime(ts: number, lang: string, clock24h: boolean): string {
  return formatter(lang, clock24h, false).format(ts);
}

export function formatDate(ts: number, lang: string, clock24h: boolean): string {
  return formatter(lang, clock24h, true).format(ts);
}

export function shortcutText(keys: string[], mac: boolean): string {
  if (!mac) return ['Ctrl', ...keys.map((k) => (k === 'Mod' ? '' : k))].filter(Boolean).join('+');
  return keys
    .map((k) => (k === 'Mod' ? '⌘' : k === 'Shift' ? '⇧' : k === 'Alt' ? '⌥' : k))
    .join('');
}
