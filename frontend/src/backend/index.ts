// The door to the back end: loads the native or the mock one once, and hands
// it out through api().
import type { AppBackend } from './AppBackend';

let current: AppBackend | undefined;

export function isMockPage(): boolean {
  try {
    return new URLSearchParams(window.location.search).has('mock');
  } catch {
    return false;
  }
}

/** Loads the back end's chunk on demand and makes the object once. */
export async function loadBackend(): Promise<AppBackend> {
  if (current) return current;
  if (isMockPage()) {
    const m = await import('./mock');
    current = m.createMockBackend();
  } else {
    const n = await import('./native');
    current = n.createNativeBackend();
  }
  return current;
}

/** The back end; operations that run before boot made it fail. */
export function api(): AppBackend {
  if (!current) throw new Error('backend not initialised');
  return current;
}

export function hasBackend(): boolean {
  return current !== undefined;
}

/** For tests: install a back end directly. */
export function setBackendForTests(b: AppBackend | undefined): void {
  current = b;
}
