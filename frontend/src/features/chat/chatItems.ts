// The rows of a chat's list, built from its messages, system lines and own
// messages on their way: date dividers, system lines and messages with their
// group heads. Pure.
import type { ChatMessage, ChatTarget } from '../../backend/types';
import type { PendingMessage, SystemLine } from '../../app/appStore';
import { isJumbo } from './emoji';

export const GROUP_GAP_MS = 300_000;

export type ChatItem =
  | { kind: 'top'; key: 'top' }
  | { kind: 'date'; key: string; ts: number }
  | { kind: 'system'; key: string; line: SystemLine }
  | {
      kind: 'msg';
      key: string;
      msg: ChatMessage;
      head: boolean;
      pending?: PendingMessage;
      /** The replied-to message: null when it is not loaded. */
      reply?: ChatMessage | null;
      /** The "new" divider stands before this message. */
      unread?: boolean;
    };

export type MessageItem = Extract<ChatItem, { kind: 'msg' }>;

/** "server", "channel:ID" or "dm:UID" to a target; a malformed channel id counts as 0. */
export function targetOfKey(key: string): ChatTarget {
  if (key.startsWith('channel:')) {
    const id = Number(key.slice(8));
    return { kind: 'channel', id: Number.isInteger(id) && id > 0 ? id : 0 };
  }
  if (key.startsWith('dm:')) return { kind: 'dm', uid: key.slice(3) };
  return { kind: 'server' };
}

/** The local calendar day; months count from 0. */
export function dateKey(ts: number): string {
  const d = new Date(ts);
  return `d:${d.getFullYear()}-${d.getMonth()}-${d.getDate()}`;
}

function belongsBefore(line: SystemLine, m: ChatMessage): boolean {
  if (line.afterId !== undefined && line.afterId !== null) return m.id > line.afterId;
  return m.ts >= line.ts;
}

export interface BuildInput {
  messages: readonly ChatMessage[];
  system?: readonly SystemLine[];
  pending?: readonly PendingMessage[];
  /** The message before which the "new" divider stands. */
  unreadId?: number;
}

/** The list rows after the top row, in order. */
export function buildChatItems({ messages, system = [], pending = [], unreadId }: BuildInput): ChatItem[] {
  const out: ChatItem[] = [];
  let lastDay = '';
  let prev: ChatMessage | undefined;
  let afterBreak = true;
  const byId = new Map<number, ChatMessage>();
  for (const m of messages) byId.set(m.id, m);

  const dayOf = (ts: number) => {
    const k = dateKey(ts);
    if (k !== lastDay) {
      lastDay = k;
      out.push({ kind: 'date', key: k, ts });
      afterBreak = true;
    }
  };
  const pushLine = (line: SystemLine) => {
    dayOf(line.ts);
    out.push({ kind: 'system', key: 's:' + line.id, line });
    afterBreak = true;
  };
  const pushMessage = (m: ChatMessage, p?: PendingMessage) => {
    dayOf(m.ts);
    const unread = !p && unreadId !== undefined && m.id === unreadId;
    const head =
      afterBreak ||
      !prev ||
      prev.fromUid !== m.fromUid ||
      m.ts - prev.ts > GROUP_GAP_MS ||
      (m.replyTo ?? 0) > 0 ||
      !!prev.deleted !== !!m.deleted ||
      unread;
    const item: MessageItem = { kind: 'msg', key: p ? 'p:' + -m.id : 'm:' + m.id, msg: m, head };
    if (p) item.pending = p;
    if (unread) item.unread = true;
    if ((m.replyTo ?? 0) > 0) item.reply = byId.get(m.replyTo!) ?? null;
    out.push(item);
    prev = m;
    afterBreak = false;
  };

  let rest = system.slice();
  for (const m of messages) {
    if (rest.length) {
      const keep: SystemLine[] = [];
      for (const line of rest) {
        if (belongsBefore(line, m)) pushLine(line);
        else keep.push(line);
      }
      rest = keep;
    }
    pushMessage(m);
  }
  for (const line of rest) pushLine(line);
  for (const p of pending) pushMessage(p, p);
  return out;
}

