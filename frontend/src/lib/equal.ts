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
 * Whether two records hold the same members with equal values: flat members
 * are compared as they are, nested ones structurally. Unlike deepEqual it
 * makes no key lists, which matters for 10,000 user records per "state".
 */
export function sameRecord(a: object, b: object): boolean {
  if (a === b) return true;
  const ra = a as Record<string, unknown>;
  const rb = b as Record<string, unknown>;
  let n = 0;
  for (const k in ra) {
    if (!Object.prototype.hasOwnProperty.call(ra, k)) continue;
    n++;
    const x = ra[k];
    const y = rb[k];
    if (x === y) {
      if (x === undefined && !Object.prototype.hasOwnProperty.call(rb, k)) return false;
      continue;
    }
    if (typeof x !== 'object' || typeof y !== 'object' || !deepEqual(x, y)) {
      if (typeof x === 'number' && typeof y === 'number' && Number.isNaN(x) && Number.isNaN(y)) continue;
      return false;
    }
  }
  for (const k in rb) if (Object.prototype.hasOwnProperty.call(rb, k)) n--;
  return n === 0;
}

/**
 * Reconciles a list by a key: entries equal in content keep the old record;
 * when every entry and the order are unchanged the old list itself is kept.
 * An entry is looked for first at its own position (a snapshot mostly keeps
 * the order), then by its key.
 */
export function reconcile<T>(old: readonly T[] | undefined, next: readonly T[] | undefined, key: (t: T) => unknown): T[] {
  const src = next ?? [];
  const prev = old ?? [];
  let byKey: Map<unknown, T> | undefined;
  let same = prev.length === src.length;
  const out = new Array<T>(src.length);
  for (let i = 0; i < src.length; i++) {
    const n = src[i];
    const k = key(n);
    let o: T | undefined = i < prev.length && key(prev[i]) === k ? prev[i] : undefined;
    if (o === undefined) {
      if (!byKey) {
        byKey = new Map<unknown, T>();
        for (const p of prev) byKey.set(key(p), p);
      }
      o = byKey.get(k);
    }
    const r = o !== undefined && equalEntry(o, n) ? o : n;
    if (r !== prev[i]) same = false;
    out[i] = r;
  }
  return same ? (prev as T[]) : out;
}

function equalEntry(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null || Array.isArray(a) || Array.isArray(b)) return deepEqual(a, b);
  return sameRecord(a, b);
}
