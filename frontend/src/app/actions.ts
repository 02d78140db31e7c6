// The page-wide actions the views call for the user's commands: they run the
// back end's operations, change the stores optimistically and report
// failures as toasts.
import { api } from '../backend';
import type { Bookmark, Channel, ConnectRequest } from '../backend/types';
import { comparableAddress } from '../i18n/address';
import { errorCode, errorText, isCancelled } from '../i18n/errors';
import { translate, type TextKey } from '../i18n/translate';
import { bytesToBase64 } from '../lib/base64';
import { readLastConnect, writeLastConnect } from '../lib/lastConnect';
import { appStore, isConnected } from './appStore';
import { editSettings, pushSettingsNow } from './settingsSync';
import { ui, uiStore } from './uiStore';
import { errorToast, latestValueWriter, runWithToast, type LatestValueWriter } from './run';
import { showToast } from '../ui/toast';

export const CONNECT_TOAST_DELAY_MS = 150;
export const AVATAR_MAX_BYTES = 16_777_216;

let lastRequest: ConnectRequest | undefined;
export const lastConnectRequest = (): ConnectRequest | undefined => lastRequest;

const wait = (ms: number) => new Promise((r) => setTimeout(r, ms));

async function connectOutcome(op: () => Promise<unknown>): Promise<boolean> {
  try {
    await op();
    return true;
  } catch (e) {
    if (errorCode(e) === 'cert_changed' || isCancelled(e)) return false;
    await wait(CONNECT_TOAST_DELAY_MS);
    if (!appStore.getState().state.conn.error) errorToast(e, 'toast.connectFailed');
    return false;
  }
}

export function connectTo(req: ConnectRequest): Promise<boolean> {
  lastRequest = req;
  return connectOutcome(() => api().Connect(req));
}

export function connectBookmark(b: Bookmark): Promise<boolean> {
  const req: ConnectRequest = { address: b.address };
  const nick = b.nick || appStore.getState().settings.nick;
  if (nick) req.nick = nick;
  if (b.password) req.password = b.password;
  if (b.channel) req.channel = b.channel;
  req.bookmarkId = b.id;
  return connectTo(req);
}

export const reconnectNow = (): Promise<boolean> => connectOutcome(() => api().Reconnect());
export const disconnectNow = (): Promise<unknown> => runWithToast(() => api().Disconnect());

export async function reloadBookmarks(): Promise<void> {
  const list = await runWithToast(() => api().GetBookmarks());
  if (list) appStore.setState({ bookmarks: list });
}

export async function storeBookmark(b: Bookmark): Promise<Bookmark | undefined> {
  const stored = await runWithToast(() => api().SaveBookmark(b), { error: 'toast.bookmarkSaveFailed' });
  if (stored !== undefined) await reloadBookmarks();
  return stored;
}

export async function removeBookmark(id: string): Promise<void> {
  await runWithToast(() => api().DeleteBookmark(id));
  await reloadBookmarks();
}

export function setAutoConnect(b: Bookmark, on: boolean): Promise<Bookmark | undefined> {
  const list = appStore.getState().bookmarks.map((x) =>
    x.id === b.id ? { ...x, autoConnect: on } : on && x.autoConnect ? { ...x, autoConnect: false } : x,
  );
  appStore.setState({ bookmarks: list });
  return storeBookmark({ ...b, autoConnect: on });
}

export async function changeNick(nick: string): Promise<boolean> {
  const n = nick.trim();
  const app = appStore.getState();
  if (!n || n === app.state.self?.nick) return true;
  try {
    await api().SetNick(n);
  } catch (e) {
    if (!isCancelled(e)) errorToast(e, 'toast.nickFailed');
    return false;
  }
  const last = lastRequest;
  const bm = last?.bookmarkId ? app.bookmarks.find((b) => b.id === last.bookmarkId) : undefined;
  if (bm && (bm.nick ?? '') !== n) await storeBookmark({ ...bm, nick: n });
  else if (!bm) {
    let address = last?.address;
    if (!address) {
      const stored = readLastConnect().address;
      if (stored && comparableAddress(stored) === comparableAddress(app.state.conn.address)) address = stored;
    }
    if (address) writeLastConnect({ address, nick: n });
  }
  if (last) lastRequest = { ...last, nick: n };
  return true;
}

