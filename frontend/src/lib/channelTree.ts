// The channel tree model: nodes built from the flat channel and user lists,
// unchanged nodes reused from the previous tree, and the flat list of rows
// the tree shows.
import type { Channel, Perms, SelfView, UserView } from '../backend/types';

export interface TreeNode {
  channel: Channel;
  depth: number;
  children: TreeNode[];
  users: UserView[];
  total: number;
}

export const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

function sameList<T>(a: readonly T[], b: readonly T[]): boolean {
  return a === b || (a.length === b.length && a.every((x, i) => x === b[i]));
}

/**
 * How a channel's sorted users came from its users in the state's order:
 * sorted[k] = input[order[k]]. Kept per sorted list, which the next tree
 * reuses or replaces.
 */
interface UserOrder {
  input: readonly UserView[];
  order: readonly number[];
}
const userOrders = new WeakMap<readonly UserView[], UserOrder>();

/**
 * The users of `l` in the order they had before, when `l` holds the same
 * sessions with the same nicks at the same places as the earlier input: the
 * earlier sorted list itself when every record is unchanged, else a new one
 * with the changed records in place. Undefined when the order must be made anew.
 */
function reorder(memo: UserOrder, l: UserView[], sorted: UserView[]): UserView[] | undefined {
  const { input, order } = memo;
  if (input.length !== l.length) return undefined;
  let same = true;
  for (let i = 0; i < l.length; i++) {
    const a = input[i];
    const b = l[i];
    if (a === b) continue;
    if (a.sid !== b.sid || a.nick !== b.nick) return undefined;
    same = false;
  }
  if (same) {
    userOrders.set(sorted, { input: l, order });
    return sorted;
  }
  const out = order.map((i) => l[i]);
  userOrders.set(out, { input: l, order });
  return out;
}

export function buildChannelTree(channels: Channel[], users: UserView[], prev: TreeNode[] = []): TreeNode[] {
  const byId = new Map<number, Channel>();
  for (const c of channels) byId.set(c.id, c);
  const usersOf = new Map<number, UserView[]>();
  for (const u of users) {
    if (!byId.has(u.ch)) continue;
    let l = usersOf.get(u.ch);
    if (!l) usersOf.set(u.ch, (l = []));
    l.push(u);
  }
  const kids = new Map<number, Channel[]>();
  const roots: Channel[] = [];
  for (const c of channels) {
    const parent = c.parent ?? 0;
    let ok = parent !== 0 && byId.has(parent);
    if (ok) {
      let cur: number | undefined = parent;
      for (let steps = 0; cur && steps <= channels.length; steps++) {
        if (cur === c.id) {
          ok = false;
          break;
        }
        cur = byId.get(cur)?.parent ?? 0;
      }
    }
    if (ok) {
      let l = kids.get(parent);
      if (!l) kids.set(parent, (l = []));
      l.push(c);
    } else roots.push(c);
  }
  const sortChannels = (l: Channel[]) =>
    l.sort((a, b) => (a.sort ?? 0) - (b.sort ?? 0) || collator.compare(a.name, b.name) || a.id - b.id);
  // The collator is slow, and a large server's channel holds thousands: a
  // channel whose sessions and nicks are as before keeps the order it had.
  const orderUsers = (l: UserView[], before: UserView[] | undefined): UserView[] => {
    const memo = before && userOrders.get(before);
    const kept = memo && reorder(memo, l, before!);
    if (kept) return kept;
    const order = Array.from(l, (_, i) => i).sort((a, b) => collator.compare(l[a].nick, l[b].nick) || l[a].sid - l[b].sid);
    const out = order.map((i) => l[i]);
    userOrders.set(out, { input: l, order });
    return out;
  };

  const prevById = new Map<number, TreeNode>();
  const walkPrev = (ns: TreeNode[]) => ns.forEach((n) => (prevById.set(n.channel.id, n), walkPrev(n.children)));
  walkPrev(prev);

  const seen = new Set<number>();
  const build = (c: Channel, depth: number): TreeNode | undefined => {
    if (seen.has(c.id)) return undefined;
    seen.add(c.id);
    const children: TreeNode[] = [];
    for (const k of sortChannels(kids.get(c.id) ?? [])) {
      const n = build(k, depth + 1);
      if (n) children.push(n);
    }
    const old = prevById.get(c.id);
    const us = orderUsers(usersOf.get(c.id) ?? [], old?.users);
    const total = us.length + children.reduce((s, n) => s + n.total, 0);
    if (old && old.channel === c && old.depth === depth && old.total === total && sameList(old.children, children) && sameList(old.users, us)) {
      return old;
    }
    return {
      channel: c,
      depth,
      children: old && sameList(old.children, children) ? old.children : children,
      users: old && sameList(old.users, us) ? old.users : us,
      total,
    };
  };
  const out: TreeNode[] = [];
  for (const r of sortChannels(roots)) {
    const n = build(r, 0);
    if (n) out.push(n);
  }
  return sameList(prev, out) ? prev : out;
}

export type TreeRow =
  | { type: 'channel'; key: string; node: TreeNode; level: number; pos: number; size: number; parentKey?: string; expanded: boolean; hasContent: boolean }
  | { type: 'user'; key: string; user: UserView; level: number; pos: number; size: number; parentKey: string };

