// The page's own state: the active tab, settings and palette, open dialogs, pokes,
// drafts, collapsed channels, focus and consent. Written through the ui helpers
// below, and directly only by boot, the state merge, the notice handler, the window
// focus watch, the hotkey capture and the dialogs that clear what they showed.
import { createStore, useStore } from 'zustand';
import type { Notification } from '../backend/types';
import type { Attachment } from '../backend/types';
import { patch } from './patch';

export interface ConfirmSpec {
  title: string;
  body?: string;
  confirmLabel?: string;
  onConfirm: () => unknown;
  danger?: boolean;
  scope?: 'session' | string;
}

export type DialogKind =
  | { kind: 'channelCreate'; parent: number }
  | { kind: 'channelEdit'; channelId: number }
  | { kind: 'channelDelete'; channelId: number }
  | { kind: 'joinPassword'; channelId: number }
  | { kind: 'poke'; uid?: string; session?: number }
  | { kind: 'userInfo'; uid?: string; session?: number }
  | { kind: 'ban'; uid: string; session: number }
  | { kind: 'kick'; uid: string; session: number; fromServer: boolean }
  | { kind: 'privilegeKey' }
  | { kind: 'bans' }
  | { kind: 'serverEdit' }
  | { kind: 'serverInfo' }
  | { kind: 'bookmark'; bookmark?: unknown; draft?: unknown }
  | { kind: 'nick' }
  | { kind: 'lightbox'; src: string; name: string; fileId: string; size: number }
  | ({ kind: 'confirm' } & ConfirmSpec);

export type Dialog = DialogKind & { id: number };

export interface ComposerDraft {
  text: string;
  attachments: Attachment[];
  uploading: number;
  replyTo?: number;
  editing?: number;
  stash?: string;
}

export interface UiStoreState {
  activeTab: string;
  settingsOpen: boolean;
  settingsPage: string;
  paletteOpen: boolean;
  dialogs: Dialog[];
  pokes: { at: number; fromUid?: string; notice: Notification }[];
  kicked?: Notification;
  cert?: { address: string; oldFp: string; newFp: string };
  composers: Record<string, ComposerDraft>;
  collapsed: Record<string, true>;
  windowFocused: boolean;
  jump?: { key: string; id: number; n: number };
  capturing: boolean;
  micConsentAsk: boolean;
  micConsentScope: 'user' | 'session';
}

const COLLAPSED_KEY = 'voxharbor.collapsed';

export function loadCollapsed(): Record<string, true> {
  try {
    const raw = window.localStorage.getItem(COLLAPSED_KEY);
    if (!raw) return {};
    const v = JSON.parse(raw);
    if (typeof v !== 'object' || v === null || Array.isArray(v)) return {};
    const out: Record<string, true> = {};
    for (const [k, on] of Object.entries(v)) if (on === true) out[k] = true;
    return out;
  } catch {
    return {};
  }
}

function saveCollapsed(map: Record<string, true>): void {
  try {
    window.localStorage.setItem(COLLAPSED_KEY, JSON.stringify(map));
  } catch {
    /* storage failures are ignored */
  }
}

function documentFocused(): boolean {
  try {
    return typeof document !== 'undefined' && document.hasFocus() && document.visibilityState !== 'hidden';
  } catch {
    return false;
  }
}

export const uiStore = createStore<UiStoreState>(() => ({
  activeTab: 'channel',
  settingsOpen: false,
  settingsPage: 'audio',
  paletteOpen: false,
  dialogs: [],
  pokes: [],
  composers: {},
  collapsed: loadCollapsed(),
  windowFocused: documentFocused(),
  capturing: false,
  micConsentAsk: false,
  micConsentScope: 'user',
}));

export const useUi = <T>(sel: (s: UiStoreState) => T): T => useStore(uiStore, sel);

let dialogSeq = 0;
let jumpSeq = 0;
let consentDeferred: (() => void) | undefined;

export const emptyDraft = (): ComposerDraft => ({ text: '', attachments: [], uploading: 0 });

export const ui = {
  openDialog(d: DialogKind): number {
    const id = ++dialogSeq;
    uiStore.setState((s) => ({ dialogs: [...s.dialogs, { ...d, id } as Dialog] }));
    return id;
  },
  closeDialog(id: number): void {
    const s = uiStore.getState();
    if (s.dialogs.some((d) => d.id === id)) uiStore.setState({ dialogs: s.dialogs.filter((d) => d.id !== id) });
  },
  confirm(spec: ConfirmSpec): number {
    return ui.openDialog({ kind: 'confirm', ...spec });
  },
  openSettings(page?: string): void {
    const s = uiStore.getState();
    patch(uiStore, { settingsOpen: true, settingsPage: page ?? s.settingsPage, paletteOpen: false });
  },
  closeSettings(): void {
    patch(uiStore, { settingsOpen: false });
  },
  setTab(tab: string): void {
    patch(uiStore, { activeTab: tab });
  },
  setPalette(open: boolean): void {
    patch(uiStore, { paletteOpen: open });
  },
  setDraft(key: string, change: Partial<ComposerDraft> | ((d: ComposerDraft) => ComposerDraft)): void {
    const s = uiStore.getState();
    const cur = s.composers[key] ?? emptyDraft();
    const next = typeof change === 'function' ? change(cur) : { ...cur, ...change };
    uiStore.setState({ composers: { ...s.composers, [key]: next } });
  },
  toggleCollapsed(key: string): void {
    const cur = { ...uiStore.getState().collapsed };
    if (cur[key]) delete cur[key];
    else cur[key] = true;
    uiStore.setState({ collapsed: cur });
    saveCollapsed(cur);
  },
  expand(keys: string[]): void {
    const s = uiStore.getState().collapsed;
    if (!keys.some((k) => s[k])) return;
    const cur = { ...s };
    for (const k of keys) delete cur[k];
    uiStore.setState({ collapsed: cur });
    saveCollapsed(cur);
  },
  jumpTo(key: string, id: number): void {
    uiStore.setState({ jump: { key, id, n: ++jumpSeq } });
  },
  askMicConsent(deferred?: () => void): void {
    if (deferred) consentDeferred = deferred;
    const s = uiStore.getState();
    patch(uiStore, { micConsentAsk: true, micConsentScope: 'user' });
    void s;
  },
  askMicConsentScoped(scope: 'user' | 'session'): void {
    const s = uiStore.getState();
    const keepUser = s.micConsentAsk && s.micConsentScope === 'user';
    patch(uiStore, { micConsentAsk: true, micConsentScope: keepUser ? 'user' : scope });
  },
  closeMicConsent(): (() => void) | undefined {
    const d = consentDeferred;
    consentDeferred = undefined;
    patch(uiStore, { micConsentAsk: false });
    return d;
  },
};
