// The mock back end: a development aid that fakes a core with a demo server,
// users, chat and devices. Loaded only when the page's address has "?mock".
// Test controls (mock mode only): the query parameters "users" (count),
// "connected" (start in a session), "quiet" (no voice activity or
// statistics), "stats" (statistics even when quiet), "shares" (screen shares of others, drawn as test cards on
// `mockVideoPort`), "watched" (how many of them are watched at start; all
// by default), "portal" (the picker lists the desktop portal), "videoIPC"
// (`VideoIPC` answers that URL and there is no port), and window.__vhMock.
import { EventHub, fileURL, type AppBackend } from './AppBackend';
import { METHODS, type MethodName } from './methods';
import type { Bookmark, Channel, ChatMessage, ChatTarget, ConnectRequest, ConnStats, Devices, EventPayloads, ScreenView, State, UiError, UserView } from './types';

declare global {
  interface Window {
    __vhMock?: MockControls;
  }
}

export interface MockControls {
  emit(name: string, payload: unknown): void;
  failNext(op: string, err: UiError): void;
  /** Answers for the coming CaptureHotkey calls (a running capture takes the first). */
  scriptCapture(...steps: CaptureStep[]): void;
  /** Changes the core's settings and says "settings", as another writer would. */
  setSettings(change: (s: any) => void): void;
  calls: { op: string; args: unknown[] }[];
  state(): State;
  setState(change: (s: State) => void): void;
  /** How the coming sends end: echoed, refused, held until settleSends (then echoed, or "chat:unsent" with or without maybeSent). */
  sendMode(...modes: SendMode[]): void;
  settleSends(): void;
  /** While held, history pages wait (a test looks at the list before a page lands). */
  holdHistory(on: boolean): void;
}

export type SendMode = 'echo' | 'fail' | 'unconfirmed' | 'unsent' | 'maybe';

const HISTORY_PAGE = 50;
const demoText = (i: number, n: number): string => {
  const t = DEMO_TEXTS[i % DEMO_TEXTS.length];
  return n > DEMO_TEXTS.length && !t.includes('```') ? t + ' #' + (i + 1) : t;
};
const DEMO_TEXTS = [
  'Anyone up for a round tonight?',
  'Sure, **after 8** works for me',
  'I pushed the new map to the server: https://maps.example.org/arena-v2',
  'Did you see the patch notes? _finally_ a fix for the lag spikes :tada:',
  '> the lag spikes\nthose were my router, sorry 😅',
  'gg everyone 👍',
  'Remember: ||the boss has a second phase||',
  '```\n/connect voice.example.org\n```',
  'brb, getting coffee :coffee:',
  '@Me can you open the raid channel?',
]

export type CaptureStep = { keys: number[] } | { err: UiError };

const clamp = (v: unknown, lo: number, hi: number, d: number) => (typeof v === 'number' && Number.isFinite(v) ? Math.min(hi, Math.max(lo, v)) : d);
const f32 = (v: number) => Math.fround(v);

/** The core's normalisation of the fields the settings pages write: ranges, and 32-bit floats. */
function coreClamps(s: Record<string, any>): Record<string, any> {
  const a = s.audio;
  if (a && typeof a === 'object') {
    a.inputGainDb = f32(clamp(a.inputGainDb, -20, 20, 0));
    a.outputVolume = f32(clamp(a.outputVolume, 0, 2, 1));
    a.effectsVolume = f32(clamp(a.effectsVolume, 0, 1, 0.5));
    a.vadThresholdDb = f32(clamp(a.vadThresholdDb, -70, 0, -50));
    a.vadHangover = typeof a.vadHangover === 'number' && a.vadHangover < 0 ? 300_000_000 : clamp(a.vadHangover, 0, 2e9, 300_000_000);
    a.pttRelease = typeof a.pttRelease === 'number' && a.pttRelease < 0 ? 150_000_000 : clamp(a.pttRelease, 0, 1e9, 150_000_000);
  }
  if (s.ui && typeof s.ui === 'object') s.ui.fontScale = s.ui.fontScale === 0 ? 1 : clamp(s.ui.fontScale, 0.5, 2, 1);
  return s;
}

// Demo fingerprints (SHA-256, colon-separated as the core writes them).
const MOCK_OLD_FP = '3f:a2:91:0c:7e:55:d4:18:b6:2a:c9:e0:47:13:8d:f5:60:9b:24:ce:71:0a:ef:36:d8:52:4b:99:1c:e7:80:a3';
const MOCK_NEW_FP = 'c4:07:5e:bb:92:1f:6a:d3:08:e4:7c:31:a9:56:f2:0d:4e:b8:63:17:cc:90:2b:e5:7a:44:d1:08:9f:36:5b:e2';

const NICKS = ['Mara', 'Jonas', 'Lea', 'Tobi', 'Kim', 'Ravi', 'Sofia', 'Noah', 'Elif', 'Ben', 'Ada', 'Yuki', 'Omar', 'Ines', 'Paul'];

