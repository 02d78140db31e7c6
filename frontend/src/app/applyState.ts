// Applying a "state" snapshot to the application store: merging with identity
// kept for unchanged records, the reconnecting freeze, what a new session
// clears, and the join and leave lines derived from comparing snapshots.
import type { Channel, SelfView, State, UserView } from '../backend/types';
import { deepEqual, keep, reconcile } from '../lib/equal';
import { appStore, emptyChatLog, inSession, initialLimits, isConnected, type ChatLog, type SessionLookup, type SystemLine } from './appStore';
import { chatAnchors, resetChatMemory } from '../features/chat/chatLogs';
import { uiStore, type ComposerDraft, type Dialog } from './uiStore';

/** Page-wide generation of sessions; the streams store reads it. */
export let sessionGeneration = 0;
let systemSeq = 0;

export const SYSTEM_LINES_PER_CHAT = 200;

function freezeSelf(old: SelfView, next: SelfView | undefined): SelfView {
  if (!next) return old;
  const s: SelfView = {
    ...old,
    nick: next.nick ? next.nick : old.nick,
    muted: next.muted,
    deaf: next.deaf,
    away: next.away,
    awayMsg: next.awayMsg,
    status: next.status,
    transmitMode: next.transmitMode,
    micTest: next.micTest,
    echoTest: false,
  };
  return deepEqual(s, old) ? old : s;
}

function avatarMap(users: UserView[]): Map<string, string> {
  const m = new Map<string, string>();
  for (const u of users) if (u.avatar && !m.has(u.uid)) m.set(u.uid, u.avatar);
  return m;
}

/**
 * Whether two user lists give the same avatar map: the same sessions in the
 * same order, each with its user id and avatar unchanged. A large server's
 * "state" mostly keeps every record, and this spares building the map.
 */
function sameAvatars(a: UserView[], b: UserView[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) {
    const x = a[i];
    const y = b[i];
    if (x !== y && (x.sid !== y.sid || x.uid !== y.uid || x.avatar !== y.avatar)) return false;
  }
  return true;
}

/**
 * The sessions of `users` by id, for the few that look one up (notices, the
 * own shares' viewers): the map is made at the first look-up, not for each
 * "state" of thousands of users.
 */
export function sessionLookup(users: readonly UserView[]): SessionLookup {
  let bySid: Map<number, UserView> | undefined;
  return {
    get(sid) {
      if (!bySid) {
        bySid = new Map();
        for (const u of users) bySid.set(u.sid, u);
      }
      return bySid.get(sid);
    },
  };
}

function sameMap(a: Map<string, string>, b: Map<string, string>): boolean {
  if (a.size !== b.size) return false;
  for (const [k, v] of a) if (b.get(k) !== v) return false;
  return true;
}

const SESSION_DIALOGS = new Set(['poke', 'userInfo', 'kick', 'ban']);

function keepOnSessionChange(d: Dialog): boolean {
  return d.kind === 'bookmark' || (d.kind === 'confirm' && d.scope !== 'session');
}

function plainDraft(d: ComposerDraft): ComposerDraft {
  if (d.replyTo === undefined && d.editing === undefined && d.stash === undefined && d.attachments.length === 0 && d.uploading === 0) return d;
  const text = d.editing !== undefined ? d.stash ?? '' : d.text;
  return { text, attachments: [], uploading: 0 };
}

/**
 * Whether both lists hold the same sessions at the same places, each in the
 * channel it was in: then no one joined, left or moved, and a large server's
 * lists need not be mapped.
 */
function sameSessionsAndChannels(a: UserView[], b: UserView[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) {
    const x = a[i];
    const y = b[i];
    if (x !== y && (x.sid !== y.sid || x.ch !== y.ch)) return false;
  }
  return true;
}

function nextSystemId(now: number): string {
  return `${now}-${++systemSeq}`;
}

/** The join and leave lines that comparing two connected snapshots yields. */
export function systemLinesFor(old: State, next: State, now: number): { key: string; lines: SystemLine[] } | undefined {
  if (!isConnected(old) || !isConnected(next)) return undefined;
  if (old.self!.session !== next.self!.session || old.conn.address !== next.conn.address) return undefined;
  const ch = next.self!.channel;
  if (!ch) return undefined;
  const key = 'channel:' + ch;
  const chName = (id: number) => next.channels.find((c) => c.id === id)?.name ?? '';
  const { highest, fresh } = chatAnchors();
  const anchorAll = highest > 0;
  const lines: SystemLine[] = [];
  if (old.self!.channel !== ch) {
    const line: SystemLine = { id: nextSystemId(now), ts: now, kind: 'self-join', nick: next.self!.nick, channel: chName(ch) };
    if (anchorAll) {
      const first = fresh.find((f) => f.key === key);
      line.afterId = first ? Math.min(highest, first.id - 1) : highest;
    }
    lines.push(line);
    return { key, lines };
  }
  if (old.users === next.users || sameSessionsAndChannels(old.users, next.users)) return undefined;
  const self = next.self!.session;
  const here = (users: UserView[]) => {
    const m = new Map<number, UserView>();
    for (const u of users) if (u.ch === ch && u.sid !== self) m.set(u.sid, u);
    return m;
  };
  const wasHere = here(old.users);
  const isHere = here(next.users);
  // Only those who left are looked up among all users (a large server's
  // snapshot has thousands).
  let nowBySid: Map<number, UserView> | undefined;
  const stillOnline = (sid: number) => (nowBySid ??= new Map(next.users.map((u) => [u.sid, u]))).get(sid);
  for (const [sid, u] of isHere) {
    if (wasHere.has(sid)) continue;
    const line: SystemLine = { id: nextSystemId(now), ts: now, kind: 'join', nick: u.nick };
    if (anchorAll) {
      const first = fresh.find((f) => f.key === key && f.sid === sid);
      line.afterId = first ? Math.min(highest, first.id - 1) : highest;
    }
    lines.push(line);
  }
  for (const [sid, u] of wasHere) {
    if (isHere.has(sid)) continue;
    const still = stillOnline(sid);
    const line: SystemLine = still
      ? { id: nextSystemId(now), ts: now, kind: 'moved', nick: u.nick, channel: chName(still.ch) }
      : { id: nextSystemId(now), ts: now, kind: 'disconnect', nick: u.nick };
    if (anchorAll) line.afterId = highest;
    lines.push(line);
  }
  return lines.length ? { key, lines } : undefined;
}

