// The chat view's model: list items, the unread divider, drafts put back,
// the unsent report, reactions with their overlay, typing, triggers and uploads.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { onChatUpdated } from './chatLogs';
import { appStore, emptyChatLog } from '../../app/appStore';
import { uiStore, emptyDraft } from '../../app/uiStore';
import { buildChatItems, dateKey, estimateItemSize, firstUnread, sizeShape, targetOfKey, type ChatItem } from './chatItems';
import { charCount, makeNonce, noteTyping, onUnsent, restoreInto, sendChat, submitComposer, toggleReaction, uploadFiles, uploadName } from './chatActions';
import { findTrigger, insertSuggestion, memberSuggestions } from './composerTriggers';
import { topVisibleMessage } from './listAnchor';
import type { ChatMessage } from '../../backend/types';
import { fakeBackend, resetStores, state, uiErr, user } from '../../testing/helpers';

const T0 = new Date(2024, 4, 1, 12, 0, 0).getTime();
const m = (id: number, extra: Partial<ChatMessage> = {}): ChatMessage => ({ id, target: { kind: 'server' }, fromUid: 'uid2', fromNick: 'b', ts: T0 + id * 1000, text: 't' + id, ...extra });
const keys = (items: ChatItem[]) => items.map((i) => (i.kind === 'msg' ? i.key + (i.head ? '*' : '') : i.key));

beforeEach(() => {
  resetStores();
  appStore.setState({ state: state('connected') });
});
afterEach(() => vi.useRealTimers());

