// Turning a failed call, or the connection state's error, into a short code
// and the text the page shows.
import type { UiError } from '../backend/types';
import { addressPort } from './address';
import { translate, type TextKey } from './translate';

export const connectCodes = [
  'dns', 'refused', 'unreachable', 'timeout_connect', 'timeout_tls', 'tls',
  'server_busy', 'timeout_hello', 'bad_handshake', 'blocked_local',
] as const;

const serverCodes = [
  'bad_request', 'unsupported_version', 'auth_failed', 'bad_password', 'banned', 'kicked', 'replaced',
  'server_full', 'channel_full', 'channel_password', 'not_found', 'forbidden', 'rate_limited',
  'nick_in_use', 'invalid', 'internal',
];

const clientOnly = [
  'canceled', 'timeout', 'unconfirmed', 'not_connected', 'no_server', 'bad_address', 'shutdown',
  'hotkey_canceled', 'hotkey_left_click', 'hotkey_timeout', 'hotkeys_unavailable', 'image_invalid',
  'image_too_large', 'file_too_large', 'not_supported', 'failed', 'screen_unavailable',
  'screen_unsupported', 'too_many_shares',
];

/** The codes the page knows (the list holds 46 codes). */
export const knownCodes: ReadonlySet<string> = new Set([...serverCodes, ...connectCodes, 'cert_changed', ...clientOnly]);
export const clientCodes: ReadonlySet<string> = new Set([...connectCodes, ...clientOnly]);
const connectSet: ReadonlySet<string> = new Set(connectCodes);
export const detailCodes: ReadonlySet<string> = new Set(['bad_request', 'unsupported_version', 'invalid']);

export function codeTextKey(code: string): TextKey {
  if (connectSet.has(code)) return ('err.conn.' + code) as TextKey;
  if (code === 'hotkey_canceled') return 'err.canceled';
  if (code === 'hotkey_left_click') return 'hotkeys.leftClickHint';
  if (code === 'hotkey_timeout') return 'hotkeys.noKeyPressed';
  return ('err.' + code) as TextKey;
}

const serverMessageTexts: { code: string; messages: string[]; key: TextKey }[] = [
  { code: 'not_found', messages: ['invalid or already used token', 'token not found'], key: 'err.token_invalid' },
  { code: 'forbidden', messages: ['you cannot change your own role'], key: 'err.own_role' },
  { code: 'forbidden', messages: ['at least one admin must remain'], key: 'err.last_admin' },
  { code: 'forbidden', messages: ['file transfer is not available'], key: 'err.files_unavailable' },
  { code: 'server_full', messages: ['too many connections from your address'], key: 'err.too_many_connections' },
  { code: 'internal', messages: ['server is shutting down'], key: 'err.server_shutdown' },
];

function serverMessageKey(code: string, detail: string | undefined): TextKey | undefined {
  if (!detail) return undefined;
  const d = detail.trim().toLowerCase();
  return serverMessageTexts.find((r) => r.code === code && r.messages.includes(d))?.key;
}

export function uiErrorOf(err: unknown): UiError | undefined {
  if (!err || typeof err !== 'object' || !('cause' in err)) return undefined;
  let c: unknown = (err as { cause: unknown }).cause;
  if (typeof c === 'string') {
    try {
      c = JSON.parse(c);
    } catch {
      return undefined;
    }
  }
  if (Array.isArray(c)) c = c[0];
  if (c && typeof c === 'object' && !Array.isArray(c)) return c as UiError;
  return undefined;
}

export function errorMessage(err: unknown): string {
  if (err instanceof Error) return err.message;
  if (err && typeof err === 'object' && typeof (err as { message?: unknown }).message === 'string') {
    return (err as { message: string }).message;
  }
  if (typeof err === 'string') return err;
  try {
    const j = JSON.stringify(err);
    if (j !== undefined) return j;
  } catch {
    /* fall through to the string form */
  }
  return String(err);
}

export function errorCode(err: unknown): string | undefined {
  const u = uiErrorOf(err);
  if (u && u.code !== undefined && u.code !== null) {
    const c = String(u.code);
    if (knownCodes.has(c)) return c;
  }
  const text = errorMessage(err).trim();
  const m1 = /^([a-z_]+)(?:: |$)/.exec(text);
  if (m1 && knownCodes.has(m1[1])) return m1[1];
  const m2 = /^[A-Za-z0-9.\-_/]+: ([a-z_]+)(?:: |$)/.exec(text);
  if (m2 && knownCodes.has(m2[1]) && !clientCodes.has(m2[1])) return m2[1];
  return undefined;
}

export function errorDetail(err: unknown): string | undefined {
  const code = errorCode(err);
  if (!code) return undefined;
  const u = uiErrorOf(err);
  let d: string | undefined;
  if (u && String(u.code) === code && typeof u.msg === 'string') d = u.msg.trim();
  else {
    const text = errorMessage(err);
    const i = text.indexOf(code + ': ');
    if (i >= 0) d = text.slice(i + code.length + 2).trim();
    else if (text.trim() === code) d = undefined;
    else d = text.trim();
  }
  return d && d !== code ? d : undefined;
}