// Own state: shown at once, the next "state" replaces it.
function setSelf(change: Partial<NonNullable<ReturnType<typeof appStore.getState>['state']['self']>>): void {
  const app = appStore.getState();
  if (!app.state.self) return;
  appStore.setState({ state: { ...app.state, self: { ...app.state.self, ...change } } });
}

function ownStateFailed(e: unknown): void {
  const st = appStore.getState().state.conn.status;
  if (st === 'connecting' || st === 'reconnecting') return;
  if (errorCode(e) === 'not_connected' || isCancelled(e)) return;
  errorToast(e);
}

const muteWriter = latestValueWriter<boolean>((v) => api().SetMuted(v));
const deafWriter = latestValueWriter<boolean>((v) => api().SetDeaf(v));
const awayWriter = latestValueWriter<[boolean, string]>(([a, m]) => api().SetAway(a, m));
const micTestWriter = latestValueWriter<boolean>((v) => api().SetMicTest(v));
const autostartWriter = latestValueWriter<boolean>((v) => api().SetAutostart(v));
const meterWriter = latestValueWriter<boolean>((v) => api().SetMeter(v), { dedupe: true });

let consentAsked = false;

function consentMissing(): boolean {
  const a = appStore.getState().state.audio;
  return !!a?.noConsent || a?.problem === 'consent';
}

export function applyMute(muted: boolean): void {
  const self = appStore.getState().state.self;
  if (!self) return;
  setSelf(muted ? { muted } : { muted, deaf: false });
  if (!muted && consentMissing() && !consentAsked) {
    consentAsked = true;
    ui.askMicConsent();
  }
  muteWriter.set(muted).catch(ownStateFailed);
}

export function toggleMute(): void {
  const self = appStore.getState().state.self;
  if (!self) return;
  applyMute(!(self.muted || self.deaf));
}

export function applyDeaf(deaf: boolean): void {
  if (!appStore.getState().state.self) return;
  setSelf({ deaf });
  deafWriter.set(deaf).catch(ownStateFailed);
}

export function toggleDeaf(): void {
  const self = appStore.getState().state.self;
  if (self) applyDeaf(!self.deaf);
}

export function applyAway(away: boolean, message: string): void {
  if (!appStore.getState().state.self) return;
  setSelf({ away, awayMsg: away ? message : undefined });
  awayWriter.set([away, away ? message : '']).catch(ownStateFailed);
}

export function toggleAway(): void {
  const self = appStore.getState().state.self;
  if (self) applyAway(!self.away, self.awayMsg ?? '');
}

export function answerMicConsent(granted: boolean): void {
  consentAsked = true;
  const deferred = ui.closeMicConsent();
  editSettings((s) => void (s.audio.micConsent = granted ? 'granted' : 'denied'));
  pushSettingsNow();
  if (granted) deferred?.();
}

export function dismissMicConsent(): void {
  ui.closeMicConsent();
}

export function askMicConsentForSession(): void {
  consentAsked = true;
  if (appStore.getState().settings.audio.micConsent !== 'granted') ui.askMicConsentScoped('session');
}

export const openMicPrivacySettings = () => runWithToast(() => api().OpenPrivacySettings('microphone'), { error: 'privacy.openFailed' });

export async function fixFirewallAndRetry(): Promise<void> {
  try {
    await api().FixFirewall();
  } catch (e) {
    if (errorCode(e) === 'canceled') showToast('info', translate('firewall.canceled'));
    else errorToast(e, 'firewall.failed');
    return;
  }
  showToast('success', translate('firewall.fixed'));
  await reconnectNow();
}

export async function loadAudioDevices(silent = false): Promise<void> {
  try {
    const d = await api().ListAudioDevices();
    appStore.setState({ devices: { ...d, inputs: d?.inputs ?? [], outputs: d?.outputs ?? [] } });
  } catch (e) {
    if (!silent && !isCancelled(e)) errorToast(e, 'toast.devicesFailed');
  }
}