describe('buildChatItems', () => {
  it('groups by sender, gap, reply and deleted state, with date dividers', () => {
    const day = dateKey(T0);
    const items = buildChatItems({
      messages: [m(1), m(2), m(3, { fromUid: 'uid3' }), m(4, { fromUid: 'uid3', ts: T0 + 3000 + 300_001 }), m(5, { fromUid: 'uid3', ts: T0 + 3000 + 300_002, replyTo: 1 }), m(6, { fromUid: 'uid3', ts: T0 + 3000 + 300_003, deleted: true })],
    });
    expect(keys(items)).toEqual([day, 'm:1*', 'm:2', 'm:3*', 'm:4*', 'm:5*', 'm:6*']);
    expect((items[5] as { reply?: ChatMessage | null }).reply?.id).toBe(1);
    const next = T0 + 86_400_000;
    expect(keys(buildChatItems({ messages: [m(1), m(2, { ts: next })] }))).toEqual([day, 'm:1*', dateKey(next), 'm:2*']);
    expect(dateKey(new Date(2024, 0, 5).getTime())).toBe('d:2024-0-5');
  });

  it('places system lines by anchor id, else by time, and pending messages last', () => {
    const lines = [
      { id: 'a', ts: T0 + 999_999, kind: 'join' as const, nick: 'x', afterId: 41 },
      { id: 'b', ts: T0 + 42_500, kind: 'disconnect' as const, nick: 'y' },
      { id: 'c', ts: T0, kind: 'moved' as const, nick: 'z', afterId: 99 },
    ];
    const pending = [{ ...m(-1), fromUid: 'uid1', nonce: 'n' }];
    const items = buildChatItems({ messages: [m(41), m(42), m(43)], system: lines, pending });
    expect(keys(items).slice(1)).toEqual(['m:41*', 's:a', 'm:42*', 's:b', 'm:43*', 's:c', 'p:1*']);
    expect(buildChatItems({ messages: [m(1)], pending: [{ ...m(-1), fromUid: 'uid2' }] }).map((i) => i.key)).toContain('p:1');
  });

  it('selects the first unread message and starts a group there', () => {
    const msgs = [m(1), m(2), m(3, { fromUid: 'uid1' }), m(4, { deleted: true }), m(5)];
    expect(firstUnread(msgs, 2, 'uid1')).toBe(2);
    expect(firstUnread(msgs, 9, 'uid1')).toBe(1);
    expect(firstUnread(msgs, 0, 'uid1')).toBeUndefined();
    const items = buildChatItems({ messages: msgs.slice(0, 2), unreadId: 2 });
    expect(keys(items).slice(1)).toEqual(['m:1*', 'm:2*']);
  });

  it('estimates sizes of rows not yet measured', () => {
    const item = (msg: ChatMessage, head = true) => ({ kind: 'msg' as const, key: 'm:' + msg.id, msg, head });
    expect(estimateItemSize({ kind: 'top', key: 'top' })).toBe(120);
    expect(estimateItemSize(item(m(1), false))).toBe(24);
    expect(estimateItemSize(item(m(1, { text: '```\nx\n```', replyTo: 3, reactions: { '👍': ['a'] } })))).toBe(50 + 60 + 30 + 20);
    expect(estimateItemSize(item(m(1, { text: 'x'.repeat(2000) })))).toBe(250);
    expect(estimateItemSize(item(m(1, { attachments: [{ id: 'f', mime: 'image/png' }] })))).toBe(270);
    expect(estimateItemSize(item(m(1, { attachments: [{ id: 'f', mime: 'text/plain' }] })))).toBe(106);
  });

  it('gives rows that lay out alike one shape, and none to rows of unforeseeable height', () => {
    const item = (msg: ChatMessage, head = true, more: Partial<Extract<ChatItem, { kind: 'msg' }>> = {}): ChatItem => ({ kind: 'msg', key: 'm:' + msg.id, msg, head, ...more });
    const same: [ChatItem, ChatItem][] = [
      [item(m(1, { text: 'hello there' })), item(m(2, { text: 'general kenobi', fromUid: 'x' }))],
      [item(m(1), false), item(m(9), false)],
      [item(m(1, { reactions: { '👍': ['a'] } })), item(m(2, { reactions: { '🔥': ['b', 'c'] } }))],
      [{ kind: 'date', key: 'd:1', ts: 1 }, { kind: 'date', key: 'd:2', ts: 2 }],
      [item(m(1, { deleted: true, text: 'long gone '.repeat(10) })), item(m(2, { deleted: true }))],
    ];
    for (const [a, b] of same) expect(sizeShape(a)).toBe(sizeShape(b));
    const base = item(m(1, { text: 'hello there' }));
    const differ: ChatItem[] = [
      item(m(1, { text: 'hello there' }), false),
      item(m(1, { text: 'x'.repeat(60) })),
      item(m(1, { text: 'hello there', reactions: { '👍': ['a'] } })),
      item(m(1, { text: 'hello there', replyTo: 4 })),
      item(m(1, { text: 'hello there', editedTs: 5 })),
      item(m(1, { text: 'hello there' }), true, { unread: true }),
      item(m(1, { text: '🔥🔥' })),
    ];
    for (const d of differ) expect(sizeShape(d)).not.toBe(sizeShape(base));
    const none: ChatItem[] = [
      { kind: 'top', key: 'top' },
      item(m(1, { text: 'two\nlines' })),
      item(m(1, { text: '```x```' })),
      item(m(1, { text: '> quoted' })),
      item(m(1, { text: 'x'.repeat(241) })),
      item(m(1, { attachments: [{ id: 'f', mime: 'image/png' }] })),
    ];
    for (const n of none) expect(sizeShape(n)).toBeUndefined();
  });

  it('anchors on the first message row reaching more than 1 px into the view, from the row positions', () => {
    // top 0-120, date 120-150, then messages of 40 px: m:1 150-190, m:2 190-230, m:3 230-270.
    const items: ChatItem[] = [
      { kind: 'top', key: 'top' },
      { kind: 'date', key: 'd:1', ts: T0 },
      ...[1, 2, 3].map((id): ChatItem => ({ kind: 'msg', key: 'm:' + id, msg: m(id), head: id === 1 })),
    ];
    const rows = [0, 120, 150, 190, 230].map((start, i) => ({ start, end: [120, 150, 190, 230, 270][i] }));
    const cases: [number, string | undefined, number?][] = [
      [0, 'm:1', 150], // the top and date rows are skipped
      [149, 'm:1', 1],
      [188, 'm:1', -38],
      [189, 'm:2', 1], // m:1 shows only its last pixel
      [200, 'm:2', -10],
      [268, 'm:3', -38],
      [269, undefined], // nothing below
    ];
    for (const [scrollTop, key, delta] of cases) {
      const a = topVisibleMessage(items, rows, scrollTop);
      expect(a && [a.key, a.delta], String(scrollTop)).toEqual(key === undefined ? undefined : [key, delta]);
    }
    expect(topVisibleMessage(items.slice(0, 2), rows, 0)).toBeUndefined();
    expect(topVisibleMessage([], [], 0)).toBeUndefined();
  });

  it('converts chat keys to targets', () => {
    expect(targetOfKey('server')).toEqual({ kind: 'server' });
    expect(targetOfKey('channel:7')).toEqual({ kind: 'channel', id: 7 });
    expect(targetOfKey('channel:x')).toEqual({ kind: 'channel', id: 0 });
    expect(targetOfKey('dm:abc')).toEqual({ kind: 'dm', uid: 'abc' });
  });
});