function mockChannels(): Channel[] {
  return [
    { id: 1, parent: 0, name: 'Lobby', topic: 'Say hi', sort: 0, permanent: true, default: true, codec: { bitrate: 48000 } },
    { id: 2, parent: 0, name: 'Gaming', sort: 1, permanent: true, codec: { bitrate: 64000 } },
    { id: 3, parent: 2, name: 'Room 2', sort: 0, permanent: true },
    { id: 4, parent: 2, name: 'Room 10', sort: 0, permanent: true, maxUsers: 5 },
    { id: 5, parent: 2, name: 'Raid night', sort: 0, permanent: true, hasPassword: true },
    { id: 6, parent: 0, name: 'Music', sort: 2, permanent: true, codec: { bitrate: 128000, music: true } },
    { id: 7, parent: 0, name: 'Quiet', sort: 3, permanent: true, noVoice: true, topic: 'Text only' },
    { id: 8, parent: 0, name: 'AFK', sort: 4, permanent: true },
    { id: 9, parent: 6, name: 'Listening party', sort: 0, permanent: false, owner: 'u-other' },
  ];
}

function mockUsers(n: number): UserView[] {
  const chans = [1, 2, 3, 4, 6, 9, 1, 3, 8];
  const out: UserView[] = [];
  for (let i = 0; i < n; i++) {
    out.push({
      sid: 100 + i,
      uid: 'u' + (1000 + i).toString(36) + 'x' + i,
      nick: NICKS[i % NICKS.length] + (i >= NICKS.length ? ' ' + Math.floor(i / NICKS.length) : ''),
      ch: chans[i % chans.length],
      role: i === 0 ? 'admin' : i % 7 === 3 ? 'mod' : 'user',
      muted: i % 5 === 2,
      deaf: i % 11 === 4,
      away: i % 9 === 8,
      awayMsg: i % 9 === 8 ? 'brb' : undefined,
      status: i % 6 === 1 ? 'streaming later' : undefined,
      volume: 1,
      localMuted: false,
    });
  }
  return out;
}

const SHARE_SIZES: [number, number][] = [[1920, 1080], [1280, 720], [2560, 1440], [1920, 1200]];

function mockScreens(n: number, watched: number, users: UserView[]): ScreenView[] {
  const out: ScreenView[] = [];
  for (let i = 0; i < n; i++) {
    const u = users[i % Math.max(1, users.length)];
    const [w, h] = SHARE_SIZES[i % SHARE_SIZES.length];
    out.push({
      id: 11 + i, sid: u?.sid ?? 100, uid: u?.uid ?? 'u-share-' + i, nick: u?.nick ?? NICKS[i % NICKS.length],
      kind: i % 3 === 2 ? 'window' : 'monitor', name: i % 3 === 2 ? 'Browser' : 'Display ' + (1 + (i % 2)),
      w, h, fps: 30, viewers: 1 + (i % 4), started: Date.now() - 60_000 * (i + 1), watching: i < watched, mine: false, key: 'share-' + (i + 1),
    });
  }
  return out;
}

const thumb = (fill: string, label: string) =>
  'data:image/svg+xml,' + encodeURIComponent(`<svg xmlns="http://www.w3.org/2000/svg" width="320" height="180"><rect width="320" height="180" fill="${fill}"/><rect x="16" y="16" width="288" height="20" rx="4" fill="#ffffff55"/><text x="160" y="110" font-family="sans-serif" font-size="22" fill="#fff" text-anchor="middle">${label}</text></svg>`);

function mockSources(portal: boolean) {
  if (portal)
    return [
      { id: 'portal', kind: 'portal', name: 'Screen or window', app: '', w: 0, h: 0, fps: 0, primary: false, thumb: '' },
      { id: 'portal:restore-1', kind: 'monitor', name: 'Remembered monitor', app: '', w: 2560, h: 1440, fps: 60, primary: false, thumb: '' },
    ];
  return [
    { id: 'mon:1', kind: 'monitor', name: 'DELL U2720Q', app: '', w: 2560, h: 1440, fps: 60, primary: true, thumb: thumb('#2b5797', 'Monitor 1') },
    { id: 'mon:2', kind: 'monitor', name: 'Built-in display', app: '', w: 1920, h: 1080, fps: 60, primary: false, thumb: thumb('#603cba', 'Monitor 2') },
    { id: 'win:1', kind: 'window', name: 'Patch notes – Text editor', app: 'gedit', w: 1280, h: 800, fps: 0, primary: false, thumb: thumb('#1e7145', 'Editor') },
    { id: 'win:2', kind: 'window', name: 'Raid planner', app: 'firefox', w: 1600, h: 900, fps: 0, primary: false, thumb: thumb('#b91d47', 'Browser') },
    { id: 'win:3', kind: 'window', name: 'Terminal', app: 'xterm', w: 0, h: 0, fps: 0, primary: false, thumb: '' },
  ];
}

