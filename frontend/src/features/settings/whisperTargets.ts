// What a whisper list's editor offers and shows: the channel and user
// choices (including targets that are gone, so that they can be removed),
// the summaries on the select buttons, and the scope.
import type { Channel, UserView } from '../../backend/types';
import { buildChannelTree, collator, treeOrder } from '../../lib/channelTree';

export interface TargetOption {
  value: string;
  label: string;
  /** A note after the label ("unknown", "offline"). */
  hint?: string;
  indent?: number;
}

/** Every channel in tree order, indented by depth, then selected ids that no longer exist. */
export function channelOptions(channels: Channel[], selected: number[], unknown: string): TargetOption[] {
  const out: TargetOption[] = treeOrder(buildChannelTree(channels, [])).map((n) => ({ value: String(n.channel.id), label: n.channel.name, indent: n.depth * 14 }));
  const known = new Set(channels.map((c) => c.id));
  for (const id of selected) if (!known.has(id)) out.push({ value: String(id), label: '#' + id, hint: unknown });
  return out;
}

/** Online users but the own session, one per user id, by nick; then selected ids that are not online. */
export function userOptions(users: UserView[], selfSession: number | undefined, selected: string[], offline: string): TargetOption[] {
  const byUid = new Map<string, UserView>();
  for (const u of users) if (u.sid !== selfSession && u.uid && !byUid.has(u.uid)) byUid.set(u.uid, u);
  const out: TargetOption[] = [...byUid.values()].sort((a, b) => collator.compare(a.nick, b.nick)).map((u) => ({ value: u.uid, label: u.nick }));
  for (const uid of selected) if (!byUid.has(uid)) out.push({ value: uid, label: uid.slice(0, 10) + '…', hint: offline });
  return out;
}

/** The channel select's button: the selected names, "#id" for those that are gone. */
export function channelSummary(channels: Channel[], selected: number[], none: string): string {
  if (!selected.length) return none;
  const byId = new Map(channels.map((c) => [c.id, c.name]));
  return selected.map((id) => byId.get(id) ?? '#' + id).join(', ');
}

/** The user select's button: the nicks, or the start of the id for those not online. */
export function userSummary(users: UserView[], selected: string[], none: string): string {
  if (!selected.length) return none;
  const nick = new Map<string, string>();
  for (const u of users) if (u.uid && !nick.has(u.uid)) nick.set(u.uid, u.nick);
  return selected.map((uid) => nick.get(uid) ?? uid.slice(0, 6) + '…').join(', ');
}

/** A selection with one value switched on or off; the others keep their order. */
export function toggled<T>(list: readonly T[], value: T, on: boolean): T[] {
  const rest = list.filter((x) => x !== value);
  return on ? [...rest, value] : rest;
}

/** The ids of a list's channels, as numbers (settings written by hand may hold anything). */
export function channelIds(list: readonly unknown[]): number[] {
  return list.filter((x): x is number => typeof x === 'number' && Number.isInteger(x) && x > 0);
}
