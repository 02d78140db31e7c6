// The main store: the session state from the core with its lookup maps, settings,
// bookmarks, identity, devices and chat logs. Written by boot and its state merge
// (applyState), the actions, the store helpers beside it (settingsSync, keyNames)
// and the features' chat logs, chat actions and screen system lines (two
// settings pages refresh identity and app info after their own calls); views
// read it through useApp.
import { createStore, useStore } from 'zustand';
import type { AppInfo, Bookmark, Channel, ChatMessage, Devices, Identity, State, UserView } from '../backend/types';
import { defaultSettings, type Settings } from './settings';

export interface PendingMessage extends ChatMessage {
  unconfirmed?: boolean;
}

export interface ChatLog {
  messages: ChatMessage[];
  more: boolean;
  loading: boolean;
  loadingOlder: boolean;
  loaded: boolean;
  pending: PendingMessage[];
}

export interface SystemLine {
  id: string;
  ts: number;
  kind: 'join' | 'self-join' | 'moved' | 'disconnect' | 'screen';
  nick: string;
  channel?: string;
  screenId?: number;
  screenName?: string;
  afterId?: number;
}

export const initialLimits = () => ({ maxChatLen: 4000, maxUploadBytes: 0, historyDays: 0 });

export function initialState(): State {
  return {
    rev: 0,
    conn: { status: 'disconnected', address: '', mediaUp: false },
    limits: initialLimits(),
    channels: [],
    users: [],
    unread: {},
    mentions: {},
    openDms: [],
    audio: {},
  };
}

/** Sessions by id; a large server's map is made only once someone looks a session up. */
export interface SessionLookup {
  get(sid: number): UserView | undefined;
}

export interface AppStoreState {
  kind: 'native' | 'mock';
  state: State;
  channelsById: Map<number, Channel>;
  usersBySid: SessionLookup;
  avatarsByUid: Map<string, string>;
  settings: Settings;
  bookmarks: Bookmark[];
  identity?: Identity;
  info?: AppInfo;
  devices?: Devices;
  autostart: boolean;
  chats: Record<string, ChatLog>;
  system: Record<string, SystemLine[]>;
  keyNames: Record<number, string>;
  sessionEnded: boolean;
}

export const appStore = createStore<AppStoreState>(() => ({
  kind: 'mock',
  state: initialState(),
  channelsById: new Map(),
  usersBySid: new Map(),
  avatarsByUid: new Map(),
  settings: defaultSettings(),
  bookmarks: [],
  autostart: false,
  chats: {},
  system: {},
  keyNames: {},
  sessionEnded: false,
}));

export const useApp = <T>(sel: (s: AppStoreState) => T): T => useStore(appStore, sel);

export function emptyChatLog(): ChatLog {
  return { messages: [], more: true, loading: false, loadingOlder: false, loaded: false, pending: [] };
}

/** Session terms shared by every view. */
export function isConnected(s: State): boolean {
  return s.conn.status === 'connected' && !!s.self && s.self.session > 0;
}
export function inSession(s: State): boolean {
  return (s.conn.status === 'connected' || s.conn.status === 'reconnecting') && !!s.self && s.self.session > 0;
}
export function isReconnecting(s: State): boolean {
  return s.conn.status === 'reconnecting' && inSession(s);
}
