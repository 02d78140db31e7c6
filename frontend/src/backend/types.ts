// Records exchanged with the application service, as the page sees them.
// Only members the page reads are typed strictly; the rest pass through.

export type Role = 'user' | 'mod' | 'admin' | string;

export interface Perms {
  createTempChannel?: boolean;
  manageChannels?: boolean;
  kick?: boolean;
  ban?: boolean;
  move?: boolean;
  serverMute?: boolean;
  deleteAnyMessage?: boolean;
  editServer?: boolean;
  manageRoles?: boolean;
}

export interface SessionEnd {
  reason?: string;
  by?: string;
  message?: string;
  expires?: number;
}

export interface ConnState {
  status: 'disconnected' | 'connecting' | 'connected' | 'reconnecting' | string;
  address: string;
  error?: string;
  errCode?: string;
  attempt?: number;
  nextTry?: number;
  mediaUp: boolean;
  certFp?: string;
  verified?: string;
  mediaPort?: number;
  ended?: SessionEnd;
}

export interface ServerInfo {
  name?: string;
  welcome?: string;
  software?: string;
  maxUsers?: number;
  defaultChannel?: number;
  afkChannel?: number;
  afkAfterSec?: number;
}

export interface Limits {
  maxChatLen: number;
  maxUploadBytes: number;
  historyDays: number;
  screen?: unknown;
}

export interface SelfView {
  session: number;
  uid: string;
  nick: string;
  role?: Role;
  perms?: Perms;
  channel: number;
  muted: boolean;
  deaf: boolean;
  away: boolean;
  awayMsg?: string;
  status?: string;
  serverMuted?: boolean;
  transmitMode?: string;
  echoTest?: boolean;
  micTest?: boolean;
  avatar?: string;
}

export interface Channel {
  id: number;
  parent?: number;
  name: string;
  topic?: string;
  desc?: string;
  sort?: number;
  hasPassword?: boolean;
  maxUsers?: number;
  permanent?: boolean;
  default?: boolean;
  noVoice?: boolean;
  codec?: { bitrate?: number; music?: boolean };
  owner?: string;
}

export interface UserView {
  sid: number;
  uid: string;
  nick: string;
  ch: number;
  role?: Role;
  muted?: boolean;
  deaf?: boolean;
  serverMuted?: boolean;
  away?: boolean;
  awayMsg?: string;
  status?: string;
  client?: string;
  platform?: string;
  connectedAt?: number;
  avatar?: string;
  volume?: number;
  localMuted?: boolean;
  note?: string;
}

export interface DMView {
  uid: string;
  nick: string;
  online?: boolean;
}

export interface AudioStatus {
  problem?: string;
  detail?: string;
  input?: string;
  output?: string;
  noConsent?: boolean;
}

export interface ScreenView {
  id: number;
  sid: number;
  uid: string;
  nick?: string;
  kind?: string;
  name?: string;
  w?: number;
  h?: number;
  fps?: number;
  viewers?: number;
  started?: number;
  watching?: boolean;
  mine?: boolean;
  key?: string;
}

export interface MyShareView {
  local: number;
  id: number;
  sourceId?: string;
  name?: string;
  kind?: string;
  viewers: number[];
  status?: string;
  error?: string;
  errorCode?: string;
  wasLive?: boolean;
  [k: string]: unknown;
}

export interface State {
  rev: number;
  conn: ConnState;
  server?: ServerInfo;
  limits: Limits;
  self?: SelfView;
  channels: Channel[];
  users: UserView[];
  unread: Record<string, number>;
  mentions: Record<string, number>;
  openDms: DMView[];
  audio: AudioStatus;
  screens?: ScreenView[];
  myShares?: MyShareView[];
  screenSupported?: boolean;
}

export interface Attachment {
  id: string;
  name?: string;
  mime?: string;
  size?: number;
  w?: number;
  h?: number;
}

