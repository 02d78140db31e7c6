// The settings pages' conversions, conflicts, whisper names and the capture loop.
import { describe, expect, it, vi } from 'vitest';
import { digitsValue, factorToPercent, fontScaleChoice, gainText, latencyEstimate, levelFraction, barStep, percentToFactor, themeOf, layoutOf, FPS_MAX, KBPS_MAX } from './conversions';
import { bindingIndex, conflictsOf, keySet } from './conflicts';
import { newWhisperId, newWhisperList, nextWhisperName, MAX_WHISPERS } from './whispers';
import { runCapture, swallowInput, CAPTURE_EXEMPT } from './hotkeyCapture';
import { defaultSettings, msToNs, nsToMs } from '../../app/settings';
import { deviceChoices } from './AudioPage';
import { soundOn } from './NotificationsPage';
import { checkColour } from './AppearancePage';

describe('values on the page', () => {
  it.each([
    [300_000_000, 300],
    [150_000_000, 150],
    [0, 0],
    [1_000_000_000, 1000],
    [24_999_999, 25],
  ])('%d ns shows as %d ms', (ns, ms) => expect(nsToMs(ns)).toBe(ms));

  it.each([
    [25, 25_000_000],
    [500, 500_000_000],
    [0, 0],
  ])('%d ms is stored as %d ns', (ms, ns) => expect(msToNs(ms)).toBe(ns));

  it.each([
    [1, 100],
    [0.5, 50],
    [Math.fround(1.15), 115],
    [Math.fround(0.35), 35],
    [Math.fround(1.95), 195],
    [2, 200],
    [NaN, 0],
  ])('factor %d shows as %d %%', (f, p) => expect(factorToPercent(f)).toBe(p));

  it('every slider percentage survives the 32-bit float round trip', () => {
    for (let p = 0; p <= 200; p += 5) expect(factorToPercent(Math.fround(percentToFactor(p)))).toBe(p);
  });

  it.each([
    [0, '0 dB'],
    [5, '+5 dB'],
    [-20, '-20 dB'],
    [Math.fround(3.0000001), '+3 dB'],
  ])('gain %d reads %s', (db, text) => expect(gainText(db)).toBe(text));

  it.each([
    ['60', FPS_MAX, 60],
    ['999', FPS_MAX, 360],
    ['', FPS_MAX, 0],
    ['abc', FPS_MAX, 0],
    ['30 fps', FPS_MAX, 30],
    ['1,000,000', KBPS_MAX, 500000],
    ['8.000', KBPS_MAX, 8000],
  ])('numeric field %j (max %d) commits %d', (text, max, want) => expect(digitsValue(text, max)).toBe(want));

  it.each([
    [{}, 82],
    [{ frameMs: 20 }, 87],
    [{ noiseSuppression: false }, 62],
    [{ jitterMode: 'low' }, 72],
    [{ jitterMode: 'stable' }, 112],
    [{ frameMs: 20, jitterMode: 'stable', noiseSuppression: false }, 97],
    [{ frameMs: 15 }, 82],
  ])('latency estimate with %j is %d ms', (change, ms) => expect(latencyEstimate({ ...defaultSettings().audio, ...change })).toBe(ms));

  it.each([
    [3, 1],
    [0.9, 0.9],
    [1.25, 1.25],
    [0, 1],
  ])('text size %d shows as %d', (v, shown) => expect(fontScaleChoice(v)).toBe(shown));

  it('an unknown theme shows as dark and an unknown layout as grid', () => {
    expect([themeOf('light'), themeOf('system'), themeOf('neon'), themeOf('')]).toEqual(['light', 'system', 'dark', 'dark']);
    expect([layoutOf('row'), layoutOf('focus'), layoutOf('mosaic')]).toEqual(['row', 'focus', 'grid']);
  });

  it('a missing sound entry counts as on', () => {
    expect([soundOn({}, 'poke'), soundOn({ poke: false }, 'poke'), soundOn({ poke: true }, 'poke')]).toEqual([true, false, true]);
  });

  it('the check mark is white only where it contrasts enough', () => {
    expect(checkColour('#7c6cff')).toBe('#ffffff');
    expect(checkColour('#3ddc97')).toBe('#0d1017');
  });
});

