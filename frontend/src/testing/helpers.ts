// A fake back end for the store and action tests: every operation is a
// vi.fn that resolves null unless the test gives it an answer.
import { vi } from 'vitest';
import type { AppBackend } from '../backend/AppBackend';
import { EventHub } from '../backend/AppBackend';
import { setBackendForTests } from '../backend';
import { METHODS } from '../backend/methods';
import type { Channel, ConnStats, State, UserView } from '../backend/types';

export function fakeBackend(answers: Record<string, (...a: any[]) => unknown> = {}): AppBackend & { hub: EventHub } {
  const hub = new EventHub();
  const b: any = { kind: 'native', hub, on: (e: string, cb: any) => hub.on(e, cb), fileURL: (id: string) => '/srvfile/' + id };
  for (const m of METHODS) b[m] = vi.fn(async (...args: unknown[]) => (answers[m] ? answers[m](...args) : null));
  setBackendForTests(b);
  return b;
}

export function uiErr(code: string, msg = ''): Error {
  return new Error(msg || code, { cause: { code, msg } });
}

export function user(sid: number, ch: number, nick = 'u' + sid, extra: Partial<UserView> = {}): UserView {
  return { sid, uid: 'uid' + sid, nick, ch, ...extra };
}

export function chan(id: number, parent = 0, name = 'c' + id, extra: Partial<Channel> = {}): Channel {
  return { id, parent, name, permanent: true, ...extra };
}

/** Connection statistics: all zero but what the test gives. */
export function connStats(extra: Partial<ConnStats> = {}): ConnStats {
  const audio = { inputDevice: '', outputDevice: '', captureLatencyMs: 0, playbackLatencyMs: 0, jitterBufferMs: 0, packetsLost: 0, packetsLate: 0, fecRecovered: 0, plcFrames: 0, underruns: 0, encodeBitrate: 0, cpuPercent: 0 };
  return { rttMs: 0, wsRttMs: 0, jitterMs: 0, lossPct: 0, bitrateUp: 0, bitrateDown: 0, audio, estMouthToEarMs: 0, ...extra };
}

export function state(status: string, opts: { session?: number; channel?: number; users?: UserView[]; channels?: Channel[]; address?: string; rev?: number } = {}): State {
  const session = opts.session ?? (status === 'connected' || status === 'reconnecting' ? 1 : 0);
  return {
    rev: opts.rev ?? 1,
    conn: { status, address: opts.address ?? 'srv:9987', mediaUp: true },
    limits: { maxChatLen: 4000, maxUploadBytes: 0, historyDays: 0 },
    self: { session, uid: 'uid1', nick: 'me', channel: opts.channel ?? 1, muted: false, deaf: false, away: false },
    channels: opts.channels ?? [chan(1), chan(2)],
    users: opts.users ?? [user(1, opts.channel ?? 1, 'me')],
    unread: {},
    mentions: {},
    openDms: [],
    audio: {},
  };
}

import { appStore, initialState } from '../app/appStore';
import { defaultSettings } from '../app/settings';
import { streamStore } from '../features/streams/streamStore';
import { talkingStore } from '../features/tree/talkingStore';
import { statsStore } from '../features/session/statsStore';
import { typingStore } from '../features/chat/typingStore';
import { uiStore } from '../app/uiStore';

export function resetStores(): void {
  appStore.setState({
    kind: 'native', state: initialState(), channelsById: new Map(), usersBySid: new Map(), avatarsByUid: new Map(),
    settings: defaultSettings(), bookmarks: [], autostart: false, chats: {}, system: {}, keyNames: {}, sessionEnded: false,
    identity: undefined, info: undefined, devices: undefined,
  });
  uiStore.setState({ activeTab: 'channel', settingsOpen: false, paletteOpen: false, dialogs: [], pokes: [], kicked: undefined, cert: undefined, composers: {}, windowFocused: true, micConsentAsk: false, micConsentScope: 'user' });
  streamStore.setState({ screens: [], myShares: [], supported: false, watching: [], focusKey: undefined, pseudoFull: undefined, pickerOpen: false });
  talkingStore.setState({ talking: {}, selfWhisper: false });
  statsStore.setState({ stats: undefined, rtt: [] });
  typingStore.setState({ typing: {} });
}
