import { describe, expect, it } from 'vitest';
import { fingerprintGroups, MAX_TIMER_MS, timerDelay } from '../../../frontend/src/dialogs/format';
import { pokeMessage } from '../../../frontend/src/dialogs/PokeViewer';
import { sessionEndInfo } from '../../../frontend/src/dialogs/SessionEndDialog';
import { resolveTarget, subjectGone } from '../../../frontend/src/dialogs/subjects';
import type { Dialog } from '../../../frontend/src/stores/uiStore';
import { chan, state, user } from './helpers';

describe('dialog display helpers', () => {
  it.each([
    ['ab:cd:ef:01:23', 'abcd ef01 23'],
    ['AB CD EF 01 23 45 67 89', 'ABCD EF01 2345 6789'],
    ['', ''],
  ])('fingerprint %j shows as %j', (fp, shown) => expect(fingerprintGroups(fp)).toBe(shown));

  it('caps a timer delay at the browser limit so a far ban end re-arms', () => {
    const now = 1_000;
    expect(timerDelay(now + 5_000, now)).toBe(5_000);
    expect(timerDelay(now - 5, now)).toBe(0);
    expect(timerDelay(now + 40 * 86_400_000, now)).toBe(MAX_TIMER_MS);
  });

  it.each([
    [{ code: 'replaced' }, { reason: 'replaced' }],
    [{ code: 'banned', params: { by: 'Mara', reason: 'spam', expires: '1700000000000' } }, { reason: 'ban', by: 'Mara', message: 'spam', expires: 1700000000000 }],
    [{ code: 'banned', params: { expires: '0' } }, { reason: 'ban' }],
    [{ kind: 'kicked', params: { reason: '' } }, { reason: 'kick' }],
  ])('session end %j', (n, info) => expect(sessionEndInfo(n)).toEqual({ by: undefined, message: undefined, expires: undefined, ...info }));

  it('takes a poke message from its parameters when it has any, else from its body', () => {
    expect(pokeMessage({ at: 0, notice: { params: { message: 'hi' }, body: 'x' } })).toBe('hi');
    expect(pokeMessage({ at: 0, notice: { params: {}, body: 'x' } })).toBe('');
    expect(pokeMessage({ at: 0, notice: { body: 'x' } })).toBe('x');
  });
});

describe('dialog subjects', () => {
  const users = [user(5, 1, 'Lea', { uid: 'L' }), user(9, 1, 'Lea2', { uid: 'L' }), user(7, 2, 'Ben', { uid: 'B' })];

  it('resolves a user by session while its id matches, else by the first session of the id', () => {
    expect(resolveTarget(users, 'L', 9)?.sid).toBe(9);
    expect(resolveTarget(users, 'L', 1)?.sid).toBe(5);
    // The session now belongs to another user id: the target's id wins.
    expect(resolveTarget(users, 'L', 7)?.sid).toBe(5);
    expect(resolveTarget(users, 'X', 7)).toBeUndefined();
  });

  it.each<[Dialog, boolean]>([
    [{ id: 1, kind: 'channelEdit', channelId: 2 }, false],
    [{ id: 1, kind: 'channelDelete', channelId: 3 }, true],
    [{ id: 1, kind: 'joinPassword', channelId: 3 }, true],
    [{ id: 1, kind: 'channelCreate', parent: 0 }, false],
    [{ id: 1, kind: 'channelCreate', parent: 3 }, true],
    [{ id: 1, kind: 'poke', uid: 'B', session: 7 }, false],
    [{ id: 1, kind: 'kick', uid: 'Q', session: 7, fromServer: true }, true],
    [{ id: 1, kind: 'serverInfo' }, true],
    [{ id: 1, kind: 'bookmark' }, false],
  ])('%j gone: %s', (d, gone) => {
    const s = state('connected', { channels: [chan(1), chan(2)], users });
    expect(subjectGone(d, s, new Map(s.channels.map((c) => [c.id, c])))).toBe(gone);
  });
});
