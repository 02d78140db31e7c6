// Server addresses as the user types them: the comparable host:port form, the
// port, and the bookmark an address belongs to.
import type { Bookmark } from '../backend/types';

/** The page's comparable form of a server address: host:port, default port 9987. */
export function comparableAddress(text: string): string {
  let s = (text ?? '').trim();
  s = s.replace(/^(wss|https):\/\//i, '');
  if (s.endsWith('/')) s = s.slice(0, -1);
  let host: string;
  let port = '';
  if (s.startsWith('[')) {
    const end = s.indexOf(']');
    if (end < 0) host = s.slice(1);
    else {
      host = s.slice(1, end);
      if (s[end + 1] === ':' && s.length > end + 2) port = s.slice(end + 2);
    }
  } else {
    const colons = s.split(':').length - 1;
    if (colons === 1) {
      const i = s.indexOf(':');
      host = s.slice(0, i);
      port = s.slice(i + 1);
    } else host = s;
  }
  if (!port) port = '9987';
  host = host.toLowerCase();
  if (host.endsWith('.')) host = host.slice(0, -1);
  if (host.includes(':')) host = '[' + host + ']';
  const n = Number(port);
  const portText = /^\d+$/.test(port) && n !== 0 ? String(n) : port;
  return host + ':' + portText;
}

export function addressPort(text: string): number | undefined {
  const c = comparableAddress(text);
  const p = c.slice(c.lastIndexOf(':') + 1);
  if (!/^\d+$/.test(p)) return undefined;
  const n = Number(p);
  return n >= 1 && n <= 65535 ? n : undefined;
}

export function findBookmark(bookmarks: Bookmark[], address: string, nick?: string): Bookmark | undefined {
  const a = comparableAddress(address);
  const n = (nick ?? '').trim().toLowerCase();
  return bookmarks.find((b) => comparableAddress(b.address) === a && (b.nick ?? '').trim().toLowerCase() === n);
}