export function textHeuristic(text: string): TextKey | undefined {
  const t = text.toLowerCase();
  const timeoutWord = t.includes('timeout') || t.includes('timed out') || t.includes('deadline');
  if (t.includes('request timed out')) return 'err.requestTimeout';
  if (t.startsWith('connection lost') || t.includes('forcibly closed') || t.includes('connection reset') || t.includes('broken pipe')) return 'err.not_connected';
  if (t.includes('connection refused')) return 'err.conn.refused';
  if (t.includes('wsaeacces') || (t.includes('dial') && t.includes('access permissions'))) return 'err.conn.blocked_local';
  if (t.includes('no such host') || t.includes('lookup')) return 'err.conn.dns';
  if (t.includes('network is unreachable') || t.includes('no route')) return 'err.conn.unreachable';
  if (t.includes('tls handshake') && timeoutWord) return 'err.conn.timeout_tls';
  if (timeoutWord) return 'err.net.timeout';
  if (t.includes('certificate') || t.includes('x509') || t.includes('tls')) return 'err.conn.tls';
  if (t.includes('not connected')) return 'err.not_connected';
  return undefined;
}

/** The port named in a failed "tcp connect" step: "connect ADDRESS: tcp connect". */
function connectStepPort(text: string | undefined): number | undefined {
  if (!text) return undefined;
  const m = /\bconnect (\S+): tcp connect/.exec(text);
  return m ? addressPort(m[1]) : undefined;
}

function timeoutConnectText(port: number | undefined): string {
  return port !== undefined ? translate('err.conn.timeout_connect', { port }) : translate('err.conn.timeout_connectNoPort');
}

/** The display text of a failed call, used by every toast and inline error. */
export function errorText(err: unknown): string {
  const code = errorCode(err);
  if (code) {
    const detail = errorDetail(err);
    const row = serverMessageKey(code, detail);
    if (row) return translate(row);
    let text: string;
    if (code === 'timeout_connect') {
      const u = uiErrorOf(err);
      text = timeoutConnectText(connectStepPort(u ? u.msg : errorMessage(err)));
    } else text = translate(codeTextKey(code));
    if (detailCodes.has(code) && detail) text += ' (' + detail + ')';
    return text;
  }
  const msg = errorMessage(err).trim();
  const h = textHeuristic(msg);
  if (h) return translate(h);
  return msg || translate('err.unknown');
}

function detailAfterCode(error: string | undefined, code: string): string | undefined {
  if (!error) return undefined;
  const p = code + ': ';
  if (!error.startsWith(p)) return undefined;
  const d = error.slice(p.length).trim();
  return d && d !== code ? d : undefined;
}

export function connectionErrorText(error?: string, errCode?: string, address?: string): string {
  const code = errCode ?? '';
  if (connectSet.has(code)) {
    if (code === 'timeout_connect') {
      const port = connectStepPort(error) ?? (address ? addressPort(address) : undefined);
      return timeoutConnectText(port);
    }
    return translate(codeTextKey(code));
  }
  if (code === 'forbidden' && !(error ?? '').match(/^forbidden(:|$)/)) return translate('err.conn.forbidden');
  if (knownCodes.has(code)) {
    const row = serverMessageKey(code, detailAfterCode(error, code));
    return translate(row ?? codeTextKey(code));
  }
  if (!error) return translate('err.unknown');
  const h = textHeuristic(error);
  return h ? translate(h) : error;
}

export function connectionErrorDetails(error?: string, errCode?: string, address?: string): string | undefined {
  const e = (error ?? '').trim();
  if (!e) return undefined;
  return e !== connectionErrorText(error, errCode, address) ? e : undefined;
}

export function serverDetail(error?: string, errCode?: string): string | undefined {
  const code = errCode ?? '';
  if (!detailCodes.has(code)) return undefined;
  const d = detailAfterCode(error, code);
  if (!d || serverMessageKey(code, d)) return undefined;
  return d;
}

export function banInfo(error?: string): { message?: string; expires?: number } {
  if (!error || !error.startsWith('banned: ')) return {};
  let rest = error.slice('banned: '.length);
  let expires: number | undefined;
  const m = /\s*\(until ([0-9TZ:+.\-]+)\)\s*$/.exec(rest);
  if (m) {
    const t = Date.parse(m[1]);
    if (!Number.isNaN(t)) {
      expires = t;
      rest = rest.slice(0, m.index);
    }
  }
  rest = rest.replace(/^\s*you are banned:?/i, '');
  const message = rest.trim() || undefined;
  return { message, expires };
}

const CANCEL_WORDS = /\b(context canceled|connection canceled|connection cancelled|capture canceled|capture cancelled)\b/i;

export function isCancelled(err: unknown): boolean {
  const code = errorCode(err);
  if (code === 'canceled' || code === 'hotkey_canceled') return true;
  return CANCEL_WORDS.test(errorMessage(err));
}

export type CaptureOutcome = 'canceled' | 'leftClick' | 'timeout' | 'unavailable' | 'other';

export function captureOutcome(err: unknown): CaptureOutcome {
  const code = errorCode(err);
  if (code === 'hotkey_canceled' || code === 'canceled' || code === 'shutdown') return 'canceled';
  if (code === 'hotkey_left_click') return 'leftClick';
  if (code === 'hotkey_timeout' || code === 'timeout') return 'timeout';
  if (code === 'hotkeys_unavailable') return 'unavailable';
  const t = errorMessage(err).toLowerCase();
  if (t.includes('left mouse button')) return 'leftClick';
  if (t.includes('deadline exceeded') || t.includes('timed out') || t.includes('no key pressed')) return 'timeout';
  if (isCancelled(err) || t.includes('canceled') || t.includes('cancelled')) return 'canceled';
  return 'other';
}