export function applyState(next: State, now = Date.now()): void {
  const app = appStore.getState();
  const old = app.state;
  const oldIn = inSession(old);
  const freezing = next.conn.status === 'reconnecting' && oldIn && !!old.self;

  const merged: State = {
    ...next,
    rev: next.rev,
    conn: keep(old.conn, next.conn),
    unread: keep(old.unread, next.unread ?? {}),
    mentions: keep(old.mentions, next.mentions ?? {}),
    audio: keep(old.audio, next.audio ?? {}),
    openDms: reconcile(old.openDms, next.openDms ?? [], (d) => d.uid),
    channels: [],
    users: [],
    limits: old.limits,
  };
  if (freezing) {
    merged.server = old.server;
    merged.limits = old.limits;
    merged.channels = old.channels;
    merged.users = old.users;
    merged.self = freezeSelf(old.self!, next.self);
  } else {
    merged.channels = reconcile<Channel>(old.channels, next.channels ?? [], (c) => c.id);
    merged.users = reconcile<UserView>(old.users, next.users ?? [], (u) => u.sid);
    merged.server = keep(old.server, next.server);
    merged.limits = keep(old.limits, next.limits ?? initialLimits());
    merged.self = keep(old.self, next.self);
  }

  const out: Partial<typeof app> = { state: merged };
  if (merged.channels !== old.channels) out.channelsById = new Map(merged.channels.map((c) => [c.id, c]));
  if (merged.users !== old.users) {
    out.usersBySid = sessionLookup(merged.users);
    if (!sameAvatars(old.users, merged.users)) {
      const av = avatarMap(merged.users);
      if (!sameMap(av, app.avatarsByUid)) out.avatarsByUid = av;
    }
  }

  const ui = uiStore.getState();
  const uiOut: Partial<typeof ui> = {};
  if (next.conn.status === 'disconnected' && old.conn.status !== 'disconnected') {
    out.sessionEnded = oldIn;
    if (ui.micConsentAsk && ui.micConsentScope === 'session') uiOut.micConsentAsk = false;
  } else if (next.conn.status === 'connecting') out.sessionEnded = false;

  const nowIn = inSession(merged);
  const newConnected = isConnected(merged);
  const beginning = !oldIn && newConnected;
  const leaving = oldIn && !nowIn;
  if (beginning || leaving) {
    const kept = ui.dialogs.filter(keepOnSessionChange);
    if (kept.length !== ui.dialogs.length) uiOut.dialogs = kept;
  }
  if (beginning) {
    const drafts: Record<string, ComposerDraft> = {};
    let changed = false;
    for (const [k, d] of Object.entries(ui.composers)) {
      drafts[k] = plainDraft(d);
      if (drafts[k] !== d) changed = true;
    }
    if (changed) uiOut.composers = drafts;
    uiOut.jump = undefined;
    out.chats = {};
    out.system = {};
    resetChatMemory();
    sessionGeneration++;
  }
  if (oldIn && newConnected && (old.conn.status === 'reconnecting' || old.self?.session !== merged.self?.session)) {
    const chats: Record<string, ChatLog> = {};
    for (const [k, log] of Object.entries(out.chats ?? app.chats)) chats[k] = log.loaded ? { ...log, loaded: false } : log;
    out.chats = chats;
    const dialogs = (uiOut.dialogs ?? ui.dialogs).filter((d) => !SESSION_DIALOGS.has(d.kind));
    if (dialogs.length !== ui.dialogs.length) uiOut.dialogs = dialogs;
  }

  if (app.settings.notifications.showJoinLeave && newConnected) {
    const found = systemLinesFor(old, merged, now);
    if (found) {
      const sys = out.system ?? app.system;
      const list = [...(sys[found.key] ?? []), ...found.lines];
      out.system = { ...sys, [found.key]: list.length > SYSTEM_LINES_PER_CHAT ? list.slice(-SYSTEM_LINES_PER_CHAT) : list };
    }
  }
  chatAnchors().fresh.length = 0;

  appStore.setState(out);
  if (Object.keys(uiOut).length) uiStore.setState(uiOut);
}

export { emptyChatLog };
