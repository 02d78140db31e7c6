import { describe, expect, it } from 'vitest';
import { fingerprintGroups, MAX_TIMER_MS, timerDelay } from './format';
import { pokeMessage } from './PokeViewer';
import { sessionEndInfo } from './SessionEndDialog';
import { resolveTarget, subjectGone } from './subjects';
import type { Dialog } from '../../app/uiStore';
import { chan, state, user } from '../../testing/helpers';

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

import {
  banMatches,
  banRequest,
  bookmarkRecord,
  channelCreateRequest,
  channelEditChanges,
  channelFields,
  channelNameProblem,
  channelOptionLabel,
  countValue,
  kickArgs,
  presetOf,
  serverEditChanges,
  serverFields,
} from './payloads';
import { deletionReach } from './DeleteChannelDialog';

describe('dialog payloads', () => {
  const ch = chan(4, 0, 'Raid', { topic: 'tues', maxUsers: 5, hasPassword: true, codec: { bitrate: 64000 } });
  const manage = { manageChannels: true };

  it.each<[string | number, number]>([
    ['12', 12],
    ['12.7', 12],
    ['-3', 0],
    ['abc', 0],
    ['', 0],
    [' 7 ', 7],
  ])('count field %j sends %j', (text, n) => expect(countValue(text)).toBe(n));

  it.each([
    ['', 'channel.nameRequired'],
    ['   ', 'channel.nameRequired'],
    ['a'.repeat(64), undefined],
    ['😀'.repeat(64), undefined],
    ['a'.repeat(65), 'channel.nameTooLong'],
  ])('channel name %j: %j', (name, problem) => expect(channelNameProblem(name)).toBe(problem));

  it.each<[string, Record<string, unknown>, Record<string, unknown> | undefined]>([
    ['nothing changed', {}, undefined],
    ['only the topic', { topic: ' raids ' }, { id: 4, topic: 'raids' }],
    ['remove password wins over a typed one', { removePassword: true, password: 'x' }, { id: 4, password: '' }],
    ['empty password keeps it', { password: '' }, undefined],
    ['max users as typed', { maxUsers: '12.7' }, { id: 4, maxUsers: 12 }],
    ['max users text', { maxUsers: 'lots' }, { id: 4, maxUsers: 0 }],
    ['permanent with the right', { permanent: false }, { id: 4, permanent: false }],
    ['codec preset', { codec: { bitrate: 128000, music: true } }, { id: 4, codec: { bitrate: 128000, music: true } }],
    ['description as typed', { desc: ' rules ' }, { id: 4, desc: ' rules ' }],
  ])('channel edit: %s', (_, change, sent) => {
    const f = { ...channelFields({ ...ch, permanent: true }, manage), ...change };
    expect(channelEditChanges({ ...ch, permanent: true }, f, manage)).toEqual(sent);
  });

  it('a channel edit without the right never sends the lifetime; a channel without a codec is no codec change', () => {
    const plain = chan(2, 0, 'x');
    expect(channelEditChanges(plain, { ...channelFields(plain, {}), permanent: false }, {})).toBeUndefined();
    expect(presetOf(channelFields(plain, {}).codec)).toBe('hd');
    expect(presetOf({ bitrate: 48000, music: true })).toBe('custom');
  });

  it('creates with trimmed texts, empty ones left out, and the lifetime only with the right', () => {
    const f = { ...channelFields(undefined, {}), name: ' Raid ', topic: '  ', maxUsers: '-3', permanent: true };
    expect(channelCreateRequest(f, 3, { createTempChannel: true })).toEqual({
      parent: 3, name: 'Raid', sort: 0, maxUsers: 0, permanent: false, noVoice: false, codec: { bitrate: 48000, music: false }, join: true,
    });
    expect(channelCreateRequest({ ...f, password: 'pw', desc: ' d ' }, 0, manage)).toMatchObject({ parent: 0, desc: 'd', password: 'pw', permanent: true });
  });

  it('server edit: only changes, minutes to seconds, nothing changed is no call', () => {
    const s = { name: 'HQ', welcome: 'hi', maxUsers: 50, defaultChannel: 1, afkChannel: 8, afkAfterSec: 900 };
    expect(serverFields(s).afkMinutes).toBe('15');
    expect(serverEditChanges(s, serverFields(s))).toBeUndefined();
    expect(serverEditChanges(s, { ...serverFields(s), afkMinutes: '5', name: ' HQ ' })).toEqual({ afkAfterSec: 300 });
    expect(serverEditChanges({ name: 'HQ' }, { ...serverFields({ name: 'HQ' }), afkChannel: 3, maxUsers: '2.5' })).toEqual({ afkChannel: 3, maxUsers: 2 });
    expect(serverEditChanges(s, { ...serverFields(s), name: '   ' })).toBeUndefined();
  });

  it('bookmark: the given one, else the one with the same address and nick, else a new one', () => {
    const list = [
      { id: 'b1', name: 'HQ', address: 'voice.example.org:9987', nick: 'Kim', channel: 'Lobby' },
      { id: 'b2', name: 'HQ2', address: 'voice.example.org', nick: '' },
    ];
    const fields = { name: ' ', address: ' Voice.Example.org ', nick: ' kim ', password: '', autoConnect: false };
    expect(bookmarkRecord(fields, undefined, list)).toEqual({ id: 'b1', name: 'Voice.Example.org', address: 'Voice.Example.org', nick: 'kim', channel: 'Lobby', autoConnect: false });
    expect(bookmarkRecord({ ...fields, nick: '' }, undefined, list).id).toBe('b2');
    expect(bookmarkRecord({ ...fields, nick: 'Other', password: 'pw' }, undefined, list)).toEqual({ id: '', name: 'Voice.Example.org', address: 'Voice.Example.org', nick: 'Other', password: 'pw', autoConnect: false });
    expect(bookmarkRecord({ ...fields, nick: 'Other' }, list[1], list).id).toBe('b2');
  });

  it('ban and kick go to the resolved session with trimmed reasons', () => {
    const u = user(9, 1, 'Lea', { uid: 'L' });
    expect(banRequest(u, { reason: '  ', durationSec: 0, ip: true })).toEqual({ sid: 9, uid: 'L', ip: true, durationSec: 0 });
    expect(banRequest(u, { reason: ' spam ', durationSec: 3600, ip: false })).toEqual({ sid: 9, uid: 'L', ip: false, durationSec: 3600, reason: 'spam' });
    expect(kickArgs(u, true, ' bye ')).toEqual([9, true, 'bye']);
  });

  it('ban filter, channel option labels and the reach of a deletion', () => {
    const b = { id: 1, nick: 'Spammer', ip: '198.51.100.23', reason: 'Link spam', by: 'Mara' };
    expect([' SPAM ', 'mara', '100.23', ''].map((q) => banMatches(b, q))).toEqual([true, true, true, true]);
    expect(banMatches(b, 'jonas')).toBe(false);
    expect(channelOptionLabel('Room', 2)).toBe('\u2003\u2003└ Room');
    expect(channelOptionLabel('Lobby', 0)).toBe('Lobby');
    const channels = [chan(1), chan(2, 1), chan(3, 2), chan(4)];
    expect(deletionReach(channels, [user(1, 3), user(2, 4), user(3, 1)], 1)).toEqual({ subs: 2, users: 2 });
  });
});