type UserRowModel = Extract<TreeRow, { type: 'user' }>;

export const channelKey = (id: number) => 'c:' + id;
export const userKey = (u: UserView) => 'u:' + u.uid + ':' + u.sid;
export const collapseKey = (address: string, id: number) => address + '#' + id;

/** Every node in tree order (parents before their children). */
export function treeOrder(nodes: TreeNode[], out: TreeNode[] = []): TreeNode[] {
  for (const n of nodes) {
    out.push(n);
    treeOrder(n.children, out);
  }
  return out;
}

/**
 * The visible rows in document order, with their tree positions. With the
 * rows made before (`prev`), a row that is the same as the one at its place
 * then (same node or user record, same position) is that row itself, so the
 * rows' components skip re-rendering; a user row whose record changed keeps
 * its key string.
 */
export function flattenTree(roots: TreeNode[], isCollapsed: (id: number) => boolean, prev: readonly TreeRow[] = []): TreeRow[] {
  const rows: TreeRow[] = [];
  // A row is looked for at its own place first (a "state" mostly keeps every
  // place), then, once places have shifted, by its channel id or session.
  let channelRows: Map<number, TreeRow> | undefined;
  let userRows: Map<number, TreeRow> | undefined;
  const byId = () => {
    channelRows = new Map();
    userRows = new Map();
    for (const r of prev) {
      if (r.type === 'channel') channelRows.set(r.node.channel.id, r);
      else userRows.set(r.user.sid, r);
    }
  };
  const prevChannel = (id: number): TreeRow | undefined => {
    const at = prev[rows.length];
    if (at?.type === 'channel' && at.node.channel.id === id) return at;
    if (!channelRows) byId();
    return channelRows!.get(id);
  };
  const prevUser = (u: UserView): UserRowModel | undefined => {
    let at: TreeRow | undefined = prev[rows.length];
    if (at?.type !== 'user' || at.user.sid !== u.sid) {
      if (!userRows) byId();
      at = userRows!.get(u.sid);
    }
    return at?.type === 'user' && at.user.uid === u.uid ? at : undefined;
  };
  const walk = (nodes: TreeNode[], level: number, parentKey?: string, leadUsers = 0) => {
    const size = leadUsers + nodes.length;
    for (let i = 0; i < nodes.length; i++) {
      const n = nodes[i];
      const hasContent = n.children.length > 0 || n.users.length > 0;
      const expanded = hasContent && !isCollapsed(n.channel.id);
      const pos = leadUsers + i + 1;
      const was = prevChannel(n.channel.id);
      const key = was ? was.key : channelKey(n.channel.id);
      if (was?.type === 'channel' && was.node === n && was.level === level && was.pos === pos && was.size === size && was.parentKey === parentKey && was.expanded === expanded && was.hasContent === hasContent) {
        rows.push(was);
      } else {
        rows.push({ type: 'channel', key, node: n, level, pos, size, parentKey, expanded, hasContent });
      }
      if (!expanded) continue;
      const inner = n.users.length + n.children.length;
      for (let j = 0; j < n.users.length; j++) {
        const u = n.users[j];
        const at = prevUser(u);
        if (at && at.user === u && at.level === level + 1 && at.pos === j + 1 && at.size === inner && at.parentKey === key) rows.push(at);
        else rows.push({ type: 'user', key: at ? at.key : userKey(u), user: u, level: level + 1, pos: j + 1, size: inner, parentKey: key });
      }
      walk(n.children, level + 1, key, n.users.length);
    }
  };
  walk(roots, 1);
  return rows;
}

export interface RowIndex {
  rows: readonly TreeRow[];
  /** Each row's place by its key. */
  index: Map<string, number>;
}

/** The rows' places by key; the earlier index itself when every row keeps its key and place. */
export function indexRows(rows: readonly TreeRow[], prev?: RowIndex): RowIndex {
  if (prev && prev.rows.length === rows.length) {
    let same = true;
    for (let i = 0; i < rows.length && same; i++) same = rows[i].key === prev.rows[i].key;
    if (same) return prev.rows === rows ? prev : { rows, index: prev.index };
  }
  return { rows, index: new Map(rows.map((r, i) => [r.key, i])) };
}

export function roleRank(role?: string): number {
  return role === 'admin' ? 3 : role === 'mod' ? 2 : role === 'user' ? 1 : 0;
}

export function permsOver(self: SelfView | undefined, target: UserView): Perms {
  const p: Perms = { ...(self?.perms ?? {}) };
  if (roleRank(target.role) > roleRank(self?.role)) {
    p.move = false;
    p.serverMute = false;
    p.kick = false;
    p.ban = false;
  }
  return p;
}

export function canEditChannel(self: SelfView | undefined, c: Channel): boolean {
  return !!self?.perms?.manageChannels || (!c.permanent && !!c.owner && c.owner === self?.uid);
}

/** The own channel and its ancestors, walked up by parent. */
export function ancestry(channelsById: Map<number, Channel>, id: number): number[] {
  const out: number[] = [];
  const seen = new Set<number>();
  let cur: number | undefined = id;
  while (cur && !seen.has(cur) && channelsById.has(cur)) {
    seen.add(cur);
    out.push(cur);
    cur = channelsById.get(cur)?.parent;
  }
  return out;
}
