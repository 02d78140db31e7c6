import { beforeEach, describe, expect, it } from 'vitest';
import { onState, resynchronise } from './boot';
import { appStore } from './appStore';
import { onChatMessage } from '../features/chat/chatLogs';
import { talkingStore } from '../features/tree/talkingStore';
import { statsStore } from '../features/session/statsStore';
import { ui, uiStore } from './uiStore';
import type { State, UserView } from '../backend/types';
import { chan, connStats, fakeBackend, resetStores, state, user } from '../testing/helpers';

const app = () => appStore.getState();
const msg = (id: number, sid: number, ch = 1, text = 'hi') => ({ id, target: { kind: 'channel', id: ch }, fromUid: 'uid' + sid, fromNick: 'u' + sid, fromSid: sid, ts: id, text });

beforeEach(() => {
  resetStores();
  fakeBackend({ ListAudioDevices: () => ({ inputs: [], outputs: [] }) });
});

describe('merging a state', () => {
  it('keeps the identity of records equal in content and rebuilds maps only on change', () => {
    onState(state('connected', { users: [user(1, 1, 'me'), user(2, 1), user(3, 2)] }));
    const s1 = app().state;
    const bySid = app().usersBySid;
    onState(JSON.parse(JSON.stringify({ ...s1, rev: 2 })));
    expect(app().state.users).toBe(s1.users);
    expect(app().state.channels).toBe(s1.channels);
    expect(app().state.conn).toBe(s1.conn);
    expect(app().usersBySid).toBe(bySid);
    const next = JSON.parse(JSON.stringify({ ...s1, rev: 3 }));
    next.users[1].muted = true;
    onState(next);
    expect(app().state.users).not.toBe(s1.users);
    expect(app().state.users[0]).toBe(s1.users[0]);
    expect(app().state.users[1]).not.toBe(s1.users[1]);
    expect(app().state.users[2]).toBe(s1.users[2]);
    expect(app().usersBySid).not.toBe(bySid);
    expect(app().state.channels).toBe(s1.channels);
  });

  // Each case changes a snapshot of users 1..6 (user 4 with a nested
  // member) and names the users whose records must be new; all others keep
  // the record the store had.
  it.each([
    ['nothing changed', (u: UserView[]) => u, []],
    ['a user left and the rest moved up one place', (u: UserView[]) => u.filter((x) => x.sid !== 2), []],
    ['a user joined in front', (u: UserView[]) => [user(9, 2), ...u], [9]],
    ['the order reversed', (u: UserView[]) => [...u].reverse(), []],
    ['a member appeared', (u: UserView[]) => u.map((x) => (x.sid === 3 ? { ...x, status: 'brb' } : x)), [3]],
    ['a member went', (u: UserView[]) => u.map((x) => (x.sid === 5 ? (({ ch: _ch, ...rest }) => rest as UserView)(x) : x)), [5]],
    ['a nested member changed', (u: UserView[]) => u.map((x) => (x.sid === 4 ? { ...x, extra: { a: [1, 3] } } : x)), [4]],
    ['a nested member equal in content', (u: UserView[]) => u.map((x) => (x.sid === 4 ? { ...x, extra: { a: [1, 2] } } : x)), []],
    ['one mute toggled', (u: UserView[]) => u.map((x) => (x.sid === 6 ? { ...x, muted: true } : x)), [6]],
  ] as [string, (u: UserView[]) => UserView[], number[]][])('keeps the records of unchanged users when %s', (_name, change, fresh) => {
    const users = [1, 2, 3, 4, 5, 6].map((sid) => user(sid, sid % 2 ? 1 : 2, 'u' + sid, sid === 4 ? ({ extra: { a: [1, 2] } } as Partial<UserView>) : {}));
    onState(state('connected', { users }));
    const before = new Map(app().state.users.map((u) => [u.sid, u]));
    const next = JSON.parse(JSON.stringify(app().state)) as State;
    next.rev = 2;
    next.users = change(JSON.parse(JSON.stringify(app().state.users)) as UserView[]).map((u) => JSON.parse(JSON.stringify(u)));
    onState(next);
    const after = app().state.users;
    expect(after.map((u) => u.sid)).toEqual(next.users.map((u) => u.sid));
    expect(after.filter((u) => u !== before.get(u.sid)).map((u) => u.sid)).toEqual(fresh);
    expect(after).toEqual(next.users);
  });

  it('freezes server, channels and users while reconnecting, and lets own toggles through', () => {
    onState(state('connected', { users: [user(1, 1, 'me'), user(2, 1, 'leaver')] }));
    const before = app().state;
    const r = state('reconnecting', { users: [user(1, 1, 'me')], channels: [] });
    r.self!.muted = true;
    r.self!.nick = '';
    r.self!.echoTest = true;
    onState(r);
    expect(app().state.users).toBe(before.users);
    expect(app().state.channels).toBe(before.channels);
    expect(app().state.self!.muted).toBe(true);
    expect(app().state.self!.nick).toBe('me');
    expect(app().state.self!.echoTest).toBe(false);
    onState(state('connected', { users: [user(1, 1, 'me')] }));
    expect(app().state.users.map((u) => u.nick)).toEqual(['me']);
  });

  it.each([
    ['connected → reconnecting keeps chats and drafts, clears talking', 'reconnecting'],
  ])('%s', (_, to) => {
    onState(state('connected'));
    onChatMessage(msg(5, 2));
    talkingStore.setState({ talking: { 2: 1 }, selfWhisper: false });
    statsStore.setState({ stats: connStats({ rttMs: 10 }), rtt: [10] });
    ui.setDraft('channel:1', { text: 'draft', replyTo: 5 });
    onState(state(to));
    expect(app().chats['channel:1'].messages).toHaveLength(1);
    expect(uiStore.getState().composers['channel:1'].replyTo).toBe(5);
    expect(talkingStore.getState().talking).toEqual({});
    expect(statsStore.getState().rtt).toEqual([10]);
  });

  it('back to connected or a new own session marks chats not loaded and closes user dialogs', () => {
    onState(state('connected'));
    onChatMessage(msg(5, 2));
    appStore.setState({ chats: { 'channel:1': { ...app().chats['channel:1'], loaded: true } } });
    ui.openDialog({ kind: 'poke', uid: 'x', session: 2 });
    ui.openDialog({ kind: 'serverInfo' });
    onState(state('connected', { session: 7 }));
    expect(app().chats['channel:1'].loaded).toBe(false);
    expect(app().chats['channel:1'].messages).toHaveLength(1);
    expect(uiStore.getState().dialogs.map((d) => d.kind)).toEqual(['serverInfo']);
  });

  it('leaving and beginning a session clear chats, session dialogs and rich drafts', () => {
    onState(state('connected'));
    onChatMessage(msg(5, 2));
    ui.setDraft('channel:1', { text: 'keep me', replyTo: 5 });
    ui.setDraft('server', { text: 'old', editing: 9, stash: 'stashed' });
    ui.openDialog({ kind: 'bookmark' });
    ui.confirm({ title: 'a', onConfirm: () => undefined, scope: 'session' });
    ui.confirm({ title: 'b', onConfirm: () => undefined });
    ui.openDialog({ kind: 'channelEdit', channelId: 1 });
    statsStore.setState({ stats: connStats({ rttMs: 10 }), rtt: [10] });
    onState(state('disconnected', { rev: 5 }));
    expect(app().sessionEnded).toBe(true);
    expect(statsStore.getState().rtt).toEqual([]);
    expect(uiStore.getState().dialogs.map((d) => (d.kind === 'confirm' ? d.title : d.kind))).toEqual(['bookmark', 'b']);
    expect(app().chats['channel:1']).toBeDefined();
    onState(state('connecting', { rev: 6 }));
    expect(app().sessionEnded).toBe(false);
    onState(state('connected', { rev: 7 }));
    expect(app().chats).toEqual({});
    expect(uiStore.getState().composers['channel:1']).toEqual({ text: 'keep me', attachments: [], uploading: 0 });
    expect(uiStore.getState().composers['server']).toEqual({ text: 'stashed', attachments: [], uploading: 0 });
  });

  it('reconnecting to disconnected keeps the statistics', () => {
    onState(state('connected'));
    onState(state('reconnecting'));
    statsStore.setState({ stats: connStats({ rttMs: 10 }), rtt: [10] });
    onState(state('disconnected'));
    expect(statsStore.getState().rtt).toEqual([10]);
  });
});