export async function switchMicTest(on: boolean): Promise<boolean> {
  try {
    await micTestWriter.set(on);
    return true;
  } catch (e) {
    if (!isCancelled(e)) errorToast(e, 'toast.micTestFailed');
    return false;
  }
}

export const stopMicTest = (): void => void micTestWriter.set(false).catch(() => undefined);

export async function switchAutostart(on: boolean): Promise<void> {
  appStore.setState({ autostart: on });
  try {
    await autostartWriter.set(on);
  } catch (e) {
    if (!isCancelled(e)) errorToast(e, 'toast.autostartFailed');
    try {
      const v = await api().Autostart();
      if (!autostartWriter.busy()) appStore.setState({ autostart: !!v });
    } catch {
      /* keep the page's value */
    }
  }
}

// Joining: passwords typed for a channel are remembered for the page's life.
const channelPasswords = new Map<number, string>();

export async function joinChannelInner(channel: number, password: string): Promise<void> {
  try {
    await api().JoinChannel(channel, password);
    if (password) channelPasswords.set(channel, password);
  } catch (e) {
    if (errorCode(e) === 'channel_password') channelPasswords.delete(channel);
    throw e;
  }
}

export async function enterChannel(channel: Channel | number, password?: string): Promise<boolean> {
  const app = appStore.getState();
  const id = typeof channel === 'number' ? channel : channel.id;
  const ch = app.channelsById.get(id);
  if (!isConnected(app.state) || app.state.self!.channel === id) return false;
  const pw = password ?? channelPasswords.get(id) ?? '';
  if (ch?.hasPassword && !pw && !app.state.self!.perms?.manageChannels) {
    ui.openDialog({ kind: 'joinPassword', channelId: id });
    return false;
  }
  try {
    await joinChannelInner(id, pw);
    return true;
  } catch (e) {
    if (errorCode(e) === 'channel_password' && password === undefined) ui.openDialog({ kind: 'joinPassword', channelId: id });
    else if (!isCancelled(e)) errorToast(e, 'toast.joinFailed');
    return false;
  }
}

export const moveUserTo = (session: number, channel: number) =>
  runWithToast(() => api().MoveUser(session, channel), { error: 'toast.moveFailed' });

// Per-user volume: one writer per uid, previews throttled to one per 50 ms.
const volumeWriters = new Map<string, LatestValueWriter<{ v: number; commit: boolean }>>();
const previewTimers = new Map<string, { timer?: ReturnType<typeof setTimeout>; value?: number; last: number }>();
let committing = new Set<string>();
export const PREVIEW_MS = 50;

function volumeWriter(uid: string) {
  let w = volumeWriters.get(uid);
  if (!w) {
    w = latestValueWriter(({ v, commit }) => (commit ? api().SetUserVolume(uid, v) : api().PreviewUserVolume(uid, v)));
    volumeWriters.set(uid, w);
  }
  return w;
}

function setUserPref(uid: string, change: { volume?: number; muted?: boolean }): void {
  editSettings((s) => {
    const cur = s.users[uid] ?? { volume: 1, muted: false };
    s.users[uid] = { ...cur, ...change };
  });
}

export function commitUserVolume(uid: string, volume: number): void {
  setUserPref(uid, { volume });
  const p = previewTimers.get(uid);
  if (p?.timer) clearTimeout(p.timer);
  previewTimers.delete(uid);
  committing.add(uid);
  void runWithToast(() => volumeWriter(uid).set({ v: volume, commit: true })).finally(() => {
    committing = new Set([...committing].filter((x) => x !== uid));
  });
}

export function previewVolume(uid: string, volume: number): void {
  let p = previewTimers.get(uid);
  if (!p) previewTimers.set(uid, (p = { last: -Infinity }));
  p.value = volume;
  const send = () => {
    const st = previewTimers.get(uid);
    if (!st || st.value === undefined) return;
    st.timer = undefined;
    st.last = Date.now();
    const v = st.value;
    st.value = undefined;
    volumeWriter(uid).set({ v, commit: committing.has(uid) }).catch(() => undefined);
  };
  const since = Date.now() - p.last;
  if (since >= PREVIEW_MS) send();
  else if (!p.timer) p.timer = setTimeout(send, PREVIEW_MS - since);
}

