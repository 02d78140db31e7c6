// The chat actions of the page: send with pending messages and the unsent
// report, restoring drafts, reactions with their overlay, typing notices,
// marking read, history, edits, deletions and uploads.
import { api } from '../../backend';
import type { Attachment, ChatMessage } from '../../backend/types';
import { errorToast, runWithToast } from '../../app/run';
import { showToast } from '../../ui/toast';
import { errorCode, errorText, isCancelled } from '../../i18n/errors';
import { translate } from '../../i18n/translate';
import { bytesToBase64 } from '../../lib/base64';
import { formatBytes } from '../../lib/format';
import { appStore, emptyChatLog, isConnected, type ChatLog, type PendingMessage } from '../../app/appStore';
import { sessionGeneration } from '../../app/applyState';
import { addPending, chatKeyOf, markUnconfirmed, mergeMessages, mergeReturned, nextPendingId, reactionOverlay, removePending } from './chatLogs';
import { emptyDraft, ui, uiStore, type ComposerDraft } from '../../app/uiStore';
import { targetOfKey } from './chatItems';

export const TYPING_THROTTLE_MS = 3000;

/** 12 random bytes as 24 lower-case hexadecimal digits. */
export function makeNonce(): string {
  const b = new Uint8Array(12);
  crypto.getRandomValues(b);
  return Array.from(b, (x) => x.toString(16).padStart(2, '0')).join('');
}

function setLog(key: string, change: (l: ChatLog) => ChatLog): void {
  const chats = appStore.getState().chats;
  const cur = chats[key] ?? emptyChatLog();
  const next = change(cur);
  if (next !== cur || !chats[key]) appStore.setState({ chats: { ...appStore.getState().chats, [key]: next } });
}

const connected = () => isConnected(appStore.getState().state);

export interface SendContent {
  text: string;
  replyTo?: number;
  attachments?: Attachment[];
}

/** Sends a message; resolves false when the send failed (the caller restores the draft). */
export async function sendChat(key: string, c: SendContent): Promise<boolean> {
  const target = targetOfKey(key);
  const nonce = makeNonce();
  const app = appStore.getState();
  const self = app.state.self;
  let pendingId: number | undefined;
  if (connected() && self) {
    pendingId = nextPendingId();
    const p: PendingMessage = {
      id: pendingId,
      target,
      fromUid: self.uid,
      fromNick: self.nick,
      fromSid: self.session,
      ts: Date.now(),
      text: c.text,
      nonce,
    };
    if (c.replyTo) p.replyTo = c.replyTo;
    if (c.attachments?.length) p.attachments = c.attachments;
    addPending(key, p);
  }
  const send: Record<string, unknown> = { target, text: c.text };
  if (c.replyTo) send.replyTo = c.replyTo;
  if (c.attachments?.length) send.attachments = c.attachments.map((a) => a.id);
  send.nonce = nonce;
  try {
    const stored = (await api().SendChat(send)) as ChatMessage | null;
    if (pendingId !== undefined) removePending(key, { id: pendingId });
    if (stored && typeof stored.id === 'number') {
      const m = { ...stored, target: stored.target ?? target };
      const own = chatKeyOf(m.target);
      if (own === key || appStore.getState().chats[own]) mergeReturned(own, m);
    }
    return true;
  } catch (e) {
    if (errorCode(e) === 'unconfirmed') {
      if (pendingId !== undefined) markUnconfirmed(key, pendingId);
      return true;
    }
    if (pendingId !== undefined) removePending(key, { id: pendingId });
    if (!isCancelled(e)) errorToast(e, 'toast.sendFailed');
    return false;
  }
}

/** Puts an unsent message back into a draft (reply, attachments and text joined as the draft allows). */
export function restoreInto(d: ComposerDraft, m: SendContent): ComposerDraft {
  const join = (a: string, b: string) => (a && b ? a + '\n' + b : a || b);
  const next: ComposerDraft = { ...d, attachments: [...(m.attachments ?? []), ...d.attachments] };
  next.replyTo = d.replyTo || m.replyTo || undefined;
  if (d.editing) next.stash = join(m.text, d.stash ?? '');
  else next.text = join(m.text, d.text);
  return next;
}