describe('join and leave lines', () => {
  const sys = () => app().system['channel:1'] ?? [];

  it('adds join, moved and disconnect lines for the own channel', () => {
    onState(state('connected', { users: [user(1, 1, 'me'), user(2, 1, 'mover'), user(3, 1, 'quitter')] }));
    onState(state('connected', { users: [user(1, 1, 'me'), user(2, 2, 'mover'), user(4, 1, 'newbie')], channels: [chan(1, 0, 'Lobby'), chan(2, 0, 'Games')] }));
    expect(sys().map((l) => [l.kind, l.nick, l.channel])).toEqual([
      ['join', 'newbie', undefined],
      ['moved', 'mover', 'Games'],
      ['disconnect', 'quitter', undefined],
    ]);
    expect(sys().every((l) => l.afterId === undefined)).toBe(true);
  });

  it('anchors a join above the joiner’s first fresh message and others at the highest id', () => {
    onState(state('connected', { users: [user(1, 1, 'me'), user(3, 1, 'stayer')] }));
    onChatMessage(msg(10, 3));
    onState(state('connected', { users: [user(1, 1, 'me'), user(3, 1, 'stayer')], rev: 2 }));
    onChatMessage(msg(11, 2));
    onChatMessage(msg(12, 3));
    onState(state('connected', { users: [user(1, 1, 'me'), user(2, 1, 'joiner')], rev: 3 }));
    const lines = sys();
    expect(lines.find((l) => l.kind === 'join')!.afterId).toBe(10);
    expect(lines.find((l) => l.kind === 'disconnect')!.afterId).toBe(12);
  });

  it('gives a self-join line when the own channel changes, and nothing when the setting is off', () => {
    onState(state('connected', { channels: [chan(1, 0, 'Lobby'), chan(2, 0, 'Games')] }));
    onState(state('connected', { channel: 2, users: [user(1, 2, 'me')], channels: [chan(1, 0, 'Lobby'), chan(2, 0, 'Games')] }));
    expect(app().system['channel:2'].map((l) => [l.kind, l.channel])).toEqual([['self-join', 'Games']]);
    appStore.setState({ settings: { ...app().settings, notifications: { ...app().settings.notifications, showJoinLeave: false } } });
    onState(state('connected', { channel: 2, users: [user(1, 2, 'me'), user(5, 2, 'x')] }));
    expect(app().system['channel:2']).toHaveLength(1);
  });

  it('keeps the last 200 lines of a chat', () => {
    let users = [user(1, 1, 'me')];
    onState(state('connected', { users }));
    for (let i = 0; i < 210; i++) {
      users = i % 2 === 0 ? [user(1, 1, 'me'), user(100 + i, 1)] : [user(1, 1, 'me')];
      onState(state('connected', { users }));
    }
    expect(sys()).toHaveLength(200);
  });
});