describe('sending', () => {
  it('makes 24 hexadecimal digits from 12 random bytes and counts code points', () => {
    expect(makeNonce()).toMatch(/^[0-9a-f]{24}$/);
    expect(makeNonce()).not.toBe(makeNonce());
    expect(charCount('😀a')).toBe(2);
  });

  it('adds a pending message, removes it on success and merges the stored message', async () => {
    const b = fakeBackend({ SendChat: (s: { nonce: string }) => ({ ...m(9, { fromUid: 'uid1' }), nonce: s.nonce, target: undefined }) });
    appStore.setState({ chats: { server: { ...emptyChatLog(), loaded: true } } });
    const p = sendChat('server', { text: 'hi', replyTo: 3 });
    expect(appStore.getState().chats.server.pending).toHaveLength(1);
    expect(await p).toBe(true);
    const log = appStore.getState().chats.server;
    expect(log.pending).toEqual([]);
    expect(log.messages.map((x) => x.id)).toEqual([9]);
    expect((b.SendChat as any).mock.calls[0][0]).toEqual({ target: { kind: 'server' }, text: 'hi', replyTo: 3, nonce: expect.stringMatching(/^[0-9a-f]{24}$/) });
  });

  it('keeps an unconfirmed send, drops a refused one and puts its draft back', async () => {
    let code = 'unconfirmed';
    fakeBackend({ SendChat: () => Promise.reject(uiErr(code)) });
    expect(await sendChat('server', { text: 'a' })).toBe(true);
    expect(appStore.getState().chats.server.pending[0].unconfirmed).toBe(true);
    code = 'rate_limited';
    uiStore.setState({ composers: { server: { ...emptyDraft(), text: 'b' } } });
    await submitComposer('server', true);
    expect(appStore.getState().chats.server.pending).toHaveLength(1);
    expect(uiStore.getState().composers.server.text).toBe('b');
  });

  it('restores drafts: reply kept, attachments first, text joined or stashed', () => {
    const a = { id: 'a' };
    const b = { id: 'b' };
    expect(restoreInto({ ...emptyDraft(), text: 'now', attachments: [b] }, { text: 'old', replyTo: 4, attachments: [a] })).toMatchObject({ text: 'old\nnow', replyTo: 4, attachments: [a, b] });
    expect(restoreInto({ ...emptyDraft(), replyTo: 2 }, { text: 'old', replyTo: 4 })).toMatchObject({ text: 'old', replyTo: 2 });
    expect(restoreInto({ ...emptyDraft(), text: 'edit', editing: 5, stash: 'saved' }, { text: 'old' })).toMatchObject({ text: 'edit', stash: 'old\nsaved' });
  });

  it('handles unsent reports: restore into an empty composer, else offer it; maybe sent only offers', () => {
    const pend = (nonce: string, text: string) => ({ ...m(-1), fromUid: 'uid1', nonce, text });
    appStore.setState({ chats: { server: { ...emptyChatLog(), pending: [pend('n1', 'one'), pend('n2', 'two'), pend('n3', 'three')] } } });
    onUnsent({ chatKey: 'server', nonce: 'n1', code: 'timeout', error: 'request timed out' });
    expect(uiStore.getState().composers.server.text).toBe('one');
    onUnsent({ chatKey: 'server', nonce: 'n2', code: 'internal', error: 'x' });
    expect(uiStore.getState().composers.server.text).toBe('one');
    onUnsent({ chatKey: 'server', nonce: 'n3', maybeSent: true, code: 'timeout' });
    onUnsent({ chatKey: 'server', nonce: 'unknown' });
    expect(appStore.getState().chats.server.pending).toEqual([]);
    expect(uiStore.getState().composers.server.text).toBe('one');
  });
});