export function restoreComposer(key: string, m: SendContent): void {
  ui.setDraft(key, (d) => restoreInto(d, m));
}

const draftEmpty = (d: ComposerDraft | undefined) => !d || (!d.text && !d.attachments.length && !d.editing);

/** The core gave up a send: "chat:unsent" {chatKey, nonce, maybeSent, code, error}. */
export function onUnsent(p: { chatKey?: string; nonce?: string; maybeSent?: boolean; code?: string; error?: string }): void {
  if (!p?.chatKey || !p.nonce) return;
  const key = p.chatKey;
  const msg = appStore.getState().chats[key]?.pending.find((x) => x.nonce === p.nonce);
  if (!msg) return;
  removePending(key, { nonce: p.nonce });
  const content: SendContent = { text: msg.text, replyTo: msg.replyTo, attachments: msg.attachments };
  const restore = { label: translate('chat.restoreText'), action: () => restoreComposer(key, content) };
  if (p.maybeSent) {
    showToast('warning', translate('toast.maybeNotSent'), { description: translate('chat.maybeSentHint'), action: restore, duration: Infinity, closeButton: true });
    return;
  }
  const putBack = draftEmpty(uiStore.getState().composers[key]);
  if (putBack) restoreComposer(key, content);
  const description =
    p.code === 'timeout' ? translate('err.requestTimeout') : errorText(new Error(p.error || p.code || '', { cause: { code: p.code, msg: p.error ?? '' } }));
  showToast('error', translate('toast.sendFailed'), { description, action: putBack ? undefined : restore });
}

// Reactions: overlay entries keyed by message id and emoji, applied to the
// message and to every later update of it while the call runs.
const overlay = new Map<number, Map<string, boolean>>();

function applyReactions(selfUid: string, entries: Map<string, boolean>) {
  return (m: ChatMessage): ChatMessage => {
    const reactions: Record<string, string[]> = { ...(m.reactions ?? {}) };
    for (const [emoji, on] of entries) {
      const list = (reactions[emoji] ?? []).filter((u) => u !== selfUid);
      if (on) list.push(selfUid);
      if (list.length) reactions[emoji] = list;
      else delete reactions[emoji];
    }
    return { ...m, reactions };
  };
}

function findMessage(id: number): { key: string; index: number; log: ChatLog } | undefined {
  const chats = appStore.getState().chats;
  for (const key of Object.keys(chats)) {
    const log = chats[key];
    const index = log.messages.findIndex((m) => m.id === id);
    if (index >= 0) return { key, index, log };
  }
  return undefined;
}

function replaceMessage(id: number, change: (m: ChatMessage) => ChatMessage): void {
  const at = findMessage(id);
  if (!at) return;
  const messages = at.log.messages.slice();
  messages[at.index] = change(messages[at.index]);
  appStore.setState({ chats: { ...appStore.getState().chats, [at.key]: { ...at.log, messages } } });
}

function setOverlay(id: number, selfUid: string): void {
  const entries = overlay.get(id);
  if (!entries || entries.size === 0) {
    overlay.delete(id);
    reactionOverlay.delete(id);
  } else reactionOverlay.set(id, applyReactions(selfUid, entries));
}