describe('an older state', () => {
  it('is dropped when it comes after a newer event', () => {
    onState(state('connecting', { rev: 1, users: [], channels: [] }));
    onState(state('connected', { rev: 4 }));
    onState(state('connecting', { rev: 2, users: [], channels: [] }));
    expect(app().state.conn.status).toBe('connected');
    expect(app().state.rev).toBe(4);
  });
});

describe('a state the page asked for', () => {
  // The core answers GetState with the snapshot of that moment; "state"
  // events made later can overtake the reply. The event says connected
  // (rev 5), the reply disconnected.
  it.each([
    ['an older reply is dropped', 3, 'connected', 5],
    ['a reply as new as the events is applied', 5, 'disconnected', 5],
    ['a newer reply is applied', 7, 'disconnected', 7],
  ] as const)('%s', async (_name, replyRev, shown, rev) => {
    let answer!: (s: State) => void;
    const b = fakeBackend({ GetState: () => new Promise<State>((r) => (answer = r)), ListAudioDevices: () => ({ inputs: [], outputs: [] }) });
    const resync = resynchronise(b);
    onState(state('connected', { rev: 5 }));
    answer(state('disconnected', { rev: replyRev, users: [], channels: [] }));
    await resync;
    expect(app().state.conn.status).toBe(shown);
    expect(app().state.rev).toBe(rev);
  });
});