export function switchLocalMute(uid: string, muted: boolean): void {
  setUserPref(uid, { muted });
  void runWithToast(() => api().SetUserLocalMute(uid, muted));
}

export async function openDirectMessage(uid: string, nick: string): Promise<void> {
  await runWithToast(() => api().OpenDM(uid, nick));
  ui.setTab('dm:' + uid);
}

export async function closeDirectMessage(uid: string): Promise<void> {
  if (uiStore.getState().activeTab === 'dm:' + uid) ui.setTab('channel');
  await runWithToast(() => api().CloseDM(uid));
}

export function selectChat(key: string): void {
  const own = appStore.getState().state.self?.channel;
  if (key.startsWith('channel:')) ui.setTab(key === 'channel:' + own ? 'channel' : 'server');
  else ui.setTab(key);
}

export async function copyToClipboard(text: string, what?: TextKey): Promise<boolean> {
  let ok = false;
  try {
    ok = !!(await api().CopyText(text));
  } catch {
    ok = false;
  }
  if (ok) showToast('success', what ? translate('toast.copiedWhat', { what: translate(what) }) : translate('toast.copied'));
  else showToast('error', translate('toast.copyFailed'));
  return ok;
}

export function openLink(url: string): void {
  if (!/^https?:\/\//i.test(url)) return;
  void runWithToast(() => api().OpenURL(url));
}

export async function saveAttachmentAs(fileId: string, name: string, size: number): Promise<void> {
  const r = await runWithToast(() => api().SaveAttachment(fileId, name, size > 0 ? Math.floor(size) : 0), { error: 'toast.downloadFailed' });
  if (r === true) showToast('success', translate('toast.saved', { name: name || fileId }));
}

export async function setAvatarFromFile(file: File): Promise<void> {
  if (file.size > AVATAR_MAX_BYTES) {
    showToast('error', translate('toast.avatarFailed'), { description: translate('err.image_too_large') });
    return;
  }
  const bytes = new Uint8Array(await file.arrayBuffer());
  await runWithToast(() => api().SetAvatar(file.name, bytesToBase64(bytes)), { error: 'toast.avatarFailed', success: 'toast.avatarSet' });
}

export async function pickAvatarFile(): Promise<void> {
  const r = await runWithToast(() => api().PickAvatar(), { error: 'toast.avatarFailed' });
  if (r === true) showToast('success', translate('toast.avatarSet'));
}

export const removeAvatar = () => runWithToast(() => api().ClearAvatar(), { error: 'toast.avatarFailed', success: 'toast.avatarRemoved' });

export const startScreenShare = (req: unknown): Promise<number | undefined> =>
  runWithToast(() => api().ScreenShare(req), { error: 'screen.shareFailed' });

export async function stopScreenShare(id: number): Promise<void> {
  try {
    await api().ScreenStop(id);
  } catch (e) {
    if (!isCancelled(e) && errorCode(e) !== 'not_found') errorToast(e, 'screen.stopFailed');
  }
}

export const stopAllScreenShares = () => runWithToast(() => api().ScreenStopAll(), { error: 'screen.stopFailed' });

// The level meter stays on while anyone holds it.
let meterHolders = 0;
let meterOff: ReturnType<typeof setTimeout> | undefined;

export function holdMeter(linger = 250): () => void {
  meterHolders++;
  if (meterOff) clearTimeout(meterOff);
  meterOff = undefined;
  meterWriter.set(true).catch(() => undefined);
  let released = false;
  return () => {
    if (released) return;
    released = true;
    if (--meterHolders > 0) return;
    meterOff = setTimeout(() => {
      meterOff = undefined;
      if (meterHolders === 0) meterWriter.set(false).catch(() => undefined);
    }, linger);
  };
}

export { errorText };