export async function toggleReaction(id: number, emoji: string, on: boolean): Promise<void> {
  const selfUid = appStore.getState().state.self?.uid || appStore.getState().identity?.uid;
  if (!(id > 0) || !selfUid) return;
  const before = findMessage(id)?.log.messages.find((m) => m.id === id);
  const wasOn = !!before?.reactions?.[emoji]?.includes(selfUid);
  // A new session empties the store's overlay; entries of the old one go too.
  let entries = reactionOverlay.has(id) ? overlay.get(id) : undefined;
  if (!entries) overlay.set(id, (entries = new Map()));
  entries.set(emoji, on);
  setOverlay(id, selfUid);
  replaceMessage(id, applyReactions(selfUid, new Map([[emoji, on]])));
  const drop = () => {
    const e = overlay.get(id);
    if (e?.get(emoji) === on) e.delete(emoji);
    setOverlay(id, selfUid);
  };
  try {
    await api().ReactChat(id, emoji, on);
    drop();
  } catch (e) {
    drop();
    if (errorCode(e) === 'unconfirmed') return;
    replaceMessage(id, applyReactions(selfUid, new Map([[emoji, wasOn]])));
    if (!isCancelled(e)) errorToast(e, 'toast.reactFailed');
  }
}

export function resetReactionOverlay(): void {
  overlay.clear();
}

// Typing notices: at most one per 3 s for the same chat; another chat sends at once.
const typing = { key: '', at: -Infinity };
export function noteTyping(key: string, now = Date.now()): void {
  if (key === typing.key && now - typing.at < TYPING_THROTTLE_MS) return;
  typing.key = key;
  typing.at = now;
  api()
    .SendTyping(targetOfKey(key))
    .catch(() => undefined);
}

export function markRead(key: string): void {
  api()
    .MarkRead(targetOfKey(key))
    .catch(() => undefined);
}

// History.
export async function loadInitial(key: string): Promise<void> {
  const log = appStore.getState().chats[key];
  if (log?.loaded || log?.loading || !connected() || key === 'channel:0') return;
  const target = targetOfKey(key);
  setLog(key, (l) => ({ ...l, loading: true }));
  try {
    const cached = ((await api().CachedChat(target)) ?? []) as ChatMessage[];
    setLog(key, (l) => ({ ...l, messages: mergeMessages(l.messages, cached) }));
    const page = (await api().LoadChatHistory(target, 0)) as { messages?: ChatMessage[]; more?: boolean } | null;
    setLog(key, (l) => ({ ...l, messages: mergeMessages(l.messages, page?.messages ?? []), loaded: true, loading: false, more: !!page?.more }));
  } catch (e) {
    setLog(key, (l) => ({ ...l, loaded: true, loading: false, more: false }));
    if (!isCancelled(e)) errorToast(e, 'toast.historyFailed');
  }
}

export async function loadOlder(key: string): Promise<void> {
  const log = appStore.getState().chats[key];
  if (!log?.loaded || !log.more || log.loading || log.loadingOlder || !connected()) return;
  const before = log.messages[0]?.id ?? 0;
  setLog(key, (l) => ({ ...l, loadingOlder: true }));
  try {
    const page = (await api().LoadChatHistory(targetOfKey(key), before)) as { messages?: ChatMessage[]; more?: boolean } | null;
    const got = page?.messages ?? [];
    setLog(key, (l) => ({ ...l, messages: mergeMessages(l.messages, got), loadingOlder: false, more: !!page?.more && got.length > 0 }));
  } catch (e) {
    setLog(key, (l) => ({ ...l, loadingOlder: false }));
    if (!isCancelled(e)) errorToast(e, 'toast.historyFailed');
  }
}

export function deleteMessage(id: number): Promise<unknown> {
  return runWithToast(() => api().DeleteChat(id), { error: 'toast.deleteFailed' });
}

// The composer's draft helpers.
export const draftOf = (key: string): ComposerDraft => uiStore.getState().composers[key] ?? emptyDraft();

export function maxChatLen(): number {
  return appStore.getState().state.limits?.maxChatLen || 4000;
}

/** Characters as the core counts them: code points. */
export const charCount = (s: string): number => {
  let n = 0;
  for (const _ of s) n++;
  return n;
};

export function startEdit(key: string, m: ChatMessage): void {
  ui.setDraft(key, (d) => ({ ...d, stash: d.editing ? d.stash : d.text, editing: m.id, text: m.text }));
}

