// The door to the back end: makes the native or the mock one once, and hands
// it out through api(). The native one is part of the entry (every start of
// the program needs it, and a chunk of its own cost a round trip before the
// first call); the mock, a development aid, is a chunk of its own.
import type { AppBackend } from './AppBackend';
import { createNativeBackend } from './native';

let current: AppBackend | undefined;

export function isMockPage(): boolean {
  try {
    return new URLSearchParams(window.location.search).has('mock');
  } catch {
    return false;
  }
}

/** Makes the back end once (loading the mock's chunk first on a mock page). */
export async function loadBackend(): Promise<AppBackend> {
  if (current) return current;
  if (isMockPage()) {
    const m = await import('./mock');
    current = m.createMockBackend();
  } else {
    current = createNativeBackend();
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
