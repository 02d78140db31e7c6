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
  return a.length === b.length && a.every((x, i) => x === b[i]);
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
  const sortUsers = (l: UserView[]) => l.sort((a, b) => collator.compare(a.nick, b.nick) || a.sid - b.sid);
  // The collator is slow; when a channel holds the same sessions with the
  // same nicks as before, the previous order still holds.
  const orderUsers = (l: UserView[], before: UserView[] | undefined): UserView[] => {
    if (!before || before.length !== l.length) return sortUsers(l);
    const bySid = new Map(l.map((u) => [u.sid, u]));
    const out: UserView[] = [];
    for (const b of before) {
      const u = bySid.get(b.sid);
      if (!u || u.nick !== b.nick) return sortUsers(l);
      out.push(u);
    }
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

/** The visible rows in document order, with their tree positions. */
export function flattenTree(roots: TreeNode[], isCollapsed: (id: number) => boolean): TreeRow[] {
  const rows: TreeRow[] = [];
  const walk = (nodes: TreeNode[], level: number, parentKey?: string, leadUsers = 0) => {
    const size = leadUsers + nodes.length;
    nodes.forEach((n, i) => {
      const hasContent = n.children.length > 0 || n.users.length > 0;
      const expanded = hasContent && !isCollapsed(n.channel.id);
      const key = channelKey(n.channel.id);
      rows.push({ type: 'channel', key, node: n, level, pos: leadUsers + i + 1, size, parentKey, expanded, hasContent });
      if (expanded) {
        const inner = n.users.length + n.children.length;
        n.users.forEach((u, j) => rows.push({ type: 'user', key: userKey(u), user: u, level: level + 1, pos: j + 1, size: inner, parentKey: key }));
        walk(n.children, level + 1, key, n.users.length);
      }
    });
  };
  walk(roots, 1);
  return rows;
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