export function cancelEdit(key: string): void {
  ui.setDraft(key, (d) => (d.editing ? { ...d, editing: undefined, text: d.stash ?? '', stash: undefined } : d));
}

/** Enter in the composer: saves an edit or sends. */
export async function submitComposer(key: string, enabled: boolean): Promise<void> {
  const d = draftOf(key);
  const text = d.text.trim();
  if (!enabled || charCount(text) > maxChatLen()) return;
  if (d.editing) {
    const id = d.editing;
    const orig = appStore.getState().chats[key]?.messages.find((m) => m.id === id);
    if (!text || text === orig?.text) {
      cancelEdit(key);
      return;
    }
    try {
      await api().EditChat(id, text);
    } catch (e) {
      if (!isCancelled(e)) errorToast(e, 'toast.editFailed');
      return;
    }
    if (draftOf(key).editing === id) cancelEdit(key);
    return;
  }
  if (!text && !d.attachments.length) return;
  if (d.uploading > 0) {
    showToast('info', translate('chat.waitUpload'));
    return;
  }
  const content: SendContent = { text, replyTo: d.replyTo, attachments: d.attachments };
  ui.setDraft(key, (x) => ({ ...x, text: '', replyTo: undefined, attachments: [] }));
  const ok = await sendChat(key, content);
  if (!ok) restoreComposer(key, content);
}

// Uploads.
/** A pasted screenshot's name: "pasted-" + the time with ":" and "." as "-" + "." + the subtype. */
export function uploadName(file: { name: string; type: string }, now = new Date()): string {
  if (file.name && file.name !== 'image.png') return file.name;
  let sub = (file.type.split('/')[1] ?? '').split(';')[0].trim().toLowerCase();
  if (sub === 'jpeg') sub = 'jpg';
  if (!file.type) sub = 'bin';
  return 'pasted-' + now.toISOString().replace(/[:.]/g, '-') + '.' + (sub || 'bin');
}

function addAttachment(key: string, a: Attachment | null | undefined, generation: number): void {
  if (!a?.id || generation !== sessionGeneration) return;
  ui.setDraft(key, (d) => ({ ...d, attachments: [...d.attachments, a] }));
}

function readBytes(f: Blob): Promise<Uint8Array> {
  if (typeof f.arrayBuffer === 'function') return f.arrayBuffer().then((b) => new Uint8Array(b));
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => resolve(new Uint8Array(r.result as ArrayBuffer));
    r.onerror = () => reject(r.error);
    r.readAsArrayBuffer(f);
  });
}

export async function uploadFiles(key: string, files: File[]): Promise<void> {
  const max = appStore.getState().state.limits?.maxUploadBytes ?? 0;
  if (!files.length) return;
  if (max <= 0) {
    showToast('error', translate('chat.uploadsDisabled'));
    return;
  }
  await Promise.all(
    files.map(async (f) => {
      if (f.size > max) {
        showToast('error', translate('chat.fileTooLarge', { name: f.name || uploadName(f), max: formatBytes(max) }));
        return;
      }
      const generation = sessionGeneration;
      ui.setDraft(key, (d) => ({ ...d, uploading: d.uploading + 1 }));
      try {
        const bytes = await readBytes(f);
        const a = (await api().UploadData(uploadName(f), bytesToBase64(bytes))) as Attachment;
        addAttachment(key, a, generation);
      } catch (e) {
        if (!isCancelled(e)) errorToast(e, 'toast.uploadFailed');
      } finally {
        ui.setDraft(key, (d) => ({ ...d, uploading: Math.max(0, d.uploading - 1) }));
      }
    }),
  );
}

export async function pickAndUpload(key: string): Promise<void> {
  const generation = sessionGeneration;
  const a = (await runWithToast(() => api().PickAndUpload(), { error: 'toast.uploadFailed' })) as Attachment | undefined;
  addAttachment(key, a, generation);
}
