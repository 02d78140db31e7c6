import { describe, expect, it } from 'vitest';
import {
  banInfo, captureOutcome, connectionErrorDetails, connectionErrorText, errorCode, errorDetail, errorText, isCancelled, knownCodes, serverDetail,
} from './errors';
import { en } from './en';
import { uiErr } from '../testing/helpers';

describe('codes of failed calls', () => {
  it('knows the 46 listed codes', () => {
    expect(knownCodes.size).toBe(46);
  });

  it.each([
    ['uiError code', uiErr('rate_limited', 'whatever'), 'rate_limited'],
    ['unknown uiError code falls back to the text', new Error('channel_full: full', { cause: { code: 'error', msg: 'x' } }), 'channel_full'],
    ['cause as JSON text', new Error('x', { cause: '{"code":"banned","msg":""}' }), 'banned'],
    ['cause as a list', new Error('x', { cause: [{ code: 'forbidden' }] }), 'forbidden'],
    ['unparsable cause text', new Error('plain text', { cause: '{oops' }), undefined],
    ['text with a code and message', new Error('not_found: gone'), 'not_found'],
    ['step, then a server code', new Error('join: rate_limited: slow'), 'rate_limited'],
    ['step, then a client code', new Error('join: timeout'), undefined],
    ['plain string', 'nick_in_use', 'nick_in_use'],
    ['nothing recognisable', new Error('invalid channel'), undefined],
  ])('%s', (_, err, want) => {
    expect(errorCode(err)).toBe(want);
  });

  it('reads the detail from the uiError or the text', () => {
    expect(errorDetail(uiErr('invalid', ' name too long '))).toBe('name too long');
    expect(errorDetail(uiErr('invalid', 'invalid'))).toBeUndefined();
    expect(errorDetail(new Error('invalid: bad nick'))).toBe('bad nick');
    expect(errorDetail(new Error('invalid'))).toBeUndefined();
  });
});

describe('display texts', () => {
  it.each([
    ['rate_limited whatever its message', uiErr('rate_limited', 'too many: 5/s'), 'Slow down — too many requests.'],
    ['invalid with its detail', uiErr('invalid', 'name too long'), "That input isn't valid. (name too long)"],
    ['forbidden with a server message row', uiErr('forbidden', 'At least one admin must REMAIN'), 'At least one admin must remain.'],
    ['not_found token row', uiErr('not_found', 'token not found'), 'This key is invalid or has already been used.'],
    ['internal shutdown row', uiErr('internal', ' server is shutting down '), 'The server is shutting down.'],
    ['hotkey_left_click', uiErr('hotkey_left_click'), en['hotkeys.leftClickHint']],
    ['no such host', new Error('dial tcp: lookup x: no such host'), en['err.conn.dns']],
    ['connection reset', new Error('read: connection reset by peer'), "You're not connected to a server."],
    ['tls handshake timeout', new Error('tls handshake timeout'), en['err.conn.timeout_tls']],
    ['request timed out', new Error('request timed out'), en['err.requestTimeout']],
    ['deadline', new Error('context deadline exceeded'), en['err.net.timeout']],
    ['x509', new Error('x509: certificate signed by unknown authority'), en['err.conn.tls']],
    ['own text', new Error('  invalid channel '), 'invalid channel'],
    ['empty text', new Error(''), 'Something went wrong.'],
    ['timeout_connect with the step', uiErr('timeout_connect', 'connect 10.0.0.5:4000: tcp connect: i/o timeout'), en['err.conn.timeout_connect'].replace('{port}', '4000')],
    ['timeout_connect without it', uiErr('timeout_connect', 'timeout'), en['err.conn.timeout_connectNoPort']],
  ])('%s', (_, err, want) => {
    expect(errorText(err)).toBe(want);
  });
});

describe('connection state texts', () => {
  it.each([
    ['timeout_connect names the port of the step', 'connect 10.0.0.5:4000: tcp connect: timeout', 'timeout_connect', 'srv', en['err.conn.timeout_connect'].replace('{port}', '4000')],
    ['else of the address', 'dial failed', 'timeout_connect', 'srv', en['err.conn.timeout_connect'].replace('{port}', '9987')],
    ['no port with an empty address', 'dial failed', 'timeout_connect', '', en['err.conn.timeout_connectNoPort']],
    ['forbidden refusal of the connection', 'websocket: bad handshake 403', 'forbidden', 'srv', en['err.conn.forbidden']],
    ['forbidden operation', 'forbidden: nope', 'forbidden', 'srv', en['err.forbidden']],
    ['server message row', 'server_full: too many connections from your address', 'server_full', 'srv', en['err.too_many_connections']],
    ['unknown code with heuristic', 'no route to host', 'weird', 'srv', en['err.conn.unreachable']],
    ['unknown code, own text', 'strange failure', '', 'srv', 'strange failure'],
    ['no error', '', '', 'srv', en['err.unknown']],
  ])('%s', (_, error, code, address, want) => {
    expect(connectionErrorText(error, code, address)).toBe(want);
  });

  it('shows details only when they differ and the server detail for detail codes', () => {
    expect(connectionErrorDetails('dns: lookup failed', 'dns', 'a')).toBe('dns: lookup failed');
    expect(connectionErrorDetails('strange failure', '', 'a')).toBeUndefined();
    expect(serverDetail('unsupported_version: need 3', 'unsupported_version')).toBe('need 3');
    expect(serverDetail('banned: x', 'banned')).toBeUndefined();
  });

  it.each([
    ['reason and end', 'banned: you are banned: cheating (until 2030-01-02T03:04:05Z)', 'cheating', Date.parse('2030-01-02T03:04:05Z')],
    ['reason only', 'banned: spamming', 'spamming', undefined],
    ['neither', 'banned: you are banned', undefined, undefined],
    ['unparsable end stays in the message', 'banned: x (until 99-99)', 'x (until 99-99)', undefined],
  ])('ban info: %s', (_, error, message, expires) => {
    expect(banInfo(error)).toEqual({ message, expires });
  });
});

describe('cancels and capture outcomes', () => {
  it.each([
    [uiErr('canceled'), true],
    [uiErr('hotkey_canceled'), true],
    [new Error('join: context canceled'), true],
    [new Error('Connection Cancelled by user'), true],
    [new Error('precanceled'), false],
    [uiErr('timeout'), false],
  ])('isCancelled %#', (err, want) => {
    expect(isCancelled(err)).toBe(want);
  });

  it.each([
    [uiErr('shutdown'), 'canceled'],
    [uiErr('hotkey_left_click'), 'leftClick'],
    [uiErr('timeout'), 'timeout'],
    [uiErr('hotkeys_unavailable'), 'unavailable'],
    [new Error('hotkey: the left mouse button alone cannot be bound'), 'leftClick'],
    [new Error('no key pressed in time'), 'timeout'],
    [new Error('capture cancelled'), 'canceled'],
    [new Error('boom'), 'other'],
  ])('captureOutcome %#', (err, want) => {
    expect(captureOutcome(err)).toBe(want);
  });
});