describe('level meter', () => {
  it.each([
    [-70, 0],
    [-80, 0],
    [0, 1],
    [6, 1],
    [-35, 0.5],
    [NaN, 0],
  ])('%d dB sits at %d', (db, x) => expect(levelFraction(db)).toBeCloseTo(x, 6));

  it('rises at once, falls by 18 % of the distance and snaps when close', () => {
    expect(barStep(0.2, 0.8)).toBe(0.8);
    expect(barStep(1, 0)).toBeCloseTo(0.82, 6);
    expect(barStep(0.0021, 0)).toBe(0);
    let v = 1;
    let frames = 0;
    while (v > 0 && frames < 100) {
      v = barStep(v, 0);
      frames++;
    }
    expect(v).toBe(0);
    expect(frames).toBeLessThan(40);
  });
});

describe('device choices', () => {
  const t = (k: string) => k;
  const list = [
    { id: 'a', name: 'Headset', isDefault: true },
    { id: 'b', name: 'Webcam mic' },
  ];
  it('start with the system default and hint the default device', () => {
    expect(deviceChoices(list, '', t as never)).toEqual([
      { value: '', label: 'audio.systemDefault' },
      { value: 'a', label: 'Headset (audio.default)' },
      { value: 'b', label: 'Webcam mic' },
    ]);
  });
  it('keep an unplugged selection visible and disabled', () => {
    expect(deviceChoices(list, 'gone', t as never).at(-1)).toEqual({ value: 'gone', label: 'audio.deviceMissing', title: 'audio.deviceNotConnected', disabled: true });
  });
  it('add no missing entry before the list is known', () => {
    expect(deviceChoices(undefined, 'gone', t as never)).toEqual([{ value: '', label: 'audio.systemDefault' }]);
  });
});

describe('binding conflicts', () => {
  const label = (k: string) => ({ 'audio.mode.ptt': 'Push to talk', 'hotkeys.toggleMute': 'Toggle mute', 'hotkeys.toggleDeafen': 'Toggle deafen', 'hotkeys.toggleAway': 'Toggle away', 'hotkeys.screenStop': 'Stop screen sharing' })[k]!;
  const hk = () => {
    const h = defaultSettings().hotkeys;
    h.pushToTalk = [{ keys: [224, 16] }];
    h.toggleMute = [{ keys: [16, 224] }];
    h.toggleAway = [{ keys: [4] }];
    h.whispers = [{ binding: { keys: [4] }, channels: [], uids: [], name: '' }, { binding: { keys: [5] }, channels: [], uids: [], name: 'Leads' }];
    return h;
  };
  it('index key sets sorted ascending', () => {
    expect(keySet([224, 16, 5])).toBe('5,16,224');
    const idx = bindingIndex(hk(), label, (n) => `Whisper ${n}`);
    expect(idx.get('16,224')).toEqual(['Push to talk', 'Toggle mute']);
    expect(idx.get('4')).toEqual(['Toggle away', 'Whisper 1']);
    expect(idx.get('5')).toEqual(['Leads']);
  });
  it('name the other actions without the own label, removed once', () => {
    const h = hk();
    h.pushToTalk.push({ keys: [16, 224] });
    const idx = bindingIndex(h, label, (n) => `Whisper ${n}`);
    expect(conflictsOf(idx, [224, 16], 'Push to talk')).toEqual(['Push to talk', 'Toggle mute']);
    expect(conflictsOf(idx, [5], 'Leads')).toEqual([]);
    expect(conflictsOf(idx, [99], 'Toggle mute')).toEqual([]);
  });
});

