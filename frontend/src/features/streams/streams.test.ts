import { beforeEach, describe, expect, it } from 'vitest';
import { onState } from '../../app/boot';
import type { ScreenView } from '../../backend/types';
import { streamStore } from './streamStore';
import { followState, watchShares } from './streams';
import { appStore } from '../../app/appStore';
import { fakeBackend, resetStores, state, user } from '../../testing/helpers';

const share = (id: number, key: string, extra: Partial<ScreenView> = {}): ScreenView => ({ id, sid: 2, uid: 'uid2', key, name: 'Display', ...extra });
const withScreens = (screens: ScreenView[]) => ({ ...state('connected', { users: [user(1, 1, 'me'), user(2, 1, 'sharer')] }), screens, screenSupported: true });
const watching = () => streamStore.getState().watching;

let b: ReturnType<typeof fakeBackend>;
beforeEach(() => {
  resetStores();
  b = fakeBackend();
  onState(withScreens([]));
});

describe('streams store', () => {
  it('takes the watch list of a new session from the state, without own shares', () => {
    resetStores();
    onState({ ...withScreens([share(1, 'a', { watching: true }), share(2, 'b', { watching: true, mine: true }), share(3, 'c')]) });
    expect(watching()).toEqual([1]);
    expect(streamStore.getState().supported).toBe(true);
  });

  it('keeps watching a share published again under the same key within 120 s', () => {
    const t0 = 1_000_000;
    followState(appStore.getState().state, t0);
    onState(withScreens([share(1, 'k')]));
    watchShares([1], true, t0);
    expect(watching()).toEqual([1]);
    followState(withScreens([]), t0 + 1000);
    expect(watching()).toEqual([]);
    followState(withScreens([share(5, 'k')]), t0 + 60_000);
    expect(watching()).toEqual([5]);
    followState(withScreens([]), t0 + 61_000);
    followState(withScreens([share(6, 'k')]), t0 + 61_000 + 121_000);
    expect(watching()).toEqual([]);
  });

  it('waits 5 s for a share asked for before it shows up, then watches and focuses it', () => {
    const t0 = 2_000_000;
    watchShares([9], true, t0);
    expect(watching()).toEqual([]);
    followState(withScreens([share(9, 'nine')]), t0 + 4000);
    expect(watching()).toEqual([9]);
    expect(streamStore.getState().focusKey).toBe('nine');
    watchShares([8], true, t0);
    followState(withScreens([share(9, 'nine'), share(8, 'eight')]), t0 + 6000);
    expect(watching()).toEqual([9]);
  });

  it('pushes the watch list as a set, once per change', async () => {
    onState(withScreens([share(1, 'a'), share(2, 'b')]));
    watchShares([1, 2], true);
    await Promise.resolve();
    watchShares([1, 2], true);
    await Promise.resolve();
    expect((b.ScreenWatch as any).mock.calls.map((c: unknown[]) => c[0])).toEqual([[1, 2]]);
  });

  it('returns to its initial values when not connected', () => {
    onState(withScreens([share(1, 'a')]));
    watchShares([1], true);
    onState(state('disconnected'));
    expect(streamStore.getState()).toMatchObject({ screens: [], watching: [], supported: false, focusKey: undefined });
  });

  it('adds a screen line in the sharer’s channel chat', () => {
    onState(withScreens([share(4, 'x', { name: 'Window 1' })]));
    expect(appStore.getState().system['channel:1'].map((l) => [l.kind, l.nick, l.screenName])).toEqual([['screen', 'sharer', 'Window 1']]);
  });
});
