// Small display helpers of the dialogs.

/** A certificate fingerprint as its hexadecimal digits only, in groups of four. */
export function fingerprintGroups(fp: string): string {
  const hex = (fp ?? '').replace(/[^0-9a-fA-F]/g, '');
  return hex.match(/.{1,4}/g)?.join(' ') ?? '';
}

/**
 * A short label as a sentence of a running hint: the preset hints are written
 * as labels (their option's tooltip), so joined to another sentence they get
 * their full stop.
 */
export function asSentence(text: string): string {
  const s = text.trim();
  return s === '' || /[.!?…]$/.test(s) ? s : s + '.';
}

/** The longest delay a browser timer takes; a longer one fires at once. */
export const MAX_TIMER_MS = 2 ** 31 - 1;

/** The next timer delay towards `at`: at most the timer limit, so a far end re-arms instead of firing early. */
export const timerDelay = (at: number, now: number): number => Math.min(MAX_TIMER_MS, Math.max(0, at - now));