describe('whisper lists', () => {
  const nameOf = (n: number) => `Whisper ${n}`;
  const named = (...names: string[]) => names.map((name) => ({ name, binding: { keys: [] }, channels: [], uids: [] }));
  it.each([
    [[], 'Whisper 1'],
    [['Whisper 1', 'Whisper 3'], 'Whisper 2'],
    [['Whisper 2', 'Leads'], 'Whisper 1'],
    [['Whisper 1', 'Whisper 2'], 'Whisper 3'],
  ])('after %j comes %s', (names, want) => expect(nextWhisperName(named(...names), nameOf)).toBe(want));

  it('ids are "w-" and 16 lower-case hex digits from 8 random bytes', () => {
    expect(newWhisperId(() => new Uint8Array([0, 1, 0xab, 0xff, 16, 32, 64, 128]))).toBe('w-0001abff10204080');
    expect(newWhisperId()).toMatch(/^w-[0-9a-f]{16}$/);
  });

  it('a new list has no key, all servers, no targets and both switches off', () => {
    expect(newWhisperList([], nameOf, 'w-1')).toEqual({ id: 'w-1', name: 'Whisper 1', binding: { keys: [] }, server: '', channels: [], subchannels: false, uids: [], parentChannel: false });
    expect(MAX_WHISPERS).toBe(8);
  });
});

describe('hotkey capture', () => {
  const err = (code: string) => new Error(code, { cause: { code, msg: code } });
  const backend = (...steps: (object | Error)[]) => {
    const calls = { n: 0 };
    return {
      calls,
      CaptureHotkey: async () => {
        const s = steps[calls.n++];
        if (s instanceof Error) throw s;
        return s as never;
      },
    };
  };

  it.each([
    ['keys', [{ keys: [224, 16] }], { binding: { keys: [224, 16] }, hint: undefined }, 1],
    ['an empty binding', [{ keys: [] }], { binding: undefined, hint: undefined }, 1],
    ['a cancel', [err('hotkey_canceled')], { hint: undefined }, 1],
    ['a left click, then keys', [err('hotkey_left_click'), { keys: [4] }], { binding: { keys: [4] }, hint: 'hotkeys.leftClickHint' }, 2],
    ['a timeout', [err('hotkey_timeout')], { hint: 'hotkeys.noKeyPressed' }, 1],
  ] as const)('%s', async (_n, steps, want, calls) => {
    const be = backend(...steps);
    expect(await runCapture(be, () => undefined)).toEqual(want);
    expect(be.calls.n).toBe(calls);
  });

  it('gives up after five left clicks', async () => {
    const be = backend(...Array.from({ length: 7 }, () => err('hotkey_left_click')));
    const hints = vi.fn();
    expect(await runCapture(be, hints)).toEqual({ hint: 'hotkeys.leftClickHint' });
    expect(be.calls.n).toBe(5);
    expect(hints).toHaveBeenCalledTimes(5);
  });

  it('reports any other failure', async () => {
    const e = err('engine_broken');
    expect(await runCapture(backend(e), () => undefined)).toEqual({ hint: undefined, failed: e });
  });

  it('swallows input except on the exempt cancel button', () => {
    document.body.innerHTML = `<button id="other">x</button><button id="cancel" ${CAPTURE_EXEMPT}>c</button>`;
    const seen: string[] = [];
    for (const id of ['other', 'cancel']) document.getElementById(id)!.addEventListener('click', () => seen.push(id));
    const keys = vi.fn();
    document.addEventListener('keydown', keys);
    const remove = swallowInput();
    document.getElementById('other')!.click();
    document.getElementById('cancel')!.click();
    const k = new KeyboardEvent('keydown', { key: 'm', bubbles: true, cancelable: true });
    document.body.dispatchEvent(k);
    expect(seen).toEqual(['cancel']);
    expect(keys).not.toHaveBeenCalled();
    expect(k.defaultPrevented).toBe(true);
    remove();
    document.getElementById('other')!.click();
    expect(seen).toEqual(['cancel', 'other']);
    document.removeEventListener('keydown', keys);
  });
});
