// What the dialogs send: pure functions from a dialog's fields (and the
// record it edits) to the operation's arguments.
import type { Bookmark, Channel, Perms, ServerInfo, UserView } from '../../backend/types';
import { findBookmark } from '../../i18n/address';
import type { TextKey } from '../../i18n/translate';

export interface Codec {
  bitrate: number;
  music: boolean;
}

export const codecPresets = [
  { id: 'voice', bitrate: 32000, music: false, label: 'codec.voice', hint: 'codec.voiceHint' },
  { id: 'hd', bitrate: 48000, music: false, label: 'codec.hd', hint: 'codec.hdHint' },
  { id: 'ultra', bitrate: 64000, music: false, label: 'codec.ultra', hint: 'codec.ultraHint' },
  { id: 'music', bitrate: 128000, music: true, label: 'codec.music', hint: 'codec.musicHint' },
] as const satisfies readonly { id: string; bitrate: number; music: boolean; label: TextKey; hint: TextKey }[];

/** The preset a codec matches by bit rate and music flag, else "custom". */
export const presetOf = (c: Codec): string => codecPresets.find((p) => p.bitrate === c.bitrate && p.music === c.music)?.id ?? 'custom';

/** A channel's codec when it has a bit rate, else 48 kbit/s voice. */
export const startCodec = (ch?: Channel): Codec => (ch?.codec?.bitrate ? { bitrate: ch.codec.bitrate, music: !!ch.codec.music } : { bitrate: 48000, music: false });

export const banDurations = [
  { sec: 3600, label: 'ban.1h' },
  { sec: 86400, label: 'ban.1d' },
  { sec: 604800, label: 'ban.7d' },
  { sec: 2592000, label: 'ban.30d' },
  { sec: 0, label: 'ban.permanent' },
] as const satisfies readonly { sec: number; label: TextKey }[];
export const DEFAULT_BAN_SEC = 86400;

/** A count field's value: floored, at least 0; anything that is not a number counts as 0. */
export function countValue(text: string | number): number {
  const n = typeof text === 'number' ? text : text.trim() === '' ? NaN : Number(text);
  return Number.isFinite(n) ? Math.max(0, Math.floor(n)) : 0;
}

export const CHANNEL_NAME_MAX = 64;
const codePoints = (s: string) => Array.from(s).length;

/** The problem of a channel name, if any; an empty field shows none but still blocks the submit. */
export function channelNameProblem(name: string): TextKey | undefined {
  const t = name.trim();
  if (!t) return 'channel.nameRequired';
  if (codePoints(t) > CHANNEL_NAME_MAX) return 'channel.nameTooLong';
  return undefined;
}

export interface ChannelFields {
  name: string;
  topic: string;
  password: string;
  removePassword: boolean;
  maxUsers: string;
  permanent: boolean;
  join: boolean;
  desc: string;
  codec: Codec;
  noVoice: boolean;
}

export function channelFields(ch: Channel | undefined, perms: Perms | undefined): ChannelFields {
  return {
    name: ch?.name ?? '',
    topic: ch?.topic ?? '',
    password: '',
    removePassword: false,
    maxUsers: String(ch?.maxUsers ?? 0),
    permanent: ch ? !!ch.permanent : !!perms?.manageChannels,
    join: true,
    desc: ch?.desc ?? '',
    codec: startCodec(ch),
    noVoice: !!ch?.noVoice,
  };
}

export function channelCreateRequest(f: ChannelFields, parent: number, perms: Perms | undefined): Record<string, unknown> {
  const req: Record<string, unknown> = { parent, name: f.name.trim() };
  const topic = f.topic.trim();
  const desc = f.desc.trim();
  if (topic) req.topic = topic;
  if (desc) req.desc = desc;
  req.sort = 0;
  if (f.password) req.password = f.password;
  req.maxUsers = countValue(f.maxUsers);
  req.permanent = !!perms?.manageChannels && f.permanent;
  req.noVoice = f.noVoice;
  req.codec = { ...f.codec };
  req.join = f.join;
  return req;
}

