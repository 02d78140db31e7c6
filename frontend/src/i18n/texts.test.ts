import { beforeAll, describe, expect, it } from 'vitest';
import { de } from './de';
import { en, type Entry } from './en';
import { loadLanguage, translateIn } from './translate';

const GROUPS: [string, number][] = [
  ['common', 13], ['home', 33], ['conn', 27], ['server', 21], ['channel', 52], ['codec', 12], ['user', 24], ['role', 3],
  ['self', 29], ['chat', 71], ['system', 6], ['emoji', 10], ['poke', 8], ['userInfo', 12], ['kick', 5], ['mod', 2],
  ['ban', 11], ['bans', 11], ['privkey', 10], ['join', 2], ['bookmark', 7], ['lightbox', 1], ['kicked', 9], ['cert', 7],
  ['settings', 8], ['audio', 77], ['hotkeys', 30], ['whisper', 26], ['notify', 49], ['sound', 16], ['appearance', 30],
  ['avatar', 8], ['identity', 19], ['advanced', 14], ['palette', 12], ['demo', 12], ['sidebar', 2], ['copy', 6],
  ['toast', 48], ['err', 57], ['crash', 4], ['boot', 3], ['firewall', 8], ['voice', 5], ['consent', 8], ['privacy', 6],
  ['end', 2], ['screen', 112],
];
const PLURALS = ['server.online', 'channel.deleteSubs', 'channel.deleteUsers', 'channel.totalInside', 'chat.memberCount', 'chat.newMessages', 'chat.reactedBy', 'chat.uploading', 'poke.more', 'notify.dmManyTitle', 'screen.viewers'];

const placeholders = (e: Entry): string[] => {
  const texts = typeof e === 'string' ? [e] : [e.one, e.other];
  return [...new Set(texts.flatMap((t) => [...t.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1])))].sort();
};

describe('text tables', () => {
  beforeAll(() => loadLanguage('de'));
  const keys = Object.keys(en) as (keyof typeof en)[];

  it('hold 948 keys in the 48 groups, in table order', () => {
    expect(keys).toHaveLength(948);
    expect(GROUPS.reduce((s, [, n]) => s + n, 0)).toBe(948);
    const order: string[] = [];
    const count = new Map<string, number>();
    for (const k of keys) {
      const g = k.split('.')[0];
      if (order[order.length - 1] !== g) order.push(g);
      count.set(g, (count.get(g) ?? 0) + 1);
    }
    expect(order).toEqual(GROUPS.map(([g]) => g));
    for (const [g, n] of GROUPS) expect(count.get(g), g).toBe(n);
  });

  it('give German for every key with the same placeholders and plural shape', () => {
    expect(Object.keys(de).sort()).toEqual([...keys].sort());
    for (const k of keys) {
      const a = en[k] as Entry;
      const b = de[k];
      expect(typeof b, k).toBe(typeof a);
      expect(placeholders(b), k).toEqual(placeholders(a));
      if (typeof b === 'string') expect(b.trim(), k).not.toBe('');
    }
    const plural = keys.filter((k) => typeof en[k] !== 'string');
    expect(plural.sort()).toEqual([...PLURALS].sort());
  });

  it('write the product name in lower case', () => {
    for (const k of keys) for (const e of [en[k], de[k]]) for (const t of typeof e === 'string' ? [e] : [e.one, e.other]) expect(t, k).not.toMatch(/Voxharbor|VoxHarbor|VOXHARBOR/);
  });

  it.each([
    ['en', 'poke.more', 1, '1 more poke'],
    ['en', 'poke.more', 2, '2 more pokes'],
    ['en', 'chat.memberCount', 0, '0 members'],
    ['en', 'notify.dmManyTitle', 1, 'Message from Lea'],
    ['en', 'notify.dmManyTitle', 3, '3 messages from Lea'],
    ['de', 'chat.reactedBy', 1, 'Lea hat mit 👍 reagiert'],
    ['de', 'chat.reactedBy', 2, 'Lea haben mit 👍 reagiert'],
    ['de', 'screen.viewers', 1, '1 Zuschauer'],
    ['de', 'screen.viewers', 5, '5 Zuschauer'],
  ] as const)('%s %s with count %d reads %j', (lang, key, count, want) => {
    expect(translateIn(lang, key, { count, nick: 'Lea', names: 'Lea', emoji: '👍' })).toBe(want);
  });

  it('leaves placeholders without a parameter as written', () => {
    expect(translateIn('en', 'err.conn.timeout_connect')).toContain('{port}');
    expect(translateIn('en', 'err.conn.timeout_connect', { port: 4000 })).toContain('port 4000 ');
    expect(translateIn('en', 'system.moved', { nick: 'A' })).toBe('A moved to {channel}');
  });

  it.each([
    ['err.rate_limited', 'Slow down — too many requests.'],
    ['err.conn.refused', 'The server refused the connection (TCP): nothing accepts connections on that port. Is the server running, and is the port (default 9987) right?'],
    ['toast.joinFailed', "Couldn't join the channel"],
    ['notify.identityDamagedBody', "A new identity was created, so servers won't recognize you (roles, DMs). The old file was saved as {backup}; restore it to get your identity back."],
    ['screen.endedWindow', 'Window closed – sharing stopped'],
    ['boot.unavailableBody', "The voxharbor core didn't answer. Restart the app; if this keeps happening, reinstall it."],
    ['consent.hint', 'You can change this any time in Settings → Voice & audio.'],
    ['poke.noMessage', '👋'],
    ['role.mod', 'Moderator'],
  ] as const)('quotes %s verbatim', (key, text) => {
    expect(en[key]).toBe(text);
  });
});
