// The last quick-connect address and nick, kept in the page's local storage.
const KEY = 'voxharbor.lastConnect';

export interface LastConnect {
  address: string;
  nick: string;
}

export function readLastConnect(): LastConnect {
  try {
    const v = JSON.parse(window.localStorage.getItem(KEY) ?? 'null');
    if (!v || typeof v !== 'object') return { address: '', nick: '' };
    return { address: typeof v.address === 'string' ? v.address : '', nick: typeof v.nick === 'string' ? v.nick : '' };
  } catch {
    return { address: '', nick: '' };
  }
}

export function writeLastConnect(v: LastConnect): void {
  try {
    window.localStorage.setItem(KEY, JSON.stringify({ address: v.address, nick: v.nick }));
  } catch {
    /* storage failures are ignored */
  }
}