/** The id and only the changed members; none when nothing changed. */
export function channelEditChanges(ch: Channel, f: ChannelFields, perms: Perms | undefined): Record<string, unknown> | undefined {
  const out: Record<string, unknown> = {};
  const name = f.name.trim();
  if (name !== ch.name) out.name = name;
  const topic = f.topic.trim();
  if (topic !== (ch.topic ?? '')) out.topic = topic;
  if (f.desc !== (ch.desc ?? '')) out.desc = f.desc;
  if (f.removePassword) out.password = '';
  else if (f.password) out.password = f.password;
  const max = countValue(f.maxUsers);
  if (max !== (ch.maxUsers ?? 0)) out.maxUsers = max;
  if (perms?.manageChannels && f.permanent !== !!ch.permanent) out.permanent = f.permanent;
  if (f.noVoice !== !!ch.noVoice) out.noVoice = f.noVoice;
  // Compared with the codec the dialog started from, so a channel without one is no change.
  const was = startCodec(ch);
  if (f.codec.bitrate !== was.bitrate || f.codec.music !== was.music) out.codec = { ...f.codec };
  return Object.keys(out).length ? { id: ch.id, ...out } : undefined;
}

export interface ServerFields {
  name: string;
  welcome: string;
  maxUsers: string;
  defaultChannel: number;
  afkChannel: number;
  afkMinutes: string;
}

export function serverFields(s: ServerInfo): ServerFields {
  return {
    name: s.name ?? '',
    welcome: s.welcome ?? '',
    maxUsers: String(s.maxUsers ?? 0),
    defaultChannel: s.defaultChannel ?? 0,
    afkChannel: s.afkChannel ?? 0,
    afkMinutes: String(Math.round((s.afkAfterSec ?? 0) / 60)),
  };
}

/** Only the changed members of the server record; none when nothing changed. */
export function serverEditChanges(s: ServerInfo, f: ServerFields): Record<string, unknown> | undefined {
  const out: Record<string, unknown> = {};
  const name = f.name.trim();
  if (name && name !== (s.name ?? '')) out.name = name;
  if (f.welcome !== (s.welcome ?? '')) out.welcome = f.welcome;
  const max = countValue(f.maxUsers);
  if (max !== (s.maxUsers ?? 0)) out.maxUsers = max;
  if (f.defaultChannel !== (s.defaultChannel ?? 0)) out.defaultChannel = f.defaultChannel;
  if (f.afkChannel !== (s.afkChannel ?? 0)) out.afkChannel = f.afkChannel;
  const afk = countValue(f.afkMinutes) * 60;
  if (afk !== (s.afkAfterSec ?? 0)) out.afkAfterSec = afk;
  return Object.keys(out).length ? out : undefined;
}

export interface BookmarkFields {
  name: string;
  address: string;
  nick: string;
  password: string;
  autoConnect: boolean;
}

export function bookmarkFields(b?: Partial<Bookmark>): BookmarkFields {
  return { name: b?.name ?? '', address: b?.address ?? '', nick: b?.nick ?? '', password: b?.password ?? '', autoConnect: !!b?.autoConnect };
}

/** The record to save: the given bookmark, else one with the same address and nick, else a new one. */
export function bookmarkRecord(f: BookmarkFields, given: Bookmark | undefined, bookmarks: Bookmark[]): Bookmark {
  const address = f.address.trim();
  const nick = f.nick.trim();
  const base = given ?? findBookmark(bookmarks, address, nick);
  const out: Bookmark = { ...(base ?? {}), id: base?.id ?? '', name: f.name.trim() || address, address };
  delete out.nick;
  delete out.password;
  if (nick) out.nick = nick;
  if (f.password) out.password = f.password;
  out.autoConnect = f.autoConnect;
  return out;
}

export function banRequest(target: UserView, f: { reason: string; durationSec: number; ip: boolean }): Record<string, unknown> {
  const req: Record<string, unknown> = { sid: target.sid, uid: target.uid, ip: f.ip, durationSec: f.durationSec };
  const reason = f.reason.trim();
  if (reason) req.reason = reason;
  return req;
}

export const kickArgs = (target: UserView, fromServer: boolean, reason: string): [number, boolean, string] => [target.sid, fromServer, reason.trim()];

/** Channel options of the server dialog: one em space per depth level, then "└ " for nested channels. */
export function channelOptionLabel(name: string, depth: number): string {
  return depth > 0 ? '\u2003'.repeat(depth) + '└ ' + name : name;
}

export interface BanEntry {
  id: number;
  uid?: string;
  ip?: string;
  nick?: string;
  reason?: string;
  by?: string;
  created?: number;
  expires?: number;
}

/** Whether a ban matches the filter: the trimmed, lower-cased text within nick, user id, address, reason or moderator. */
export function banMatches(b: BanEntry, filter: string): boolean {
  const q = filter.trim().toLowerCase();
  if (!q) return true;
  return [b.nick, b.uid, b.ip, b.reason, b.by].some((v) => (v ?? '').toLowerCase().includes(q));
}

/** Who a ban is about, for the unban question. */
export const banWho = (b: BanEntry): string => b.nick || b.ip || b.uid || '#' + b.id;