/**
 * The first unread message for an unread count: counting back from the
 * newest over messages of others that are not deleted (the oldest such
 * loaded message when fewer are loaded); none for 0.
 */
export function firstUnread(messages: readonly ChatMessage[], count: number, selfUid: string | undefined): number | undefined {
  if (count <= 0) return undefined;
  let seen = 0;
  let last: number | undefined;
  for (let i = messages.length - 1; i >= 0; i--) {
    const m = messages[i];
    if (m.deleted || (selfUid && m.fromUid === selfUid)) continue;
    seen++;
    last = m.id;
    if (seen === count) return m.id;
  }
  return last;
}

const CODE_FENCE = '```';

/** Size estimates for rows not yet measured. */
export function estimateItemSize(item: ChatItem): number {
  switch (item.kind) {
    case 'top':
      return 120;
    case 'date':
      return 40;
    case 'system':
      return 24;
    case 'msg': {
      const m = item.msg;
      let h = item.head ? 50 : 24;
      const text = m.deleted ? '' : m.text ?? '';
      if (text.includes(CODE_FENCE)) h += 60;
      if (text.length > 120) h += Math.min(200, 20 * Math.floor(text.length / 90));
      const atts = m.deleted ? [] : m.attachments ?? [];
      if (atts.some((a) => (a.mime ?? '').startsWith('image/'))) h += 220;
      else if (atts.length) h += 56;
      if (!m.deleted && m.reactions && Object.values(m.reactions).some((l) => l?.length)) h += 30;
      if ((m.replyTo ?? 0) > 0) h += 20;
      if (item.unread) h += 24;
      return h;
    }
  }
}

const SHAPE_CHARS = 24;
const jumboSeen = new WeakMap<ChatMessage, { text: string; jumbo: boolean }>();
// The estimate runs for every unmeasured row whenever the list re-lays out: the emoji check is kept per message.
function jumbo(m: ChatMessage, text: string): boolean {
  const seen = jumboSeen.get(m);
  if (seen?.text === text) return seen.jumbo;
  const j = isJumbo(text);
  jumboSeen.set(m, { text, jumbo: j });
  return j;
}
const SHAPE_MAX_TEXT = 240;

/**
 * Rows of one shape have the same height at one width, so the list can
 * estimate a row from the last measured row of its shape and, with the
 * estimate right, skip re-laying out and shifting the rows above it. Only
 * rows whose height follows from a few facts have a shape: date dividers,
 * system lines and messages with a single paragraph of text (in buckets of
 * its length), without attachments or code. Other rows: undefined.
 */
export function sizeShape(item: ChatItem): string | undefined {
  switch (item.kind) {
    case 'top':
      return undefined;
    case 'date':
      return 'date';
    case 'system':
      return 'system';
    case 'msg': {
      const m = item.msg;
      const text = m.deleted ? '' : m.text ?? '';
      if (text.length > SHAPE_MAX_TEXT || text.includes('\n') || text.includes(CODE_FENCE) || text.startsWith('>')) return undefined;
      if (!m.deleted && m.attachments?.length) return undefined;
      const reactions = !m.deleted && !!m.reactions && Object.values(m.reactions).some((l) => l?.length);
      const edited = typeof m.editedTs === 'number' && m.editedTs > 0;
      return [
        'msg',
        item.head ? 'h' : 'c',
        m.deleted ? 'd' : Math.ceil(text.length / SHAPE_CHARS),
        text.length <= 64 && jumbo(m, text) ? 'j' : '',
        reactions ? 'r' : '',
        (m.replyTo ?? 0) > 0 ? 'q' : '',
        item.unread ? 'u' : '',
        edited ? 'e' : '',
        item.pending?.unconfirmed ? 'p' : '',
      ].join('');
    }
  }
}

/** Whether a message mentions the own user. */
export function mentionsSelf(m: ChatMessage, selfUid: string | undefined, selfNick: string | undefined): boolean {
  if (!selfUid || m.fromUid === selfUid) return false;
  if (m.mentions?.includes(selfUid)) return true;
  const nick = (selfNick ?? '').toLowerCase();
  return !!nick && (m.text ?? '').toLowerCase().includes('@' + nick);
}
