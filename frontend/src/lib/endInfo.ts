// How a session ended (kick, ban, replaced) and whether and when a reconnect
// is allowed.
import type { ConnState, SessionEnd } from '../backend/types';
import { banInfo } from '../i18n/errors';

/** What ended the last session or attempt, as the home screen reports it. */
export function endInfo(conn: ConnState): SessionEnd | undefined {
  if (conn.ended) return conn.ended;
  if (conn.errCode === 'banned') {
    const b = banInfo(conn.error);
    return { reason: 'ban', message: b.message, expires: b.expires };
  }
  if (conn.errCode === 'replaced') return { reason: 'replaced' };
  return undefined;
}

export const endReason = (e: SessionEnd): 'kick' | 'ban' | 'replaced' =>
  e.reason === 'ban' ? 'ban' : e.reason === 'replaced' ? 'replaced' : 'kick';

export function reconnectAllowed(e: SessionEnd | undefined, now: number): boolean {
  if (!e || endReason(e) !== 'ban') return true;
  return typeof e.expires === 'number' && e.expires > 0 && e.expires <= now;
}

export function secondsUntil(ts: number | undefined, now: number): number {
  if (!ts) return 0;
  return Math.max(0, Math.ceil((ts - now) / 1000));
}
