// Boot: choose and make the back end, wait for the core, subscribe to the
// events, load what the page needs, and connect once per page session.
import { connectBookmark, loadAudioDevices } from './actions';
import { startFocusCycle } from './focusCycle';
import { startFocusMemory } from './focusMemory';
import { loadBackend } from '../backend';
import type { AppBackend } from '../backend/AppBackend';
import { EVENTS } from '../backend/methods';
import type { Bookmark, ChatMessage, ConnStats, Devices, State } from '../backend/types';
import { handleNotice } from './notices';
import { applyState } from './applyState';
import { appStore } from './appStore';
import { onChatMessage, onChatUpdated, reloadChats } from '../features/chat/chatLogs';
import { completeSettings } from './settings';
import { requestReread } from './settingsSync';
import { meter } from '../features/settings/meter';
import { statsStore } from '../features/session/statsStore';
import { talkingStore } from '../features/tree/talkingStore';
import { followState } from '../features/streams/streams';
import { clearTyping, onTyping } from '../features/chat/typing';
import { uiStore } from './uiStore';
import { startWindowFocus } from './windowFocus';

export const CORE_WAIT_MS = 6000;
export const RTT_KEEP = 60;

/**
 * Applies a state to the application and streams stores, and its side
 * effects. The core's revision only grows, so a state older than the one
 * applied is dropped: a reply to GetState can be overtaken by the events,
 * and the web view does not always run its event calls in the order the
 * shell made them.
 */
export function onState(next: State): void {
  if (!next || !next.conn) return;
  if (typeof next.rev === 'number' && next.rev < appStore.getState().state.rev) return;
  const before = appStore.getState().state.conn.status;
  applyState(next);
  followState(appStore.getState().state);
  const after = next.conn.status;
  if (before === 'connected' && after !== 'connected') {
    if (Object.keys(talkingStore.getState().talking).length) talkingStore.setState({ talking: {}, selfWhisper: false });
    clearTyping();
    if (after === 'disconnected') statsStore.setState({ stats: undefined, rtt: [] });
  }
  if (after === 'connected' && before !== 'connected' && !appStore.getState().devices) void loadAudioDevices(true);
}

function onTalking(p: { sessions?: number[]; whisper?: number[]; selfWhisper?: boolean }): void {
  const whisper = new Set(p?.whisper ?? []);
  const talking: Record<number, 1 | 2> = {};
  for (const s of p?.sessions ?? []) talking[s] = whisper.has(s) ? 2 : 1;
  talkingStore.setState({ talking, selfWhisper: !!p?.selfWhisper });
}

function onStats(p: ConnStats | null): void {
  const rtt = statsStore.getState().rtt;
  const next = typeof p?.rttMs === 'number' ? [...rtt, p.rttMs].slice(-RTT_KEEP) : rtt;
  statsStore.setState({ stats: p ?? undefined, rtt: next });
}

/** Handlers for the chat view's unsent report; set by the chat view when present. */
export const chatHooks = { unsent: (_p: unknown) => undefined as void };

export function subscribe(b: AppBackend): void {
  const handlers: Record<(typeof EVENTS)[number], (p: any) => void> = {
    state: (p: State) => onState(p),
    talking: onTalking,
    'chat:message': (p: ChatMessage) => onChatMessage(p),
    'chat:updated': (p: ChatMessage) => onChatUpdated(p),
    'chat:unsent': (p) => chatHooks.unsent(p),
    'chat:typing': onTyping,
    meter: (p) => meter.set(p),
    stats: onStats,
    notify: handleNotice,
    cert: (p) => p && uiStore.setState({ cert: p }),
    devices: (p: Devices) => appStore.setState({ devices: { ...(p ?? {}), inputs: p?.inputs ?? [], outputs: p?.outputs ?? [] } }),
    settings: () => requestReread(),
  };
  for (const e of EVENTS) b.on(e, handlers[e]);
  b.on(RESYNC_EVENT, () => void resynchronise(b));
}

/**
 * The shell's answer to a page that fell too far behind: it let go of
 * events the page can read again and says "resync" in their place. The
 * page reads the state, the chats, the settings and the devices anew.
 */
export const RESYNC_EVENT = 'resync';

export async function resynchronise(b: AppBackend): Promise<void> {
  reloadChats();
  const state = await settle(b.GetState());
  if (state) onState(state as State);
  requestReread();
  void loadAudioDevices(true);
}

function settle<T>(p: Promise<T>): Promise<T | undefined> {
  return p.then(
    (v) => v,
    () => undefined,
  );
}

async function waitForCore(b: AppBackend): Promise<void> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const timeout = new Promise<never>((_, reject) => {
    timer = setTimeout(
      () => reject(new Error(`no answer from the voxharbor core within ${Math.round(CORE_WAIT_MS / 1000)}s`)),
      CORE_WAIT_MS,
    );
  });
  try {
    await Promise.race([b.Info(), timeout]);
  } finally {
    clearTimeout(timer);
  }
}

export async function initialise(b: AppBackend): Promise<void> {
  appStore.setState({ kind: b.kind });
  subscribe(b);
  startWindowFocus();
  const [state, settings, bookmarks, identity, info, autostart] = await Promise.all([
    settle(b.GetState()),
    settle(b.GetSettings()),
    settle(b.GetBookmarks()),
    settle(b.Identity()),
    settle(b.Info()),
    settle(b.Autostart()),
  ]);
  if (state) onState(state as State);
  appStore.setState({
    settings: completeSettings(settings),
    bookmarks: Array.isArray(bookmarks) ? bookmarks : [],
    identity: identity ?? undefined,
    info: info ?? undefined,
    autostart: !!autostart,
  });
}

export function autoConnect(): void {
  const app = appStore.getState();
  const bm: Bookmark | undefined = app.bookmarks.find((x) => x.autoConnect);
  let done = false;
  try {
    done = window.sessionStorage.getItem('voxharbor.autoConnected') === '1';
  } catch {
    done = false;
  }
  try {
    window.sessionStorage.setItem('voxharbor.autoConnected', '1');
  } catch {
    /* ignored */
  }
  if (bm && !done && app.state.conn.status === 'disconnected') void connectBookmark(bm);
}

/** Runs the whole boot; resolves when the root view may be mounted. */
export async function boot(): Promise<void> {
  startFocusMemory();
  startFocusCycle();
  const b = await loadBackend();
  if (b.kind === 'native') await waitForCore(b);
  await initialise(b);
  autoConnect();
}

export function bootErrorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === 'string') return e;
  try {
    return JSON.stringify(e) ?? String(e);
  } catch {
    return String(e);
  }
}
