import { describe, expect, it } from 'vitest';
import { usersBySidFor } from './applyState';
import type { UserView } from '../backend/types';
import { user } from '../testing/helpers';

// The map of sessions by id must always be the one a new map of the list
// gives; it is copied from the earlier map only when that was made from the
// earlier list and the sessions keep their places.
const start = [user(1, 1), user(2, 1), user(3, 2), user(4, 2)];

describe('sessions by id', () => {
  it.each<[string, (u: UserView[]) => UserView[], boolean]>([
    ['one record changed', (u) => u.map((x) => (x.sid === 2 ? { ...x, muted: true } : x)), true],
    ['every record new', (u) => u.map((x) => ({ ...x })), true],
    ['a user left', (u) => u.filter((x) => x.sid !== 2), false],
    ['a user joined', (u) => [...u, user(9, 1)], false],
    ['two sessions swapped places', (u) => [u[1], u[0], u[2], u[3]], false],
    ['a session id replaced at its place', (u) => u.map((x) => (x.sid === 3 ? user(7, 2) : x)), false],
  ])('%s', (_name, change, copied) => {
    const first = usersBySidFor(start, [], new Map());
    const next = change(start);
    const m = usersBySidFor(next, start, first);
    expect(m).not.toBe(first);
    expect([...m].sort((a, b) => a[0] - b[0])).toEqual(next.map((u) => [u.sid, u] as const).sort((a, b) => a[0] - b[0]));
    for (const u of next) expect(m.get(u.sid)).toBe(u);
    // A copy keeps the earlier map's order of insertion; a new map follows the list.
    expect([...m.keys()]).toEqual(copied ? start.map((u) => u.sid) : next.map((u) => u.sid));
    expect([...first]).toEqual(start.map((u) => [u.sid, u])); // the earlier map is left as it was
  });

  it('makes a new map from the list when the earlier map came from another list', () => {
    const stale = new Map([[1, user(1, 5, 'old')]]);
    const m = usersBySidFor(start, start, stale);
    expect([...m]).toEqual(start.map((u) => [u.sid, u]));
  });
});
