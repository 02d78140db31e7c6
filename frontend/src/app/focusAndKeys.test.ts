import { beforeEach, describe, expect, it, vi } from 'vitest';
import { appStore } from './appStore';
import { lookupKeyNames } from './keyNames';
import { uiStore } from './uiStore';
import { startWindowFocus } from './windowFocus';
import { fakeBackend, resetStores } from '../testing/helpers';

beforeEach(() => resetStores());

describe('key names', () => {
  it('asks for all codes of one turn in one call and shows empty names as # and the code', async () => {
    const b = fakeBackend({ HotkeyNames: (codes: number[]) => codes.map((c) => (c === 4 ? 'A' : '')) });
    lookupKeyNames([4, 5]);
    lookupKeyNames([5, 224]);
    await new Promise((r) => setTimeout(r, 5));
    expect(b.HotkeyNames).toHaveBeenCalledTimes(1);
    expect((b.HotkeyNames as any).mock.calls[0][0]).toEqual([4, 5, 224]);
    expect(appStore.getState().keyNames).toEqual({ 4: 'A', 5: '#5', 224: '#224' });
    lookupKeyNames([4]);
    await new Promise((r) => setTimeout(r, 5));
    expect(b.HotkeyNames).toHaveBeenCalledTimes(1);
  });

  it('asks again after a failed lookup', async () => {
    let fail = true;
    const b = fakeBackend({ HotkeyNames: (codes: number[]) => { if (fail) throw new Error('x'); return codes.map(() => 'K'); } });
    lookupKeyNames([7]);
    await new Promise((r) => setTimeout(r, 5));
    fail = false;
    lookupKeyNames([7]);
    await new Promise((r) => setTimeout(r, 5));
    expect(b.HotkeyNames).toHaveBeenCalledTimes(2);
    expect(appStore.getState().keyNames[7]).toBe('K');
  });
});

describe('window focus', () => {
  it('re-checks the audio when focus returns while the system blocks the microphone', async () => {
    const b = fakeBackend({ ListAudioDevices: () => ({ inputs: [], outputs: [] }) });
    const hasFocus = vi.spyOn(document, 'hasFocus').mockReturnValue(false);
    startWindowFocus();
    expect(uiStore.getState().windowFocused).toBe(false);
    appStore.setState({ state: { ...appStore.getState().state, audio: { problem: 'permission' } } });
    hasFocus.mockReturnValue(true);
    window.dispatchEvent(new Event('focus'));
    expect(uiStore.getState().windowFocused).toBe(true);
    await new Promise((r) => setTimeout(r, 5));
    expect(b.RecheckAudio).toHaveBeenCalledTimes(1);
    expect(b.ListAudioDevices).toHaveBeenCalledTimes(1);
    window.dispatchEvent(new Event('focus'));
    await new Promise((r) => setTimeout(r, 5));
    expect(b.RecheckAudio).toHaveBeenCalledTimes(1);
  });
});
