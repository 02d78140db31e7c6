import { describe, expect, it } from 'vitest';
import { buildChannelTree, flattenTree, indexRows, type TreeNode, type TreeRow } from './channelTree';
import type { Channel, UserView } from '../backend/types';
import { chan, user } from '../testing/helpers';

// A server of three channels (2 inside 1) and users 1..9 spread over them;
// each case changes the lists and names the users whose rows must be new
// (a changed record, or a changed place or count of its channel); every
// other row keeps its object.
const channels = [chan(1, 0, 'Lobby'), chan(2, 1, 'Games'), chan(3, 0, 'Quiet')];
const nicks = ['ann', 'Bob', 'cy', 'dee', 'Eve', 'fay', 'gus', 'hal', 'ivy'];
const users = nicks.map((n, i) => user(i + 1, (i % 3) + 1, n));

type Change = (u: UserView[], c: Channel[]) => { users: UserView[]; channels: Channel[] };
const sameUsers: Change = (u, c) => ({ users: u, channels: c });
const mapUser = (sid: number, f: (u: UserView) => UserView): Change => (u, c) => ({ users: u.map((x) => (x.sid === sid ? f(x) : x)), channels: c });

const cases: [string, Change, number[], boolean][] = [
  // name, change, sids whose rows are new, whether the rows' index is kept
  ['nothing changed, new list objects', (u, c) => ({ users: [...u], channels: [...c] }), [], true],
  ['the same lists', sameUsers, [], true],
  ['records equal in content but new objects', (u, c) => ({ users: u.map((x) => ({ ...x })), channels: c }), [1, 2, 3, 4, 5, 6, 7, 8, 9], true],
  ['one user muted', mapUser(5, (x) => ({ ...x, muted: true })), [5], true],
  ['one user renamed without a change of order', mapUser(4, (x) => ({ ...x, nick: 'dean' })), [4], true],
  ['one user renamed to the front of the channel', mapUser(7, (x) => ({ ...x, nick: 'aaron' })), [1, 4, 7], false],
  ['one user moved to another channel', mapUser(9, (x) => ({ ...x, ch: 1 })), [1, 3, 4, 6, 7, 9], false],
  ['the state lists its users in another order', (u, c) => ({ users: [...u].reverse(), channels: c }), [], true],
  ['one user left', (u, c) => ({ users: u.filter((x) => x.sid !== 1), channels: c }), [4, 7], false],
];

const userRows = (rows: TreeRow[]) => new Map(rows.flatMap((r) => (r.type === 'user' ? [[r.user.sid, r] as const] : [])));

describe('reuse across states', () => {
  it.each(cases)('%s', (_name, change, fresh, indexKept) => {
    const tree = buildChannelTree(channels, users);
    const rows = flattenTree(tree, () => false);
    const index = indexRows(rows);
    const next = change(users, channels);
    const tree2 = buildChannelTree(next.channels, next.users, tree);
    const rows2 = flattenTree(tree2, () => false, rows);

    // The rows are what a tree built from nothing gives.
    const plain = flattenTree(buildChannelTree(next.channels, next.users), () => false);
    const shape = (rs: TreeRow[]) => rs.map((r) => [r.key, r.level, r.pos, r.size, r.parentKey, r.type === 'user' ? r.user : r.node.channel]);
    expect(shape(rows2)).toEqual(shape(plain));
    expect(rows2.map((r) => (r.type === 'user' ? r.user : undefined))).toEqual(plain.map((r) => (r.type === 'user' ? r.user : undefined)));

    // Any row, channel or user, is the earlier one exactly when nothing it shows changed.
    const earlier = new Map(rows.map((r) => [r.key, r]));
    const content = (r: TreeRow) => [r.type === 'user' ? r.user : r.node, r.level, r.pos, r.size, r.parentKey, r.type === 'channel' ? [r.expanded, r.hasContent] : []];
    for (const r of rows2) {
      const e = earlier.get(r.key);
      const same = !!e && content(e).every((x, i) => (Array.isArray(x) ? JSON.stringify(x) === JSON.stringify(content(r)[i]) : x === content(r)[i]));
      if (same) expect(r, r.key).toBe(e);
      else expect(r, r.key).not.toBe(e);
    }

    const before = userRows(rows);
    const after = userRows(rows2);
    for (const [sid, row] of after) {
      if (fresh.includes(sid)) expect(row, `user ${sid}`).not.toBe(before.get(sid));
      else expect(row, `user ${sid}`).toBe(before.get(sid));
    }
    // A channel whose users and sub-channels are unchanged keeps its node and row.
    const changedChannels = new Set(fresh.flatMap((sid) => [before.get(sid)?.user.ch, after.get(sid)?.user.ch]));
    const nodeOf = (t: TreeNode[], id: number): TreeNode | undefined => t.flatMap(function all(n): TreeNode[] { return [n, ...n.children.flatMap(all)]; }).find((n) => n.channel.id === id);
    for (const c of channels) {
      const touched = changedChannels.has(c.id) || (c.id === 1 && changedChannels.has(2));
      if (touched) expect(nodeOf(tree2, c.id), `channel ${c.id}`).not.toBe(nodeOf(tree, c.id));
      else expect(nodeOf(tree2, c.id), `channel ${c.id}`).toBe(nodeOf(tree, c.id));
    }
    if (fresh.length === 0 && next.users.every((u, i) => u === users[i])) expect(tree2).toBe(tree);

    const index2 = indexRows(rows2, index);
    if (indexKept) expect(index2.index).toBe(index.index);
    else expect(index2.index).not.toBe(index.index);
    expect([...index2.index]).toEqual(rows2.map((r, i) => [r.key, i]));
  });

  it('keeps the sorted users of a channel whose records are all unchanged', () => {
    const tree = buildChannelTree(channels, users);
    const again = buildChannelTree(channels, [...users], tree);
    expect(again).toBe(tree);
    expect(again[0].users).toBe(tree[0].users);
  });

  it('sorts anew when a rename changes the order, and keeps the new order after', () => {
    const tree = buildChannelTree(channels, users);
    expect(tree[1].users.map((u) => u.nick)).toEqual(['cy', 'fay', 'ivy']);
    const renamed = users.map((u) => (u.sid === 9 ? { ...u, nick: 'al' } : u));
    const tree2 = buildChannelTree(channels, renamed, tree);
    expect(tree2[1].users.map((u) => u.nick)).toEqual(['al', 'cy', 'fay']);
    const muted = renamed.map((u) => (u.sid === 3 ? { ...u, muted: true } : u));
    const tree3 = buildChannelTree(channels, muted, tree2);
    expect(tree3[1].users.map((u) => [u.nick, !!u.muted])).toEqual([['al', false], ['cy', true], ['fay', false]]);
  });

  it('gives a collapsed channel a new row and keeps every other row, also those whose place shifted', () => {
    const tree = buildChannelTree(channels, users);
    const rows = flattenTree(tree, () => false);
    const rows2 = flattenTree(tree, (id) => id === 2, rows);
    const byKey = new Map(rows.map((r) => [r.key, r]));
    expect(rows2.map((r) => r.key)).toEqual(flattenTree(tree, (id) => id === 2).map((r) => r.key));
    for (const r of rows2) {
      if (r.key === 'c:2') expect(r, r.key).not.toBe(byKey.get(r.key));
      else expect(r, r.key).toBe(byKey.get(r.key));
    }
    expect(rows2.find((r) => r.key === 'c:2')).toMatchObject({ expanded: false });
  });
});
