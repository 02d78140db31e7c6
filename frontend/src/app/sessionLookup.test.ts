import { describe, expect, it } from 'vitest';
import { sessionLookup } from './applyState';
import type { UserView } from '../backend/types';
import { user } from '../testing/helpers';

// A look-up gives what a map of the list by session gives.
describe('sessions by id', () => {
  it.each<[string, UserView[], number]>([
    ['a session of the list', [user(1, 1), user(2, 1), user(3, 2)], 2],
    ['a session not in the list', [user(1, 1)], 9],
    ['an empty list', [], 1],
    ['two records of one session: the last, as a map of the list has it', [user(4, 1, 'a'), user(4, 2, 'b')], 4],
  ])('%s', (_name, users, sid) => {
    const want = new Map(users.map((u) => [u.sid, u])).get(sid);
    const look = sessionLookup(users);
    expect(look.get(sid)).toBe(want);
    expect(look.get(sid)).toBe(want); // the second look-up reads the same map
  });
});
