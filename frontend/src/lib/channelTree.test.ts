import { describe, expect, it } from 'vitest';
import { buildChannelTree, canEditChannel, flattenTree, permsOver, type TreeNode } from './channelTree';
import type { SelfView } from '../backend/types';
import { chan, user } from '../testing/helpers';

const names = (ns: TreeNode[]): unknown[] => ns.map((n) => (n.children.length ? [n.channel.name, names(n.children)] : n.channel.name));

describe('buildChannelTree', () => {
  it('turns parent cycles and missing parents into roots', () => {
    const t = buildChannelTree([chan(1, 2, 'A'), chan(2, 1, 'B'), chan(3, 99, 'C'), chan(4, 3, 'D'), chan(5, 5, 'E')], []);
    expect(names(t)).toEqual(['A', 'B', ['C', ['D']], 'E']);
  });

  it('sorts by sort, then by name with numbers and no case, then by id', () => {
    const t = buildChannelTree(
      [chan(1, 0, 'Room 10'), chan(2, 0, 'room 2'), chan(3, 0, 'Zeta', { sort: -1 }), chan(4, 0, 'Éclair'), chan(5, 0, 'eclair')],
      [],
    );
    expect(names(t)).toEqual(['Zeta', 'Éclair', 'eclair', 'room 2', 'Room 10']);
  });

  it('counts users of the subtree, sorts them and hides users of unknown channels', () => {
    const users = [user(3, 2, 'bob'), user(2, 2, 'Bob'), user(1, 1, 'ann'), user(9, 77, 'ghost'), user(4, 3, 'cy')];
    const t = buildChannelTree([chan(1), chan(2, 1), chan(3, 2)], users);
    expect(t[0].total).toBe(4);
    expect(t[0].children[0].total).toBe(3);
    expect(t[0].children[0].users.map((u) => u.sid)).toEqual([2, 3]);
    expect(t[0].depth).toBe(0);
    expect(t[0].children[0].children[0].depth).toBe(2);
  });

  it('reuses unchanged nodes so one changed user changes only its branch', () => {
    const channels = [chan(1), chan(2), chan(3, 2)];
    const users = [user(1, 1), user(2, 3), user(3, 2)];
    const a = buildChannelTree(channels, users);
    expect(buildChannelTree(channels, users, a)).toBe(a);
    const changed = users.map((u) => (u.sid === 2 ? { ...u, muted: true } : u));
    const b = buildChannelTree(channels, changed, a);
    expect(b).not.toBe(a);
    expect(b[0]).toBe(a[0]);
    expect(b[1]).not.toBe(a[1]);
    expect(b[1].users).toBe(a[1].users);
    expect(b[1].children[0]).not.toBe(a[1].children[0]);
  });

  it('flattens visible rows with their tree positions and skips collapsed content', () => {
    const t = buildChannelTree([chan(1), chan(2, 1), chan(3)], [user(1, 1, 'a'), user(2, 2, 'b')]);
    const rows = flattenTree(t, () => false);
    expect(rows.map((r) => [r.key, r.level, r.pos, r.size])).toEqual([
      ['c:1', 1, 1, 2],
      ['u:uid1:1', 2, 1, 2],
      ['c:2', 2, 2, 2],
      ['u:uid2:2', 3, 1, 1],
      ['c:3', 1, 2, 2],
    ]);
    expect(flattenTree(t, (id) => id === 1).map((r) => r.key)).toEqual(['c:1', 'c:3']);
  });
});

describe('permissions towards a user', () => {
  const mod: SelfView = { session: 1, uid: 'me', nick: 'me', channel: 1, muted: false, deaf: false, away: false, role: 'mod', perms: { move: true, kick: true, ban: true, serverMute: true, manageRoles: true } };
  it.each([
    ['admin', { move: false, kick: false, ban: false, serverMute: false, manageRoles: true }],
    ['mod', { move: true, kick: true, ban: true, serverMute: true, manageRoles: true }],
    ['user', { move: true, kick: true, ban: true, serverMute: true, manageRoles: true }],
  ])('a moderator towards a %s', (role, want) => {
    expect(permsOver(mod, user(5, 1, 'x', { role }))).toEqual(want);
  });

  it('lets owners edit their temporary channels', () => {
    expect(canEditChannel(mod, chan(1, 0, 'x', { permanent: false, owner: 'me' }))).toBe(true);
    expect(canEditChannel(mod, chan(1, 0, 'x', { permanent: true, owner: 'me' }))).toBe(false);
    expect(canEditChannel({ ...mod, perms: { manageChannels: true } }, chan(1))).toBe(true);
  });
});
