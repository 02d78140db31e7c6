// Structural equality of JSON values, used by the merges that keep the
// identity of unchanged records.
export function deepEqual(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== typeof b || a === null || b === null || typeof a !== 'object') {
    return typeof a === 'number' && typeof b === 'number' && Number.isNaN(a) && Number.isNaN(b);
  }
  if (Array.isArray(a)) {
    if (!Array.isArray(b) || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (!deepEqual(a[i], b[i])) return false;
    return true;
  }
  if (Array.isArray(b)) return false;
  const ka = Object.keys(a as object);
  const kb = Object.keys(b as object);
  if (ka.length !== kb.length) return false;
  for (const k of ka) {
    if (!Object.prototype.hasOwnProperty.call(b, k)) return false;
    if (!deepEqual((a as Record<string, unknown>)[k], (b as Record<string, unknown>)[k])) return false;
  }
  return true;
}

/** new when it differs in content from old, else old (keeps identity). */
export function keep<T>(old: T, next: T): T {
  return deepEqual(old, next) ? old : next;
}

/**
 * Reconciles a list by a key: entries equal in content keep the old record;
 * when every entry and the order are unchanged the old list itself is kept.
 */
export function reconcile<T>(old: readonly T[] | undefined, next: readonly T[] | undefined, key: (t: T) => unknown): T[] {
  const src = next ?? [];
  const prev = old ?? [];
  const byKey = new Map<unknown, T>();
  for (const o of prev) byKey.set(key(o), o);
  let same = prev.length === src.length;
  const out = src.map((n, i) => {
    const o = byKey.get(key(n));
    const r = o !== undefined && deepEqual(o, n) ? o : n;
    if (r !== prev[i]) same = false;
    return r;
  });
  return same ? (prev as T[]) : out;
}
