// The store side of chat logs: sorted merges without duplicates, the
// 1000-message bound of live merges, pending messages and the anchors that
// place join lines among fresh messages.
import type { ChatMessage } from '../../backend/types';
import { deepEqual } from '../../lib/equal';
import { appStore, emptyChatLog, type ChatLog, type PendingMessage } from '../../app/appStore';
import { removeTypingOf } from './typing';

export const LIVE_LOG_LIMIT = 1000;

interface Fresh {
  key: string;
  id: number;
  sid?: number;
}

const memory = { highest: 0, fresh: [] as Fresh[] };
/** The reaction overlay of the chat view: message id to the overlaid message. */
export const reactionOverlay = new Map<number, (m: ChatMessage) => ChatMessage>();

export function chatAnchors(): { highest: number; fresh: Fresh[] } {
  return memory;
}

export function resetChatMemory(): void {
  memory.highest = 0;
  memory.fresh.length = 0;
  reactionOverlay.clear();
}

function noteSeen(msgs: ChatMessage[]): void {
  for (const m of msgs) if (m.id > memory.highest) memory.highest = m.id;
}

/** Merges messages into a sorted log; returns the old list when nothing changed. */
export function mergeMessages(log: ChatMessage[], incoming: ChatMessage[]): ChatMessage[] {
  if (incoming.length === 0) return log;
  noteSeen(incoming);
  if (log.length === 0) return [...incoming].sort((a, b) => a.id - b.id);
  const newest = log[log.length - 1].id;
  let increasing = incoming[0].id > newest;
  for (let i = 1; increasing && i < incoming.length; i++) increasing = incoming[i].id > incoming[i - 1].id;
  if (increasing) return [...log, ...incoming];
  const byId = new Map(log.map((m) => [m.id, m]));
  if (incoming.every((m) => byId.has(m.id) && deepEqual(byId.get(m.id), m))) return log;
  for (const m of incoming) {
    const o = byId.get(m.id);
    if (!o || !deepEqual(o, m)) byId.set(m.id, m);
  }
  return [...byId.values()].sort((a, b) => a.id - b.id);
}

export function chatKeyOf(t: ChatMessage['target']): string {
  if (t.kind === 'channel') return 'channel:' + (t.id ?? 0);
  if (t.kind === 'dm') return 'dm:' + (t.uid ?? '');
  return 'server';
}

function attachmentIds(m: ChatMessage): string {
  return (m.attachments ?? []).map((a) => a.id).sort().join('\n');
}

function pendingMatches(p: PendingMessage, m: ChatMessage): boolean {
  if (p.nonce && m.nonce) return p.nonce === m.nonce;
  return p.text.trim() === m.text.trim() && (p.replyTo ?? 0) === (m.replyTo ?? 0) && attachmentIds(p) === attachmentIds(m);
}

function setLog(key: string, log: ChatLog): void {
  const chats = appStore.getState().chats;
  if (chats[key] === log) return;
  appStore.setState({ chats: { ...chats, [key]: log } });
}

/** A live "chat:message". */
export function onChatMessage(m: ChatMessage): void {
  if (!m || typeof m.id !== 'number' || !m.target) return;
  const key = chatKeyOf(m.target);
  const app = appStore.getState();
  const log = app.chats[key] ?? emptyChatLog();
  const before = log.messages;
  let messages = mergeMessages(before, [m]);
  let more = log.more;
  if (messages.length > LIVE_LOG_LIMIT) {
    messages = messages.slice(-LIVE_LOG_LIMIT);
    more = true;
  }
  const isNew = !before.some((x) => x.id === m.id);
  let pending = log.pending;
  const selfUid = app.state.self?.uid ?? app.identity?.uid;
  if ((isNew || m.nonce) && selfUid && m.fromUid === selfUid) {
    const i = pending.findIndex((p) => pendingMatches(p, m));
    if (i >= 0) pending = pending.filter((_, j) => j !== i);
  }
  if (isNew) {
    memory.fresh.push({ key, id: m.id, sid: m.fromSid });
    if (memory.fresh.length > 256) memory.fresh.splice(0, memory.fresh.length - 128);
  }
  if (messages !== log.messages || pending !== log.pending || more !== log.more || !app.chats[key]) {
    setLog(key, { ...log, messages, pending, more });
  }
  if (m.fromSid) removeTypingOf(key, m.fromSid);
}

/** A "chat:updated": replaces the stored message when the log holds it. */
export function onChatUpdated(m: ChatMessage): void {
  if (!m || !m.target) return;
  const key = chatKeyOf(m.target);
  const log = appStore.getState().chats[key];
  if (!log) return;
  const i = log.messages.findIndex((x) => x.id === m.id);
  if (i < 0) return;
  const overlay = reactionOverlay.get(m.id);
  const next = overlay && !m.deleted ? overlay(m) : m;
  if (deepEqual(log.messages[i], next)) return;
  const messages = log.messages.slice();
  messages[i] = next;
  setLog(key, { ...log, messages });
}

let pendingSeq = 0;
export function nextPendingId(): number {
  return -++pendingSeq;
}

export function addPending(key: string, p: PendingMessage): void {
  const log = appStore.getState().chats[key] ?? emptyChatLog();
  setLog(key, { ...log, pending: [...log.pending, p] });
}

export function markUnconfirmed(key: string, id: number): void {
  const log = appStore.getState().chats[key];
  if (!log) return;
  setLog(key, { ...log, pending: log.pending.map((p) => (p.id === id ? { ...p, unconfirmed: true } : p)) });
}

export function removePending(key: string, match: { id?: number; nonce?: string }): void {
  const log = appStore.getState().chats[key];
  if (!log) return;
  const pending = log.pending.filter((p) => !((match.id !== undefined && p.id === match.id) || (match.nonce && p.nonce === match.nonce)));
  if (pending.length !== log.pending.length) setLog(key, { ...log, pending });
}

/** Merges a message the core returned for a send into its chat (and another existing log). */
export function mergeReturned(key: string, m: ChatMessage): void {
  const keys = [key];
  const other = chatKeyOf(m.target);
  if (other !== key && appStore.getState().chats[other]) keys.push(other);
  for (const k of keys) {
    const log = appStore.getState().chats[k] ?? emptyChatLog();
    const messages = mergeMessages(log.messages, [m]);
    if (messages !== log.messages) setLog(k, { ...log, messages });
  }
}

/**
 * After events were let go (the shell's "resync"): every chat log starts
 * again empty and not loaded, keeping its own messages on their way, so that
 * a shown chat reloads from the core without a gap between what the page
 * had and what it reads now.
 */
export function reloadChats(): void {
  const chats: Record<string, ChatLog> = {};
  for (const [k, log] of Object.entries(appStore.getState().chats)) chats[k] = { ...emptyChatLog(), pending: log.pending };
  appStore.setState({ chats });
}
