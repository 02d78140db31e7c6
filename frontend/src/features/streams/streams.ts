// The store side of screen streams: follows every applied state, remembers
// lost shares for 120 s, waits 5 s for shares asked for before they show up,
// and pushes the watch list through one writer.
import { errorToast, latestValueWriter } from '../../app/run';
import { api } from '../../backend';
import type { MyShareView, ScreenView, State } from '../../backend/types';
import { isCancelled } from '../../i18n/errors';
import { reconcile } from '../../lib/equal';
import { appStore, inSession } from '../../app/appStore';
import { sessionGeneration } from '../../app/applyState';
import { patch } from '../../app/patch';
import { streamStore, type StreamStoreState } from './streamStore';
import { addScreenLine } from './systemLines';

export const LOST_SHARE_MS = 120_000;
export const PENDING_WATCH_MS = 5000;

const mem = {
  lost: new Map<string, number>(),
  pending: new Map<number, number>(),
  lastPushed: undefined as number[] | undefined,
  seenGeneration: -1,
};

const watchWriter = latestValueWriter<number[]>((ids) => api().ScreenWatch(ids));

function sameSet(a: number[], b: number[]): boolean {
  if (a.length !== b.length) return false;
  const s = new Set(a);
  return b.every((x) => s.has(x));
}

function pushWatch(list: number[]): void {
  if (mem.lastPushed && sameSet(mem.lastPushed, list)) return;
  mem.lastPushed = list;
  watchWriter.set(list).catch((e) => {
    mem.lastPushed = undefined;
    if (!isCancelled(e)) errorToast(e, 'screen.watchFailed');
  });
}

const withViewers = (m: MyShareView): MyShareView => (Array.isArray(m.viewers) ? m : { ...m, viewers: [] });

export function followState(s: State, now = Date.now()): void {
  const cur = streamStore.getState();
  const st = s.conn.status;
  if (st === 'reconnecting' && inSession(s)) return;
  if (st !== 'connected') {
    const reset: Partial<StreamStoreState> = {};
    if (cur.screens.length) reset.screens = [];
    if (cur.myShares.length) reset.myShares = [];
    if (cur.watching.length) reset.watching = [];
    if (cur.supported) reset.supported = false;
    if (cur.focusKey !== undefined) reset.focusKey = undefined;
    if (cur.pseudoFull !== undefined) reset.pseudoFull = undefined;
    mem.lost.clear();
    mem.pending.clear();
    mem.lastPushed = undefined;
    mem.seenGeneration = -1;
    watchWriter.forget();
    if (Object.keys(reset).length) streamStore.setState(reset);
    return;
  }
  const screens = reconcile<ScreenView>(cur.screens, s.screens ?? [], (x) => x.id);
  const myShares = reconcile<MyShareView>(cur.myShares, (s.myShares ?? []).map(withViewers), (x) => x.local);
  const supported = !!s.screenSupported;
  let watching = cur.watching;
  const byId = new Map(screens.map((x) => [x.id, x]));
  if (mem.seenGeneration !== sessionGeneration) {
    mem.seenGeneration = sessionGeneration;
    watching = screens.filter((x) => x.watching && !x.mine).map((x) => x.id);
    mem.lastPushed = watching;
    mem.lost.clear();
  } else if (screens !== cur.screens) {
    for (const [k, t] of mem.lost) if (now - t > LOST_SHARE_MS) mem.lost.delete(k);
    const before = new Map(cur.screens.map((x) => [x.id, x]));
    const keepW: number[] = [];
    for (const id of watching) {
      const sh = byId.get(id);
      if (sh && !sh.mine) keepW.push(id);
      else if (!sh) {
        const gone = before.get(id);
        if (gone?.key) mem.lost.set(gone.key, now);
      }
    }
    for (const sh of screens) {
      if (before.has(sh.id) || sh.mine) continue;
      if (!keepW.includes(sh.id) && sh.key && mem.lost.has(sh.key)) {
        keepW.push(sh.id);
        mem.lost.delete(sh.key);
      }
      addScreenLine(sh, s);
    }
    if (keepW.length !== watching.length || keepW.some((x, i) => x !== watching[i])) watching = keepW;
  }
  let focusKey = cur.focusKey;
  const added: number[] = [];
  for (const [id, at] of mem.pending) {
    const sh = byId.get(id);
    if (now - at > PENDING_WATCH_MS) mem.pending.delete(id);
    else if (sh) {
      mem.pending.delete(id);
      if (!sh.mine && !watching.includes(id)) {
        watching = [...watching, id];
        added.push(id);
      }
    }
  }
  if (added.length === 1) focusKey = byId.get(added[0])?.key ?? focusKey;
  const watchedKeys = new Set(watching.map((id) => byId.get(id)?.key).filter(Boolean));
  const next: Partial<StreamStoreState> = { screens, myShares, supported, watching, focusKey };
  if (focusKey && !watchedKeys.has(focusKey)) next.focusKey = undefined;
  if (cur.pseudoFull && !watchedKeys.has(cur.pseudoFull)) next.pseudoFull = undefined;
  patch(streamStore, next);
  if (streamStore.getState() !== cur) pushWatch(streamStore.getState().watching);
}

export function watchShares(ids: number[], on: boolean, now = Date.now()): void {
  const cur = streamStore.getState();
  const byId = new Map(cur.screens.map((x) => [x.id, x]));
  let watching = cur.watching;
  let focusKey = cur.focusKey;
  if (on) {
    const added: number[] = [];
    for (const id of ids) {
      const sh = byId.get(id);
      if (sh) {
        if (!sh.mine && !watching.includes(id) && !added.includes(id)) added.push(id);
      } else if (id > 0) mem.pending.set(id, now);
    }
    if (added.length) watching = [...watching, ...added];
    if (added.length === 1) focusKey = byId.get(added[0])?.key ?? focusKey;
  } else {
    const drop = new Set(ids);
    for (const id of ids) mem.pending.delete(id);
    if (watching.some((id) => drop.has(id))) watching = watching.filter((id) => !drop.has(id));
  }
  if (watching !== cur.watching || focusKey !== cur.focusKey) {
    patch(streamStore, { watching, focusKey });
    if (watching !== cur.watching) pushWatch(watching);
  }
}

export function unwatchAll(): void {
  watchShares(streamStore.getState().watching, false);
}

export function resetStreamMemory(): void {
  mem.lost.clear();
  mem.pending.clear();
  mem.lastPushed = undefined;
  mem.seenGeneration = -1;
}

export function isWatching(id: number): boolean {
  return streamStore.getState().watching.includes(id);
}

void appStore;