describe('reactions', () => {
  it('show at once, survive updates while the call runs, and reverse on failure', async () => {
    let finish: (v?: unknown) => void = () => undefined;
    let fail = false;
    fakeBackend({ ReactChat: () => new Promise((res, rej) => (finish = (v) => (fail ? rej(uiErr('forbidden')) : res(v)))) });
    appStore.setState({ chats: { server: { ...emptyChatLog(), loaded: true, messages: [m(5)] } } });
    const mine = () => appStore.getState().chats.server.messages[0].reactions?.['🔥'] ?? [];
    const p = toggleReaction(5, '🔥', true);
    expect(mine()).toEqual(['uid1']);
    onChatUpdated(m(5, { text: 'edited' }));
    expect(mine()).toEqual(['uid1']);
    finish();
    await p;
    onChatUpdated(m(5, { text: 'again' }));
    expect(mine()).toEqual([]);
    fail = true;
    const q = toggleReaction(5, '🔥', true);
    finish();
    await q;
    expect(mine()).toEqual([]);
    await toggleReaction(-3, '🔥', true);
  });
});

describe('typing and triggers', () => {
  it('sends one typing notice per 3 s per chat, another chat at once', () => {
    const b = fakeBackend();
    noteTyping('server', 10_000);
    noteTyping('server', 12_000);
    noteTyping('channel:1', 12_500);
    noteTyping('channel:1', 15_600);
    expect((b.SendTyping as any).mock.calls.map((c: unknown[]) => c[0])).toEqual([{ kind: 'server' }, { kind: 'channel', id: 1 }, { kind: 'channel', id: 1 }]);
  });

  it.each<[string, number | undefined, string | undefined]>([
    ['hi @ma', undefined, 'ma'],
    ['@', undefined, ''],
    ['(@x', undefined, 'x'],
    ['mail@ma', undefined, undefined],
    ['look :fi', undefined, 'fi'],
    ['look :f', undefined, undefined],
    [':' + 'a'.repeat(33), undefined, undefined],
    ['@ab cd', 3, 'ab'],
  ])('trigger in %j', (text, caret, query) => {
    expect(findTrigger(text, caret ?? text.length)?.query).toBe(query);
  });

  it('suggests members once per user id, prefixes first, and inserts with a space', () => {
    const users = [user(1, 1, 'Omar'), user(2, 1, 'Mara'), user(3, 1, 'mark'), { ...user(4, 1, 'Mara'), uid: 'uid2' }];
    expect(memberSuggestions(users, 'ma').map((s) => (s.kind === 'user' ? s.nick : ''))).toEqual(['Mara', 'mark', 'Omar']);
    const t = findTrigger('hi @ma there', 6)!;
    expect(insertSuggestion('hi @ma there', t, { kind: 'user', uid: 'uid2', nick: 'Mara' })).toEqual({ text: 'hi @Mara there', caret: 9 });
    const e = findTrigger('so :fi', 6)!;
    expect(insertSuggestion('so :fi', e, { kind: 'emoji', emoji: '🔥', name: 'fire' })).toEqual({ text: 'so 🔥 ', caret: 6 });
  });
});

describe('uploads', () => {
  it('names pasted screenshots and keeps other names', () => {
    const now = new Date('2024-05-01T12:00:00.000Z');
    expect(uploadName({ name: 'image.png', type: 'image/jpeg' }, now)).toBe('pasted-2024-05-01T12-00-00-000Z.jpg');
    expect(uploadName({ name: '', type: 'image/png' }, now)).toBe('pasted-2024-05-01T12-00-00-000Z.png');
    expect(uploadName({ name: '', type: '' }, now)).toBe('pasted-2024-05-01T12-00-00-000Z.bin');
    expect(uploadName({ name: 'cat.gif', type: 'image/gif' }, now)).toBe('cat.gif');
  });

  it('uploads a file at the limit and refuses one byte more', async () => {
    const b = fakeBackend({ UploadData: (name: string) => ({ id: 'f-' + name, name }) });
    appStore.setState({ state: { ...state('connected'), limits: { maxChatLen: 4000, maxUploadBytes: 4, historyDays: 0 } } });
    await uploadFiles('server', [new File(['abcd'], 'ok.txt'), new File(['abcde'], 'big.txt')]);
    expect((b.UploadData as any).mock.calls).toEqual([['ok.txt', 'YWJjZA==']]);
    expect(uiStore.getState().composers.server).toMatchObject({ uploading: 0, attachments: [{ id: 'f-ok.txt', name: 'ok.txt' }] });
  });
});
