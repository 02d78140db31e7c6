// The page edits its own copy of the settings and sends it whole with
// UpdateSettings: at once for ordinary edits, at most once per 50 ms for live
// edits, never overlapping; re-reads never overwrite edits in flight, and a
// failed push leaves the copy unsaved until a later push succeeds.
import { errorToast } from './run';
import { api } from '../backend';
import { isCancelled } from '../i18n/errors';
import { deepEqual } from '../lib/equal';
import { appStore } from './appStore';
import { completeSettings, type Settings } from './settings';

export const LIVE_PUSH_MS = 50;

const sync = {
  edits: 0,
  dirty: false,
  inFlight: false,
  flushWanted: false,
  lastPushStart: -Infinity,
  timer: undefined as ReturnType<typeof setTimeout> | undefined,
  rereadWanted: false,
  idleWaiters: [] as (() => void)[],
};

/** Keeps the current record of every section equal in content to the new one. */
function keepSections(cur: Settings, next: Settings): Settings {
  let changed = false;
  const out: Record<string, unknown> = {};
  for (const k of new Set([...Object.keys(cur), ...Object.keys(next)])) {
    const a = (cur as Record<string, unknown>)[k];
    const b = (next as Record<string, unknown>)[k];
    if (deepEqual(a, b)) out[k] = a;
    else {
      out[k] = b;
      changed = true;
    }
  }
  return changed ? (out as Settings) : cur;
}

export function editSettings(change: (s: Settings) => void, o: { live?: boolean } = {}): void {
  const cur = appStore.getState().settings;
  const copy: Settings = JSON.parse(JSON.stringify(cur));
  change(copy);
  const next = keepSections(cur, copy);
  if (next === cur) return;
  appStore.setState({ settings: next });
  sync.edits++;
  sync.dirty = true;
  schedule(!!o.live);
}

function schedule(live: boolean): void {
  if (sync.inFlight) return;
  if (!live) {
    void push();
    return;
  }
  const since = Date.now() - sync.lastPushStart;
  if (since >= LIVE_PUSH_MS) void push();
  else if (sync.timer === undefined) sync.timer = setTimeout(() => void push(), LIVE_PUSH_MS - since);
}

async function push(): Promise<void> {
  if (sync.timer !== undefined) {
    clearTimeout(sync.timer);
    sync.timer = undefined;
  }
  if (sync.inFlight || !sync.dirty) return;
  sync.dirty = false;
  sync.flushWanted = false;
  sync.lastPushStart = Date.now();
  sync.inFlight = true;
  const editsAtStart = sync.edits;
  let failed = false;
  try {
    await api().UpdateSettings(appStore.getState().settings);
  } catch (e) {
    // The core kept its older copy: the page's stays unsaved, so that the
    // next edit or flush sends it again and no re-read overwrites it.
    failed = true;
    sync.dirty = true;
    if (!isCancelled(e)) errorToast(e, 'toast.settingsSaveFailed');
  } finally {
    sync.inFlight = false;
  }
  // After a failure only an edit or a flush asked for meanwhile sends again;
  // a push that fails at once is not repeated on its own.
  const again = sync.dirty && (!failed || sync.flushWanted || sync.edits !== editsAtStart);
  if (again) {
    if (sync.flushWanted) void push();
    else schedule(true);
  } else idle();
}

function isSettled(): boolean {
  return !sync.dirty && !sync.inFlight;
}

/** No push in flight and none due: waiters go on; a re-read runs once nothing is unsaved. */
function idle(): void {
  const w = sync.idleWaiters;
  sync.idleWaiters = [];
  w.forEach((f) => f());
  if (sync.rereadWanted && isSettled()) {
    sync.rereadWanted = false;
    void reread();
  }
}

/** Resolves once the pushes asked for so far have ended, sent or failed. */
function whenIdle(): Promise<void> {
  if (!sync.inFlight && (!sync.dirty || sync.timer === undefined)) return Promise.resolve();
  return new Promise((r) => sync.idleWaiters.push(r));
}

async function reread(): Promise<void> {
  const before = sync.edits;
  let answer: unknown;
  try {
    answer = await api().GetSettings();
  } catch {
    return;
  }
  if (sync.edits !== before || !isSettled()) {
    sync.rereadWanted = true;
    if (isSettled()) idle();
    return;
  }
  const cur = appStore.getState().settings;
  const next = keepSections(cur, completeSettings(answer));
  if (next !== cur) appStore.setState({ settings: next });
}

/** A "settings" event: read the core's settings once the page's own are settled. */
export function requestReread(): void {
  if (isSettled()) void reread();
  else sync.rereadWanted = true;
}

export function pushSettingsNow(): void {
  if (!sync.dirty) return;
  sync.flushWanted = true;
  void push();
}

export async function saveSettingsNow(): Promise<void> {
  pushSettingsNow();
  await whenIdle();
  try {
    await api().FlushSettings();
  } catch (e) {
    if (!isCancelled(e)) errorToast(e, 'toast.settingsSaveFailed');
  }
}

/** For tests: forget all synchronisation state. */
export function resetSettingsSync(): void {
  if (sync.timer !== undefined) clearTimeout(sync.timer);
  Object.assign(sync, { edits: 0, dirty: false, inFlight: false, flushWanted: false, lastPushStart: -Infinity, timer: undefined, rereadWanted: false, idleWaiters: [] });
}