/** The mock's video port: each subscribed share of the state gets a test card. */
function mockVideoPort(current: () => State): MessagePort {
  const ch = new MessageChannel();
  ch.port1.onmessage = (e) => {
    let ids: number[] = [];
    try {
      const m = JSON.parse(String(e.data));
      if (m?.type === 'sub' && Array.isArray(m.ids)) ids = m.ids;
    } catch {
      return;
    }
    for (const id of ids) {
      const sh = current().screens?.find((x) => x.id === id);
      if (sh) ch.port1.postMessage({ mock: 'static', id, w: sh.w, h: sh.h, label: (sh.nick ?? '') + ' – ' + (sh.name ?? '') });
    }
  };
  return ch.port2;
}

function canonical(address: string): string {
  let a = address.trim().replace(/^(wss|https):\/\//i, '').replace(/\/$/, '').toLowerCase();
  if (!/:\d+$/.test(a) && !a.startsWith('[')) a = a.replace(/:$/, '') + ':9987';
  return a;
}

/** A second of link statistics as the core would send it, with a wobbling round trip. */
export function mockStats(rttMs = 28 + Math.round(Math.random() * 12)): ConnStats {
  return {
    rttMs, wsRttMs: 30, jitterMs: 2.4, lossPct: 0.2, bitrateUp: 42000, bitrateDown: 96000,
    audio: {
      inputDevice: 'Built-in microphone', outputDevice: 'Speakers', captureLatencyMs: 10, playbackLatencyMs: 20, jitterBufferMs: 40,
      packetsLost: 3, packetsLate: 1, fecRecovered: 2, plcFrames: 5, underruns: 0, encodeBitrate: 48000, cpuPercent: 1.5,
    },
    estMouthToEarMs: 46 + rttMs / 2,
  };
}

function mockDevices(): Devices {
  return {
    backend: 'pulse',
    inputs: [{ id: 'ZGVmYXVsdA', name: 'Built-in microphone', isDefault: true }],
    outputs: [{ id: 'c3BlYWtlcnM', name: 'Speakers', isDefault: true }],
  };
}

export function createMockBackend(): AppBackend {
  const hub = new EventHub();
  // Every event the mock sends goes through here, typed by its name.
  const say = <K extends keyof EventPayloads>(event: K, payload: EventPayloads[K]): void => hub.emit(event, payload);
  const q = new URLSearchParams(window.location.search);
  const userCount = Math.max(0, Math.min(5000, Number(q.get('users') ?? '12') || 0));
  const startConnected = q.get('connected') === '1' || q.get('connected') === 'true';
  const historyCount = Math.max(0, Math.min(20000, Number(q.get('history') ?? '60') || 0));
  const historyDelay = Math.max(0, Math.min(5000, Number(q.get('historyDelay') ?? '0') || 0));
  // "quiet": no talking and statistics events, for tests that count redraws.
  const quiet = q.has('quiet');
  // "stats" with "quiet": the link's statistics still come every second, as in a session with media.
  const stats = !quiet || q.has('stats');
  const shareCount = Math.max(0, Math.min(64, Number(q.get('shares') ?? '0') || 0));
  const watchedCount = Math.max(0, Math.min(shareCount, Number(q.get('watched') ?? shareCount) || 0));
  const videoIPC = q.get('videoIPC') ?? '';
  const portal = q.has('portal');
  const calls: { op: string; args: unknown[] }[] = [];
  const failures = new Map<string, UiError>();
  let rev = 1;
  let msgId = 500;
  let settings: Record<string, unknown> = { nick: 'Me' };
  let bookmarks: Bookmark[] = [
    { id: 'b1', name: 'Squad HQ', address: 'voice.example.org:9987', nick: '', autoConnect: false },
    { id: 'b2', name: '', address: 'play.example.net:9987', nick: 'Captain', autoConnect: false },
  ];
  const selfUid = 'u-self-7f3a9c2e1b';
  const chats = new Map<string, ChatMessage[]>();
  let banId = 3;
  const day = 86_400_000;
  let bans: { id: number; uid?: string; ip?: string; nick?: string; reason?: string; by?: string; created: number; expires: number }[] = [
    { id: 1, uid: 'u-spammer-4f9a2b7c1d', nick: 'Spammer', reason: 'link spam', by: 'Mara', created: Date.now() - 3 * day, expires: 0 },
    { id: 2, ip: '198.51.100.23', reason: 'ban evasion', by: 'Jonas', created: Date.now() - day, expires: Date.now() + 6 * day },
    { id: 3, uid: 'u-quiet-88aa01', created: Date.now() - 2 * day, expires: Date.now() + day },
  ];

  const disconnected = (): State => ({
    rev: rev++,
    conn: { status: 'disconnected', address: '', mediaUp: false },
    limits: { maxChatLen: 4000, maxUploadBytes: 0, historyDays: 0 },
    self: { session: 0, uid: selfUid, nick: String(settings.nick ?? ''), channel: 0, muted: false, deaf: false, away: false },
    channels: [],
    users: [],
    unread: {},
    mentions: {},
    openDms: [],
    audio: {},
  });
  let state: State = disconnected();

  function connectedState(address: string, nick: string): State {
    const users = mockUsers(userCount);
    const self: UserView = { sid: 42, uid: selfUid, nick, ch: 1, role: 'admin', volume: 1 };
    return {
      rev: rev++,
      conn: { status: 'connected', address, mediaUp: true, certFp: MOCK_NEW_FP, verified: 'pinned', mediaPort: 9987 },
      server: { name: 'Squad HQ', welcome: 'Welcome to **Squad HQ**', maxUsers: 2000, defaultChannel: 1, afkChannel: 8, afkAfterSec: 900 },
      limits: { maxChatLen: 4000, maxUploadBytes: 8 << 20, historyDays: 30, screen: { maxShares: 4, maxFps: 60 } },
      self: {
        session: 42, uid: selfUid, nick, role: 'admin', channel: 1, muted: false, deaf: false, away: false,
        serverMuted: false, transmitMode: 'vad', echoTest: false, micTest: false,
        perms: { createTempChannel: true, manageChannels: true, kick: true, ban: true, move: true, serverMute: true, deleteAnyMessage: true, editServer: true, manageRoles: true },
      },
      channels: mockChannels(),
      users: [self, ...users].sort((a, b) => a.sid - b.sid),
      unread: { server: 2 },
      mentions: {},
      openDms: [],
      audio: { input: 'Built-in microphone', output: 'Speakers' },
      screens: mockScreens(shareCount, watchedCount, users),
      myShares: [],
      screenSupported: true,
    };
  }

  function push(change?: (s: State) => void): void {
    const s: State = JSON.parse(JSON.stringify(state));
    change?.(s);
    s.rev = rev++;
    state = s;
    say('state', JSON.parse(JSON.stringify(state)));
  }

  function fail(op: string): void {
    const e = failures.get(op);
    if (!e) return;
    failures.delete(op);
    if (op === 'Connect' || op === 'Reconnect') {
      const address = canonical(String((calls[calls.length - 1]?.args[0] as ConnectRequest | undefined)?.address ?? state.conn.address));
      push((s) => {
        s.conn = { status: 'disconnected', address, mediaUp: false, errCode: e.code, error: e.code + (e.msg ? ': ' + e.msg : '') };
        s.channels = [];
        s.users = [];
      });
      if (e.code === 'cert_changed') say('cert', { address, oldFp: e.oldFp ?? 'aa:bb', newFp: e.newFp ?? 'cc:dd' });
    }
    throw new Error(e.msg || e.code || 'failed', { cause: e });
  }

  let lastRequest: ConnectRequest | undefined;
  const wait = (ms: number) => new Promise((r) => setTimeout(r, ms));

  async function connect(req: ConnectRequest): Promise<void> {
    lastRequest = req;
    const address = canonical(req.address);
    push((s) => {
      s.conn = { status: 'connecting', address, mediaUp: false };
    });
    await wait(60);
    fail('Connect');
    state = connectedState(address, req.nick || String(settings.nick || 'Me'));
    seedChats();
    push();
  }

  // Hotkey capture: scripted answers first; without one the capture waits for a cancel or 15 s.
  const captureScript: CaptureStep[] = [];
  let captureWaiter: ((v: unknown) => void) | undefined;
  const nextCapture = (): Promise<unknown> => {
    const step = captureScript.shift();
    if (step && 'err' in step) return Promise.reject(new Error(step.err.msg || step.err.code, { cause: step.err }));
    if (step) return Promise.resolve({ keys: step.keys });
    return new Promise((resolve) => {
      const timer = setTimeout(() => {
        captureWaiter = undefined;
        resolve(Promise.reject(new Error('timeout', { cause: { code: 'hotkey_timeout', msg: 'no key pressed' } })));
      }, 15_000);
      captureWaiter = (v) => {
        clearTimeout(timer);
        resolve(v);
      };
    });
  };

  // Chat: a demo history per chat, paged by 50; sends echo unless a test
  // asks otherwise (sendMode), and held sends are settled by settleSends.
  const clone = <T,>(v: T): T => JSON.parse(JSON.stringify(v));
  const chatOf = (t: ChatTarget): ChatMessage[] => {
    const k = chatKeyOf(t);
    let list = chats.get(k);
    if (!list) chats.set(k, (list = []));
    return list;
  };
  const sendModes: SendMode[] = [];
  let historyHeld = false;
  const historyWaiters: (() => void)[] = [];
  const held: { m: ChatMessage; mode: SendMode }[] = [];
  const uploads = new Map<string, { id: string; name?: string; size?: number; mime?: string }>();
  let uploadSeq = 0;
  function updateMessage(id: number, change: (m: ChatMessage) => void): ChatMessage {
    for (const list of chats.values()) {
      const m = list.find((x) => x.id === id);
      if (!m) continue;
      change(m);
      setTimeout(() => say('chat:updated', clone(m)), 0);
      return clone(m);
    }
    throw new Error('not found', { cause: { code: 'not_found', msg: 'no such message' } });
  }
  function seedChats(): void {
    chats.clear();
    const now = Date.now();
    const seed = (key: string, target: ChatTarget, n: number) => {
      const list: ChatMessage[] = [];
      for (let i = 0; i < n; i++) {
        const id = ++msgId;
        const who = (i * 7 + (i >> 2)) % Math.max(1, Math.min(NICKS.length, userCount || 1));
        const m: ChatMessage = {
          id, target, fromUid: userCount ? 'u' + (1000 + who).toString(36) + 'x' + who : 'u-demo-' + who, fromNick: NICKS[who], fromSid: userCount ? 100 + who : undefined,
          ts: now - (n - i) * 97_000, text: demoText(i, n),
        };
        if (i % 11 === 5) m.reactions = { '\u{1F44D}': [m.fromUid, selfUid], '\u{1F602}': ['u-other'] };
        if (i === n - 4) m.attachments = [{ id: 'demo-image', name: 'screenshot.png', size: 48213, mime: 'image/png', w: 640, h: 360 }];
        if (i === n - 3) m.attachments = [{ id: 'demo-file', name: 'patch-notes.pdf', size: 183_004, mime: 'application/pdf' }];
        if (i === n - 2 && n > 3) m.replyTo = id - 2;
        list.push(m);
      }
      chats.set(key, list);
    };
    seed('server', { kind: 'server' }, historyCount);
    seed('channel:1', { kind: 'channel', id: 1 }, Math.min(historyCount, 24));
  }

  const handlers: Partial<Record<MethodName, (...a: any[]) => unknown>> = {
    Info: () => ({ version: '0.2.0', commit: '079e0aa', platform: 'linux/amd64', configDir: '~/.config/voxharbor', trayUnavailable: false }),
    Identity: () => ({ uid: selfUid, pubKey: 'mock-public-key' }),
    GetSettings: () => JSON.parse(JSON.stringify(settings)),
    UpdateSettings: (s: Record<string, unknown>) => {
      const raw = JSON.stringify(s);
      const next = coreClamps(JSON.parse(raw));
      settings = next;
      // Like the core: out-of-range values come back through a "settings" event.
      if (JSON.stringify(next) !== raw) setTimeout(() => say('settings', JSON.parse(JSON.stringify(next))), 0);
    },
    CaptureHotkey: () => nextCapture(),
    CancelCaptureHotkey: () => {
      const w = captureWaiter;
      captureWaiter = undefined;
      w?.(Promise.reject(new Error('canceled', { cause: { code: 'hotkey_canceled', msg: 'capture canceled' } })));
    },
    GetBookmarks: () => JSON.parse(JSON.stringify(bookmarks)),
    SaveBookmark: (b: Bookmark) => {
      const stored = { ...b, id: b.id || 'b' + Date.now().toString(36) };
      if (stored.autoConnect) bookmarks = bookmarks.map((x) => ({ ...x, autoConnect: false }));
      const i = bookmarks.findIndex((x) => x.id === stored.id);
      bookmarks = i >= 0 ? bookmarks.map((x, j) => (j === i ? stored : x)) : [...bookmarks, stored];
      return stored;
    },
    DeleteBookmark: (id: string) => {
      bookmarks = bookmarks.filter((b) => b.id !== id);
    },
    Connect: (req: ConnectRequest) => connect(req),
    Reconnect: () => {
      if (!lastRequest && !state.conn.address) throw new Error('no_server', { cause: { code: 'no_server', msg: '' } });
      return connect(lastRequest ?? { address: state.conn.address });
    },
    Disconnect: () => {
      state = disconnected();
      push();
    },
    TrustCertificate: () => connect(lastRequest ?? { address: state.conn.address }),
    GetState: () => JSON.parse(JSON.stringify(state)),
    SetMuted: (m: boolean) => push((s) => s.self && ((s.self.muted = m), !m && (s.self.deaf = false))),
    SetDeaf: (d: boolean) => push((s) => s.self && (s.self.deaf = d)),
    SetAway: (a: boolean, msg: string) => push((s) => s.self && ((s.self.away = a), (s.self.awayMsg = a ? msg : undefined))),
    SetStatus: (t: string) => push((s) => s.self && (s.self.status = t)),
    SetNick: (n: string) => push((s) => {
      if (!s.self) return;
      s.self.nick = n;
      const u = s.users.find((x) => x.sid === s.self!.session);
      if (u) u.nick = n;
    }),
    JoinChannel: (ch: number) => push((s) => {
      if (!s.self) return;
      s.self.channel = ch;
      const u = s.users.find((x) => x.sid === s.self!.session);
      if (u) u.ch = ch;
    }),
    MoveUser: (sid: number, ch: number) => push((s) => {
      const u = s.users.find((x) => x.sid === sid);
      if (u) u.ch = ch;
    }),
    ServerMute: (sid: number, m: boolean) => push((s) => {
      const u = s.users.find((x) => x.sid === sid);
      if (u) u.serverMuted = m;
    }),
    SetRole: (uid: string, role: string) => push((s) => s.users.forEach((u) => u.uid === uid && (u.role = role))),
    SetUserVolume: (uid: string, v: number) => push((s) => s.users.forEach((u) => u.uid === uid && (u.volume = v))),
    SetUserLocalMute: (uid: string, m: boolean) => push((s) => s.users.forEach((u) => u.uid === uid && (u.localMuted = m))),
    EditChannel: (e: Partial<Channel> & { id: number }) => {
      push((s) => s.channels.forEach((c) => {
        if (c.id === e.id) Object.assign(c, e);
        else if (e.default) c.default = false;
      }));
      return state.channels.find((c) => c.id === e.id);
    },
    OpenDM: (uid: string, nick: string) => push((s) => {
      if (!s.openDms.some((d) => d.uid === uid)) s.openDms.unshift({ uid, nick, online: true });
    }),
    CloseDM: (uid: string) => push((s) => (s.openDms = s.openDms.filter((d) => d.uid !== uid))),
    CachedChat: () => [],
    LoadChatHistory: async (t: ChatTarget, before: number) => {
      if (historyDelay) await wait(historyDelay);
      while (historyHeld) await new Promise<void>((r) => historyWaiters.push(r));
      const all = chatOf(t);
      const older = before > 0 ? all.filter((m) => m.id < before) : all;
      const page = older.slice(-HISTORY_PAGE);
      return { messages: clone(page), more: older.length > page.length };
    },
    SendChat: (send: { target: ChatTarget; text: string; nonce?: string; replyTo?: number; attachments?: string[] }) => {
      const m: ChatMessage = {
        id: ++msgId, target: send.target, fromUid: selfUid, fromNick: state.self?.nick ?? 'Me', fromSid: state.self?.session,
        ts: Date.now(), text: send.text, nonce: send.nonce, replyTo: send.replyTo,
      };
      if (send.attachments?.length) m.attachments = send.attachments.map((id) => uploads.get(id) ?? { id });
      const mode = sendModes.shift() ?? 'echo';
      if (mode === 'fail') throw new Error('rate limited', { cause: { code: 'rate_limited', msg: 'slow down' } });
      if (mode !== 'echo') {
        held.push({ m, mode });
        throw new Error('not confirmed by the server yet: request timed out', { cause: { code: 'unconfirmed', msg: 'not confirmed by the server yet' } });
      }
      chatOf(send.target).push(m);
      setTimeout(() => say('chat:message', clone(m)), 0);
      return clone(m);
    },
    EditChat: (id: number, text: string) => updateMessage(id, (m) => ((m.text = text.trim()), (m.editedTs = Date.now()))),
    DeleteChat: (id: number) => updateMessage(id, (m) => ((m.deleted = true), (m.text = ''), (m.attachments = undefined), (m.reactions = undefined))),
    ReactChat: (id: number, emoji: string, on: boolean) =>
      updateMessage(id, (m) => {
        const r = { ...(m.reactions ?? {}) };
        const list = (r[emoji] ?? []).filter((u) => u !== selfUid);
        if (on) list.push(selfUid);
        if (list.length) r[emoji] = list;
        else delete r[emoji];
        m.reactions = r;
      }),
    UploadData: (name: string, data: string) => {
      const a = { id: 'up-' + ++uploadSeq, name, size: Math.floor((data.length * 3) / 4), mime: name.endsWith('.png') ? 'image/png' : 'application/octet-stream' };
      uploads.set(a.id, a);
      return a;
    },
    PickAndUpload: () => {
      const a = { id: 'up-' + ++uploadSeq, name: 'notes.txt', size: 1234, mime: 'text/plain' };
      uploads.set(a.id, a);
      return a;
    },
    ListAudioDevices: () => mockDevices(),
    HotkeyNames: (codes: number[]) => codes.map((c) => (c >= 4 && c <= 29 ? String.fromCharCode(61 + c) : c === 224 ? 'Left Ctrl' : '')),
    FirewallStatus: () => ({ supported: false, blockedByWindowsFirewall: false, blockRules: [], hasAllowRules: false }),
    FixFirewall: () => {
      throw new Error('not supported', { cause: { code: 'not_supported', msg: 'changing the firewall is not supported on this system' } });
    },
    OpenPrivacySettings: () => {
      throw new Error('not supported', { cause: { code: 'not_supported', msg: 'opening the microphone privacy settings is not supported on this system' } });
    },
    CopyText: () => true,
    Autostart: () => false,
    BanList: () => JSON.parse(JSON.stringify(bans)),
    Unban: (id: number) => {
      bans = bans.filter((b) => b.id !== id);
    },
    Ban: (req: { sid?: number; uid?: string; ip?: boolean; durationSec?: number; reason?: string }) => {
      const u = state.users.find((x) => x.sid === req.sid);
      const now = Date.now();
      bans = [...bans, { id: ++banId, uid: req.uid, nick: u?.nick, ip: req.ip ? '203.0.113.' + (banId % 250) : undefined, reason: req.reason, by: state.self?.nick, created: now, expires: req.durationSec ? now + req.durationSec * 1000 : 0 }];
      push((s) => (s.users = s.users.filter((x) => x.sid !== req.sid)));
    },
    Kick: (sid: number, fromServer: boolean) =>
      push((s) => {
        if (fromServer) s.users = s.users.filter((x) => x.sid !== sid);
        else s.users.forEach((u) => u.sid === sid && (u.ch = s.channels.find((c) => c.default)?.id ?? u.ch));
      }),
    Poke: () => undefined,
    CreateChannel: (spec: Partial<Channel> & { join?: boolean }) => {
      const id = Math.max(0, ...state.channels.map((c) => c.id)) + 1;
      const { join, ...rest } = spec;
      const ch: Channel = { ...rest, id, name: String(spec.name ?? ''), permanent: !!spec.permanent, owner: selfUid };
      push((s) => {
        s.channels.push(ch);
        if (join && s.self) {
          s.self.channel = id;
          s.users.forEach((u) => u.sid === s.self!.session && (u.ch = id));
        }
      });
      return ch;
    },
    DeleteChannel: (id: number) =>
      push((s) => {
        const gone = new Set([id]);
        for (let grew = true; grew; ) {
          grew = false;
          for (const c of s.channels) {
            if (gone.has(c.id) || c.parent === undefined || !gone.has(c.parent)) continue;
            gone.add(c.id);
            grew = true;
          }
        }
        const def = s.channels.find((c) => c.default)?.id ?? 0;
        s.channels = s.channels.filter((c) => !gone.has(c.id));
        s.users.forEach((u) => gone.has(u.ch) && (u.ch = def));
        if (s.self && gone.has(s.self.channel)) s.self.channel = def;
      }),
    EditServer: (e: Record<string, unknown>) => push((s) => s.server && Object.assign(s.server, e)),
    ScreenSources: () => mockSources(portal),
    ScreenForget: () => undefined,
    ScreenWatch: () => undefined,
    ScreenShare: (req: { sourceId: string }) => startShare(req.sourceId),
    ScreenStop: (local: number) => push((s) => (s.myShares = (s.myShares ?? []).filter((m) => m.local !== local))),
    ScreenStopAll: () => push((s) => (s.myShares = [])),
    VideoIPC: () => (videoIPC ? { url: videoIPC } : {}),
    PickAvatar: () => false,
    SaveAttachment: () => true,
    ExportIdentity: () => 'mock-identity-export',
    UserInfo: (sid: number) => {
      const u = state.users.find((x) => x.sid === sid);
      if (!u) throw new Error('not found', { cause: { code: 'not_found', msg: 'no such user' } });
      return { ...u, client: 'voxharbor 0.2.0', platform: 'linux/amd64', connectedAt: Date.now() - 3_723_000, idleMs: 42_000, rttMs: 31.4, jitterMs: 2.35, lossUpPct: 0.4, lossDownPct: 1.25, bytesUp: 1_572_864, bytesDown: 12_884_901 };
    },
    UsePrivilegeKey: () => 'mod',
    CreatePrivilegeKey: (role: string) => ({ token: 'vhk_' + role + '_7Q2M9XK4PZ' }),
  };

  // Own shares: a monitor or window goes live after 300 ms; a portal source
  // waits for the desktop's dialog, which a test answers with setState.
  let shareSeq = 0;
  function startShare(sourceId: string): number {
    const src = [...mockSources(false), ...mockSources(true)].find((x) => x.id === sourceId);
    const local = ++shareSeq;
    const isPortal = sourceId.startsWith('portal');
    push((s) => (s.myShares = [...(s.myShares ?? []), { local, id: 0, sourceId, name: src?.name ?? 'Screen', kind: src?.kind === 'window' ? 'window' : 'monitor', viewers: [], status: 'starting' }]));
    if (!isPortal)
      setTimeout(() => push((s) => (s.myShares ?? []).forEach((m) => m.local === local && Object.assign(m, { id: 900 + local, status: 'live', w: 1920, h: 1080, fps: 30, encoder: 'x264', wasLive: true, viewers: [101] }))), 300);
    return local;
  }

  function chatKeyOf(t: { kind: string; id?: number; uid?: string }): string {
    return t.kind === 'channel' ? 'channel:' + t.id : t.kind === 'dm' ? 'dm:' + t.uid : 'server';
  }

  // Voice activity and statistics, as a core would send them while connected
  // (not even the timers run when they are off: tests count the page's work).
  if (!quiet)
    setInterval(() => {
      if (state.conn.status !== 'connected' || state.users.length === 0) return;
      const sessions: number[] = [];
      const n = Math.min(3, state.users.length);
      const t = Math.floor(Date.now() / 1800);
      for (let i = 0; i < n; i++) sessions.push(state.users[(t * 7 + i * 13) % state.users.length].sid);
      say('talking', { sessions, whisper: [], selfWhisper: false });
    }, 110);
  if (stats)
    setInterval(() => {
      if (state.conn.status !== 'connected') return;
      say('stats', mockStats());
    }, 1000);

  const demoNotices: Record<string, () => void> = {
    poke: () => say('notify', { kind: 'poke', code: 'poke', title: 'Mara', body: 'Ready?', params: { nick: 'Mara', uid: 'u-mara', message: 'Ready?' } }),
    mention: () => say('notify', { kind: 'mention', code: 'mention', title: 'Jonas', body: '@Me look at this', chatKey: 'server', params: { nick: 'Jonas', preview: '@Me look at this' } }),
    dm: () => say('notify', { kind: 'dm', code: 'dm', title: 'Lea', body: 'hey!', chatKey: 'dm:u-lea', params: { nick: 'Lea', uid: 'u-lea', preview: 'hey!' } }),
    notice: () => say('notify', { kind: 'notice', code: 'notice', level: 'info', params: { server: 'Squad HQ', text: 'Maintenance at 22:00' } }),
    reconnect: () => {
      push((s) => (s.conn = { ...s.conn, status: 'reconnecting', attempt: 1, nextTry: Date.now() + 3000, error: 'connection lost: EOF', errCode: '' }));
      setTimeout(() => push((s) => (s.conn = { ...s.conn, status: 'connected', attempt: undefined, nextTry: undefined, error: undefined })), 3500);
    },
    kick: () => {
      say('notify', { kind: 'kicked', code: 'kicked', title: 'Kicked', params: { by: 'Mara', reason: 'demo' } });
      push((s) => ((s.conn = { status: 'disconnected', address: s.conn.address, mediaUp: false, errCode: 'kicked', error: 'kicked: demo', ended: { reason: 'kick', by: 'Mara', message: 'demo' } }), (s.channels = []), (s.users = [])));
    },
    ban: () => {
      say('notify', { kind: 'banned', code: 'banned', title: 'Banned', params: { by: 'Mara', reason: 'demo' } });
      push((s) => ((s.conn = { status: 'disconnected', address: s.conn.address, mediaUp: false, errCode: 'banned', error: 'banned: demo', ended: { reason: 'ban', by: 'Mara', message: 'demo', expires: Date.now() + 60_000 } }), (s.channels = []), (s.users = [])));
    },
    typing: () => say('chat:typing', { chatKey: 'channel:1', session: 100, nick: NICKS[0] }),
    cert: () => say('cert', { address: state.conn.address || 'voice.example.org:9987', oldFp: MOCK_OLD_FP, newFp: MOCK_NEW_FP }),
    devices: () => say('devices', mockDevices()),
    audio: () => say('notify', { kind: 'audio_device', code: 'audio_device', params: { reason: 'capture_fallback' } }),
    identity: () => say('notify', { kind: 'identity_load', code: 'identity_load', params: { problem: 'damaged', file: 'identity.json', backup: 'identity.json.bad' } }),
    screen: () => say('notify', { kind: 'screen_started', code: 'screen_started', params: { id: '7', name: 'Display 1', nick: 'Mara' } }),
  };

  const b: Partial<AppBackend> = {
    kind: 'mock',
    on: (e, cb) => hub.on(e, cb),
    fileURL,
    demo: (id: string) => demoNotices[id]?.(),
  };
  // Without "videoIPC" the decoder worker's video comes from this port: every
  // subscribed share gets a test card.
  if (!videoIPC) b.mockVideoPort = () => mockVideoPort(() => state);
  for (const m of METHODS) {
    (b as Record<string, unknown>)[m] = async (...args: unknown[]) => {
      calls.push({ op: m, args: JSON.parse(JSON.stringify(args ?? null) ?? 'null') });
      await Promise.resolve();
      if (m !== 'Connect' && m !== 'Reconnect') {
        const e = failures.get(m);
        if (e) {
          failures.delete(m);
          throw new Error(e.msg || e.code || 'failed', { cause: e });
        }
      }
      if (m === 'Reconnect' && failures.has('Reconnect')) {
        failures.set('Connect', failures.get('Reconnect')!);
        failures.delete('Reconnect');
      }
      const h = handlers[m];
      return h ? h(...args) : null;
    };
  }

  if (startConnected) {
    state = connectedState('voice.example.org:9987', 'Me');
    seedChats();
  }

  window.__vhMock = {
    emit: (name, payload) => hub.emit(name, payload), // a test's own payload, as the native bridge would pass it
    failNext: (op, err) => failures.set(op, err),
    setSettings: (change) => {
      change(settings);
      say('settings', JSON.parse(JSON.stringify(settings)));
    },
    scriptCapture: (...steps) => {
      captureScript.push(...steps);
      const w = captureWaiter;
      if (w && captureScript.length) {
        captureWaiter = undefined;
        w(nextCapture());
      }
    },
    calls,
    state: () => state,
    setState: (change) => push(change),
    sendMode: (...modes) => sendModes.push(...modes),
    holdHistory: (on) => {
      historyHeld = on;
      if (!on) historyWaiters.splice(0).forEach((r) => r());
    },
    settleSends: () => {
      for (const { m, mode } of held.splice(0)) {
        if (mode === 'unconfirmed') {
          chatOf(m.target).push(m);
          say('chat:message', clone(m));
        } else say('chat:unsent', { chatKey: chatKeyOf(m.target), nonce: m.nonce, code: 'timeout', error: 'request timed out', maybeSent: mode === 'maybe' || undefined });
      }
    },
  };
  return b as AppBackend;
}
