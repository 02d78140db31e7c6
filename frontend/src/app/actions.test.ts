import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const toasts: { kind: string; title: string; o: Record<string, unknown> }[] = [];
vi.mock('../ui/toast', () => ({
  showToast: (kind: string, title: string, o: Record<string, unknown> = {}) => void toasts.push({ kind, title, o }),
  dismissToast: () => undefined,
}));

const actions = await import('./actions');
const { onState } = await import('./boot');
const { appStore } = await import('./appStore');
const { uiStore } = await import('./uiStore');
const { chan, fakeBackend, resetStores, state, uiErr } = await import('../testing/helpers');

beforeEach(() => {
  toasts.length = 0;
  resetStores();
  vi.useFakeTimers();
});
afterEach(() => vi.useRealTimers());

describe('connecting', () => {
  it.each([
    ['the state shows the error: no toast', true, 'refused', 0],
    ['the state shows none 150 ms later: a toast', false, 'refused', 1],
    ['a changed certificate: never a toast', false, 'cert_changed', 0],
    ['a cancel: never a toast', false, 'canceled', 0],
  ])('%s', async (_, stateError, code, want) => {
    fakeBackend({
      Connect: () => {
        if (stateError) onState({ ...state('disconnected'), conn: { status: 'disconnected', address: 'a:9987', mediaUp: false, error: 'dial: refused', errCode: code } });
        throw uiErr(code, 'dial: refused');
      },
    });
    const p = actions.connectTo({ address: 'a' });
    await vi.advanceTimersByTimeAsync(149);
    expect(toasts).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(2);
    expect(await p).toBe(false);
    expect(toasts).toHaveLength(want);
    if (want) expect(toasts[0].title).toBe('Connection failed');
  });

  it('a bookmark connect fills the settings nick and the bookmark id', async () => {
    const b = fakeBackend();
    appStore.setState({ settings: { ...appStore.getState().settings, nick: 'Def' } });
    await actions.connectBookmark({ id: 'b1', address: 'x', nick: '', password: 'pw', channel: '' });
    expect((b.Connect as any).mock.calls[0][0]).toEqual({ address: 'x', nick: 'Def', password: 'pw', bookmarkId: 'b1' });
  });
});

describe('joining a channel', () => {
  beforeEach(() => onState(state('connected', { channels: [chan(1), chan(2, 0, 'Locked', { hasPassword: true }), chan(3)] })));

  it('asks for the password of a locked channel first', async () => {
    const b = fakeBackend();
    expect(await actions.enterChannel(2)).toBe(false);
    expect(b.JoinChannel).not.toHaveBeenCalled();
    expect(uiStore.getState().dialogs.map((d) => d.kind)).toEqual(['joinPassword']);
  });

  it('does nothing for the own channel and toasts other failures', async () => {
    const b = fakeBackend({ JoinChannel: () => { throw uiErr('channel_full'); } });
    expect(await actions.enterChannel(1)).toBe(false);
    expect(b.JoinChannel).not.toHaveBeenCalled();
    expect(await actions.enterChannel(3)).toBe(false);
    expect(toasts[0]).toMatchObject({ kind: 'error', title: "Couldn't join the channel", o: { description: 'That channel is full.' } });
  });

  it('opens the password dialog when the server wants one and remembers a working password', async () => {
    let wanted = 'secret';
    const b = fakeBackend({ JoinChannel: (_: number, pw: string) => { if (pw !== wanted) throw uiErr('channel_password'); } });
    expect(await actions.enterChannel(3)).toBe(false);
    expect(uiStore.getState().dialogs.map((d) => d.kind)).toEqual(['joinPassword']);
    await actions.joinChannelInner(3, 'secret');
    onState(state('connected', { channel: 1, channels: [chan(1), chan(3)] }));
    expect(await actions.enterChannel(3)).toBe(true);
    expect((b.JoinChannel as any).mock.calls.at(-1)).toEqual([3, 'secret']);
    wanted = 'x';
  });
});

describe('own state', () => {
  it('shows a mute at once, unmuting clears deafness, and a burst ends on the last value', async () => {
    vi.useRealTimers();
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    const b = fakeBackend({ SetMuted: () => gate });
    onState(state('connected'));
    appStore.setState({ state: { ...appStore.getState().state, self: { ...appStore.getState().state.self!, deaf: true } } });
    actions.toggleMute();
    expect(appStore.getState().state.self!.muted).toBe(false);
    expect(appStore.getState().state.self!.deaf).toBe(false);
    actions.applyMute(true);
    actions.applyMute(false);
    actions.applyMute(true);
    expect(appStore.getState().state.self!.muted).toBe(true);
    release();
    await new Promise((r) => setTimeout(r, 5));
    expect((b.SetMuted as any).mock.calls.map((c: unknown[]) => c[0])).toEqual([false, true]);
  });
});
