// A store write that notifies only when a member really changed.
import type { StoreApi } from 'zustand';

/** Sets only the members whose value changed by identity; no change, no notification. */
export function patch<T extends object>(store: StoreApi<T>, part: Partial<T>): void {
  const cur = store.getState();
  let changed = false;
  for (const k of Object.keys(part) as (keyof T)[]) {
    if (!Object.is(cur[k], part[k])) {
      changed = true;
      break;
    }
  }
  if (changed) store.setState(part);
}
