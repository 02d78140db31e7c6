import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { latestValueWriter } from './run';
import { appStore } from './appStore';
import { editSettings, requestReread, resetSettingsSync } from './settingsSync';
import { fakeBackend, resetStores } from '../testing/helpers';

function deferred<T = unknown>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const p = new Promise<T>((a, b) => ((resolve = a), (reject = b)));
  return { p, resolve, reject };
}
const flush = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
  resetStores();
  resetSettingsSync();
});
afterEach(() => vi.useRealTimers());

describe('settings synchronisation', () => {
  it('pushes an ordinary edit at once and nothing for an edit that changes nothing', async () => {
    const b = fakeBackend();
    const before = appStore.getState().settings;
    editSettings((s) => void (s.ui.compact = false));
    expect(appStore.getState().settings).toBe(before);
    editSettings((s) => void (s.ui.compact = true));
    await flush();
    expect(b.UpdateSettings).toHaveBeenCalledTimes(1);
    expect(appStore.getState().settings.audio).toBe(before.audio);
  });

  it('sends at most one live push per 50 ms and never two at once', async () => {
    const pending: ReturnType<typeof deferred>[] = [];
    const b = fakeBackend({ UpdateSettings: () => (pending.push(deferred()), pending[pending.length - 1].p) });
    for (let i = 0; i < 10; i++) {
      editSettings((s) => void (s.ui.chatWidth = 300 + i), { live: true });
      await vi.advanceTimersByTimeAsync(10);
    }
    expect(b.UpdateSettings).toHaveBeenCalledTimes(1);
    pending[0].resolve(undefined);
    await flush();
    await vi.advanceTimersByTimeAsync(50);
    expect(b.UpdateSettings).toHaveBeenCalledTimes(2);
    expect((b.UpdateSettings as any).mock.calls[1][0].ui.chatWidth).toBe(309);
    pending[1].resolve(undefined);
    await vi.advanceTimersByTimeAsync(200);
    expect(b.UpdateSettings).toHaveBeenCalledTimes(2);
  });

  it('re-reads after a "settings" event only once the push ended, and edits in flight win', async () => {
    const push = deferred();
    let answer = { nick: 'fromCore', ui: { compact: false } };
    const b = fakeBackend({ UpdateSettings: () => push.p, GetSettings: () => answer });
    editSettings((s) => void (s.nick = 'mine'));
    requestReread();
    await flush();
    expect(b.GetSettings).not.toHaveBeenCalled();
    push.resolve(undefined);
    await flush();
    expect(b.GetSettings).toHaveBeenCalledTimes(1);
    expect(appStore.getState().settings.nick).toBe('fromCore');
    // An edit made while the re-read runs wins over its answer.
    // The core answers later re-reads with what it was sent.
    const read = deferred<unknown>();
    let stored: unknown;
    (b.UpdateSettings as any).mockImplementation(async (s: unknown) => void (stored = JSON.parse(JSON.stringify(s))));
    (b.GetSettings as any).mockImplementation(async () => stored);
    (b.GetSettings as any).mockImplementationOnce(() => read.p);
    requestReread();
    editSettings((s) => void (s.ui.compact = true));
    answer = { nick: 'late', ui: { compact: false } };
    read.resolve(answer);
    await flush();
    expect(appStore.getState().settings.ui.compact).toBe(true);
    expect(appStore.getState().settings.nick).toBe('fromCore');
    expect(b.GetSettings).toHaveBeenCalledTimes(3);
  });
});

describe('latest value writer', () => {
  it('keeps one call in flight and sends only the newest value after it', async () => {
    vi.useRealTimers();
    const calls: number[] = [];
    const gates: ReturnType<typeof deferred>[] = [];
    const w = latestValueWriter<number>(async (v) => {
      calls.push(v);
      const d = deferred();
      gates.push(d);
      await d.p;
    });
    const p1 = w.set(1);
    const p2 = w.set(2);
    const p3 = w.set(3);
    expect(w.busy()).toBe(true);
    expect(w.latest()).toBe(3);
    gates[0].resolve(undefined);
    await p1;
    await Promise.resolve();
    gates[1].resolve(undefined);
    await Promise.all([p2, p3]);
    expect(calls).toEqual([1, 3]);
  });

  it('does not send a value equal to the last sent one with dedupe, and forgets it after a failure', async () => {
    vi.useRealTimers();
    let fail = false;
    const calls: boolean[] = [];
    const w = latestValueWriter<boolean>(async (v) => {
      calls.push(v);
      if (fail) throw new Error('x');
    }, { dedupe: true });
    await w.set(true);
    await w.set(true);
    expect(calls).toEqual([true]);
    fail = true;
    await expect(w.set(false)).rejects.toThrow('x');
    fail = false;
    await w.set(false);
    expect(calls).toEqual([true, false, false]);
  });
});
