// The page's copy of the core's settings: defaults and completion of a
// record that arrives with sections or lists missing.

export interface KeyBinding {
  keys: number[];
}

export interface WhisperBinding {
  binding: KeyBinding;
  channels: unknown[];
  uids: string[];
  [k: string]: unknown;
}

export interface AudioSettings {
  inputDevice: string;
  outputDevice: string;
  inputGainDb: number;
  outputVolume: number;
  effectsVolume: number;
  noiseSuppression: boolean;
  agc: boolean;
  highPass: boolean;
  transmitMode: string;
  vadThresholdDb: number;
  vadAuto: boolean;
  vadHangover: number;
  pttRelease: number;
  frameMs: number;
  jitterMode: string;
  playPttSound: boolean;
  bitrate: number;
  music: boolean;
  micConsent: string;
  [k: string]: unknown;
}

export interface Hotkeys {
  pushToTalk: KeyBinding[];
  toggleMute: KeyBinding[];
  toggleDeafen: KeyBinding[];
  toggleAway: KeyBinding[];
  whispers: WhisperBinding[];
  screenStop: KeyBinding[];
  [k: string]: unknown;
}

export interface NotificationSettings {
  sounds: Record<string, boolean>;
  desktop: boolean;
  desktopOnlyIdle: boolean;
  showJoinLeave: boolean;
  [k: string]: unknown;
}

export interface UiSettings {
  theme: string;
  accent: string;
  fontScale: number;
  compact: boolean;
  language: string;
  clock24h: boolean;
  minimizeToTray: boolean;
  startMinimized: boolean;
  chatWidth: number;
  [k: string]: unknown;
}

export interface UserPref {
  volume?: number;
  muted?: boolean;
  note?: string;
}

export interface ScreenSettings {
  preset: string;
  fps: number;
  kbps: number;
  cursor: boolean;
  layout: string;
  order: string[];
  notify: boolean;
  [k: string]: unknown;
}

export interface Settings {
  nick: string;
  audio: AudioSettings;
  hotkeys: Hotkeys;
  notifications: NotificationSettings;
  ui: UiSettings;
  users: Record<string, UserPref>;
  screen: ScreenSettings;
  [k: string]: unknown;
}

const MS = 1_000_000;

export function defaultSettings(): Settings {
  return {
    nick: '',
    audio: {
      inputDevice: '',
      outputDevice: '',
      inputGainDb: 0,
      outputVolume: 1,
      effectsVolume: 0.5,
      noiseSuppression: true,
      agc: true,
      highPass: true,
      transmitMode: 'vad',
      vadThresholdDb: -50,
      vadAuto: true,
      vadHangover: 300 * MS,
      pttRelease: 150 * MS,
      frameMs: 10,
      jitterMode: 'auto',
      playPttSound: false,
      bitrate: 48000,
      music: false,
      micConsent: '',
    },
    hotkeys: { pushToTalk: [], toggleMute: [], toggleDeafen: [], toggleAway: [], whispers: [], screenStop: [] },
    notifications: { sounds: {}, desktop: true, desktopOnlyIdle: true, showJoinLeave: true },
    ui: {
      theme: 'dark',
      accent: '#3ddc97',
      fontScale: 1,
      compact: false,
      language: '',
      clock24h: true,
      minimizeToTray: true,
      startMinimized: false,
      chatWidth: 0,
    },
    users: {},
    screen: { preset: 'auto', fps: 0, kbps: 0, cursor: true, layout: 'grid', order: [], notify: true },
  };
}

/** Durations travel as nanoseconds; the page shows milliseconds. */
export const nsToMs = (ns: number): number => Math.round(ns / MS);
export const msToNs = (ms: number): number => Math.round(ms * MS);

function isObj(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

const HOTKEY_LISTS = ['pushToTalk', 'toggleMute', 'toggleDeafen', 'toggleAway', 'whispers', 'screenStop'] as const;

/** Completes a settings record from the core with the defaults. */
export function completeSettings(raw: unknown): Settings {
  const d = defaultSettings();
  if (!isObj(raw)) return d;
  const out: Settings = { ...(raw as object), ...d } as Settings;
  out.nick = typeof raw.nick === 'string' ? raw.nick : '';
  out.audio = { ...d.audio, ...(isObj(raw.audio) ? raw.audio : {}) } as AudioSettings;
  out.notifications = { ...d.notifications, ...(isObj(raw.notifications) ? raw.notifications : {}) } as NotificationSettings;
  if (!isObj(out.notifications.sounds)) out.notifications.sounds = {};
  out.ui = { ...d.ui, ...(isObj(raw.ui) ? raw.ui : {}) } as UiSettings;
  out.screen = { ...d.screen, ...(isObj(raw.screen) ? raw.screen : {}) } as ScreenSettings;
  if (!Array.isArray(out.screen.order)) out.screen.order = [];
  out.users = isObj(raw.users) ? (raw.users as Record<string, UserPref>) : {};
  const hk: Record<string, unknown> = isObj(raw.hotkeys) ? { ...raw.hotkeys } : {};
  for (const k of HOTKEY_LISTS) if (!Array.isArray(hk[k])) hk[k] = [];
  hk.whispers = (hk.whispers as unknown[]).map((w) => {
    const o: Record<string, unknown> = isObj(w) ? { ...w } : {};
    if (!Array.isArray(o.channels)) o.channels = [];
    if (!Array.isArray(o.uids)) o.uids = [];
    const b = isObj(o.binding) ? { ...o.binding } : {};
    if (!Array.isArray(b.keys)) b.keys = [];
    o.binding = b;
    return o;
  });
  out.hotkeys = hk as Hotkeys;
  return out;
}