export interface ChatTarget {
  kind: 'server' | 'channel' | 'dm' | string;
  id?: number;
  uid?: string;
}

export interface ChatMessage {
  id: number;
  target: ChatTarget;
  fromUid: string;
  fromNick: string;
  fromSid?: number;
  ts: number;
  text: string;
  replyTo?: number;
  attachments?: Attachment[];
  mentions?: string[];
  reactions?: Record<string, string[]>;
  nonce?: string;
  edited?: number;
  editedTs?: number;
  deleted?: boolean;
  [k: string]: unknown;
}

export interface Bookmark {
  id: string;
  name?: string;
  address: string;
  nick?: string;
  password?: string;
  channel?: string;
  autoConnect?: boolean;
}

export interface ConnectRequest {
  address: string;
  nick?: string;
  password?: string;
  channel?: string;
  bookmarkId?: string;
}

export interface Identity {
  uid: string;
  pubKey: string;
}

export interface AppInfo {
  version?: string;
  commit?: string;
  platform?: string;
  configDir?: string;
  trayUnavailable?: boolean;
  [k: string]: unknown;
}

/** One audio device; `id` is the value stored in the settings. */
export interface AudioDevice {
  id: string;
  name: string;
  isDefault?: boolean;
}

/** The "devices" event and the answer of ListAudioDevices. */
export interface Devices {
  backend?: string;
  inputs: AudioDevice[];
  outputs: AudioDevice[];
}

export interface Notification {
  kind?: string;
  code?: string;
  params?: Record<string, string>;
  title?: string;
  body?: string;
  session?: number;
  chatKey?: string;
  level?: string;
}

export interface UiError {
  code?: string;
  msg?: string;
  retryAfterMs?: number;
  oldFp?: string;
  newFp?: string;
}

// Event payloads. The core writes these records; the mock back end builds
// its events from the same types, so a member the core does not send cannot
// creep into the page unnoticed.

/** The audio engine's statistics, the "audio" member of `ConnStats`; the last two are left out when 0. */
export interface AudioStats {
  inputDevice: string;
  outputDevice: string;
  captureLatencyMs: number;
  playbackLatencyMs: number;
  jitterBufferMs: number;
  packetsLost: number;
  packetsLate: number;
  fecRecovered: number;
  plcFrames: number;
  underruns: number;
  encodeBitrate: number;
  cpuPercent: number;
  outputPeriodMs?: number;
  outputJitterMs?: number;
}

/** The "stats" event: once a second while a server link is installed. */
export interface ConnStats {
  rttMs: number;
  wsRttMs: number;
  jitterMs: number;
  lossPct: number;
  bitrateUp: number;
  bitrateDown: number;
  audio: AudioStats;
  estMouthToEarMs: number;
}

/** The "talking" event. */
export interface Talking {
  sessions: number[];
  whisper: number[];
  selfWhisper: boolean;
}

/** The "meter" event. */
export interface Levels {
  inputDb: number;
  peakDb: number;
  speechProb: number;
  gateOpen: boolean;
  transmitting: boolean;
}

/** The "chat:typing" event. */
export interface TypingNotice {
  chatKey: string;
  session: number;
  nick: string;
}

/** The "chat:unsent" event: a send in doubt that the server never confirmed. */
export interface UnsentNotice {
  chatKey: string;
  nonce?: string;
  code?: string;
  error?: string;
  maybeSent?: boolean;
}

/** The "cert" event: a changed certificate waits for the user. */
export interface CertPrompt {
  address: string;
  oldFp: string;
  newFp: string;
}

/** Every event the page subscribes to, with its payload. */
export interface EventPayloads {
  state: State;
  talking: Talking;
  'chat:message': ChatMessage;
  'chat:updated': ChatMessage;
  'chat:unsent': UnsentNotice;
  'chat:typing': TypingNotice;
  meter: Levels;
  stats: ConnStats;
  notify: Notification;
  cert: CertPrompt;
  devices: Devices;
  settings: Record<string, unknown>;
}
