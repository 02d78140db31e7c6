import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { appStore } from '../../app/appStore';
import { addPending, mergeMessages, onChatMessage, onChatUpdated } from './chatLogs';
import { typingStore } from './typingStore';
import { onTyping } from './typing';
import { onState, subscribe } from '../../app/boot';
import { fakeBackend, resetStores, state } from '../../testing/helpers';

const m = (id: number, extra: Record<string, unknown> = {}) => ({ id, target: { kind: 'server' }, fromUid: 'uid2', fromNick: 'b', fromSid: 2, ts: id, text: 't' + id, ...extra });
const log = () => appStore.getState().chats['server'];

beforeEach(() => {
  resetStores();
  fakeBackend();
});
afterEach(() => vi.useRealTimers());

describe('chat logs', () => {
  it('read the state and the chats anew when the shell says it let events go', async () => {
    const now = { ...state('connected'), unread: { server: 2000 } };
    const b = fakeBackend({ GetState: () => now });
    subscribe(b);
    onState(state('connected'));
    for (let i = 1; i <= 3; i++) onChatMessage(m(i));
    appStore.setState({ chats: { server: { ...log(), loaded: true, more: false } } });
    addPending('server', { ...m(-1), fromUid: 'uid1', nonce: 'n1' } as any);
    b.hub.emit('resync', { dropped: 1200, lost: 0 });
    await vi.waitFor(() => expect(appStore.getState().state.unread).toEqual({ server: 2000 }));
    expect(b.GetState).toHaveBeenCalledTimes(1);
    expect(b.GetSettings).toHaveBeenCalledTimes(1);
    // The log loads again from the core, without a gap; the own message on its way stays.
    expect(log()).toMatchObject({ messages: [], loaded: false, more: true });
    expect(log().pending.map((p) => p.nonce)).toEqual(['n1']);
  });

  it('merge sorted without duplicates and keep the list when nothing changes', () => {
    const a = mergeMessages([], [m(3), m(1), m(2)]);
    expect(a.map((x) => x.id)).toEqual([1, 2, 3]);
    expect(mergeMessages(a, [])).toBe(a);
    expect(mergeMessages(a, [JSON.parse(JSON.stringify(m(2)))])).toBe(a);
    const b = mergeMessages(a, [m(2, { text: 'edited' }), m(0)]);
    expect(b.map((x) => [x.id, x.text])).toEqual([[0, 't0'], [1, 't1'], [2, 'edited'], [3, 't3']]);
    expect(b[1]).toBe(a[0]);
    expect(mergeMessages(a, [m(4), m(5)]).map((x) => x.id)).toEqual([1, 2, 3, 4, 5]);
  });

  it('create a log for a new chat and keep the newest 1000 of live messages', () => {
    onChatMessage(m(1));
    expect(log().loaded).toBe(false);
    expect(log().more).toBe(true);
    appStore.setState({ chats: { server: { ...log(), more: false } } });
    for (let i = 2; i <= 1001; i++) onChatMessage(m(i));
    expect(log().messages).toHaveLength(1000);
    expect(log().messages[0].id).toBe(2);
    expect(log().more).toBe(true);
  });

  it('remove the matching pending message of the own user', () => {
    onState(state('connected'));
    addPending('server', { ...m(-1), fromUid: 'uid1', text: ' hello ', nonce: undefined } as any);
    addPending('server', { ...m(-2), fromUid: 'uid1', text: 'other', nonce: 'abc' } as any);
    onChatMessage({ ...m(10), fromUid: 'uid1', text: 'hello' } as any);
    expect(log().pending.map((p) => p.id)).toEqual([-2]);
    onChatMessage({ ...m(11), fromUid: 'uid1', text: 'different text', nonce: 'abc' } as any);
    expect(log().pending).toEqual([]);
  });

  it('replace an updated message only in a log that holds it', () => {
    onChatMessage(m(1));
    const before = log();
    onChatUpdated(m(1));
    expect(log()).toBe(before);
    onChatUpdated(m(1, { text: 'new' }));
    expect(log().messages[0].text).toBe('new');
    onChatUpdated({ ...m(7), target: { kind: 'dm', uid: 'x' } });
    expect(appStore.getState().chats['dm:x']).toBeUndefined();
  });
});

describe('typing marks', () => {
  it('expire after 6 s, are swept every second and ignore the own session', () => {
    vi.useFakeTimers();
    onState(state('connected'));
    onTyping({ chatKey: 'server', session: 1, nick: 'me' });
    expect(typingStore.getState().typing).toEqual({});
    onTyping({ chatKey: 'server', session: 2, nick: 'b' });
    vi.advanceTimersByTime(4000);
    onTyping({ chatKey: 'server', session: 2, nick: 'b' });
    vi.advanceTimersByTime(5000);
    expect(typingStore.getState().typing['server']).toHaveLength(1);
    vi.advanceTimersByTime(1500);
    expect(typingStore.getState().typing).toEqual({});
    expect(vi.getTimerCount()).toBe(0);
  });

  it('end when that session writes in that chat', () => {
    onTyping({ chatKey: 'server', session: 2, nick: 'b' });
    onChatMessage(m(1));
    expect(typingStore.getState().typing).toEqual({});
  });
});
