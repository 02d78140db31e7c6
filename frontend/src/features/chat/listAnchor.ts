// The anchor of a scrolled message list: its top visible message and how far
// that message starts from the top of the view. Found from the virtualiser's
// row positions (no layout is read), so noting it on every scroll step is
// cheap; after older rows are prepended the list puts the anchor back.
import type { ChatItem } from './chatItems';

export interface ListAnchor {
  key: string;
  /** The row's start minus the view's scroll offset. */
  delta: number;
}

interface Placed {
  start: number;
  end: number;
}

/**
 * The first message row whose bottom lies more than 1 px below `scrollTop`.
 * `rows` holds the laid-out rows in order (start ascending), one per item.
 */
export function topVisibleMessage(items: readonly ChatItem[], rows: ArrayLike<Placed | undefined>, scrollTop: number): ListAnchor | undefined {
  const n = Math.min(items.length, rows.length);
  const edge = scrollTop + 1;
  // The first row ending below the edge: ends only grow with the index.
  let lo = 0;
  let hi = n;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    const end = rows[mid]?.end;
    if (end !== undefined && end <= edge) lo = mid + 1;
    else hi = mid;
  }
  for (let i = lo; i < n; i++) {
    const it = items[i];
    if (it.kind !== 'msg') continue;
    const r = rows[i];
    if (!r) return undefined;
    return { key: it.key, delta: r.start - scrollTop };
  }
  return undefined;
}
