// The shared ways to run a back-end call from the UI: failures as error toasts,
// and a writer that sends only the latest of quickly changing values.
import { errorText, isCancelled } from '../i18n/errors';
import { translate, type TextKey } from '../i18n/translate';
import { showToast } from '../ui/toast';

export function errorToast(err: unknown, key?: TextKey): void {
  if (key) showToast('error', translate(key), { description: errorText(err) });
  else showToast('error', errorText(err));
}

/** Runs an operation; failures become an error toast (cancels stay silent). */
export async function runWithToast<T>(
  op: () => Promise<T> | T,
  o: { success?: TextKey; error?: TextKey; rethrow?: boolean } = {},
): Promise<T | undefined> {
  try {
    const r = await op();
    if (o.success) showToast('success', translate(o.success));
    return r;
  } catch (e) {
    if (o.rethrow) throw e;
    if (isCancelled(e)) return undefined;
    errorToast(e, o.error);
    return undefined;
  }
}

export interface LatestValueWriter<V> {
  set(v: V): Promise<void>;
  latest(): V | undefined;
  busy(): boolean;
  forget(): void;
}

/**
 * At most one call runs; values set meanwhile replace each other and only
 * the newest is sent when the running call ends.
 */
export function latestValueWriter<V>(op: (v: V) => Promise<unknown>, o: { dedupe?: boolean } = {}): LatestValueWriter<V> {
  type Waiter = { resolve: () => void; reject: (e: unknown) => void };
  let running = false;
  let hasQueued = false;
  let queued: V | undefined;
  let waiters: Waiter[] = [];
  let asked: V | undefined;
  let remembered: { v: V } | undefined;
  const same = (a: V, b: V) => JSON.stringify(a) === JSON.stringify(b);

  async function pump(): Promise<void> {
    while (hasQueued) {
      const v = queued as V;
      const mine = waiters;
      hasQueued = false;
      queued = undefined;
      waiters = [];
      if (o.dedupe && remembered && same(remembered.v, v)) {
        mine.forEach((w) => w.resolve());
        continue;
      }
      running = true;
      try {
        await op(v);
        remembered = { v };
        mine.forEach((w) => w.resolve());
      } catch (e) {
        remembered = undefined;
        mine.forEach((w) => w.reject(e));
      } finally {
        running = false;
      }
    }
  }

  return {
    set(v: V): Promise<void> {
      asked = v;
      return new Promise<void>((resolve, reject) => {
        queued = v;
        hasQueued = true;
        waiters.push({ resolve, reject });
        if (!running) void pump();
      });
    },
    latest: () => asked,
    busy: () => running,
    forget: () => {
      remembered = undefined;
    },
  };
}
