import { beforeEach, describe, expect, it, vi } from 'vitest';

const toasts: { kind: string; title: string; o: Record<string, unknown> }[] = [];
vi.mock('../ui/toast', () => ({
  showToast: (kind: string, title: string, o: Record<string, unknown> = {}) => void toasts.push({ kind, title, o }),
  dismissToast: (id: string) => void toasts.push({ kind: 'dismiss', title: id, o: {} }),
}));

const { handleNotice, audioProblemKind, screenReasonText } = await import('./notices');
const { onState } = await import('./boot');
const { uiStore } = await import('./uiStore');
const { streamStore } = await import('../features/streams/streamStore');
const { fakeBackend, resetStores, state, user } = await import('../testing/helpers');

beforeEach(() => {
  toasts.length = 0;
  resetStores();
  fakeBackend();
  onState(state('connected', { users: [user(1, 1, 'me'), user(2, 1, 'Lea')] }));
});

describe('notice handling', () => {
  it('queues pokes and opens the session end for kicks', () => {
    handleNotice({ kind: 'poke', code: 'poke', session: 2, params: {} });
    expect(uiStore.getState().pokes.map((p) => p.fromUid)).toEqual(['uid2']);
    uiStore.setState({ micConsentAsk: true, micConsentScope: 'session' });
    handleNotice({ kind: 'kicked', code: 'kicked' });
    expect(uiStore.getState().kicked?.code).toBe('kicked');
    expect(uiStore.getState().micConsentAsk).toBe(false);
    expect(toasts).toEqual([]);
  });

  it('shows a dm toast unless that chat is on screen in a focused window', () => {
    handleNotice({ kind: 'dm', code: 'dm', chatKey: 'dm:uid2', session: 2, params: { preview: 'x'.repeat(150), count: '3' } });
    expect(toasts[0].title).toBe('3 messages from Lea');
    expect((toasts[0].o.description as string).length).toBe(141);
    uiStore.setState({ activeTab: 'dm:uid2', windowFocused: true });
    handleNotice({ kind: 'dm', code: 'dm', chatKey: 'dm:uid2', session: 2, params: {} });
    expect(toasts).toHaveLength(1);
    uiStore.setState({ settingsOpen: true });
    handleNotice({ kind: 'dm', code: 'dm', chatKey: 'dm:uid2', session: 2, params: {} });
    expect(toasts[1].title).toBe('Message from Lea');
  });

  it('offers to watch a started share once and not when already watched', () => {
    handleNotice({ kind: 'screen_started', code: 'screen_started', params: { id: '7', name: 'Display', nick: 'Lea' } });
    expect(toasts[0]).toMatchObject({ kind: 'plain', title: 'Lea is sharing Display', o: { id: 'screen:7', icon: '▶' } });
    streamStore.setState({ watching: [7] });
    handleNotice({ kind: 'screen_started', code: 'screen_started', params: { id: '7' } });
    handleNotice({ kind: 'screen_started', code: 'screen_started', params: { id: 'x' } });
    expect(toasts).toHaveLength(1);
  });

  it.each([
    [{ code: 'settings_save', params: { detail: 'disk full' } }, 'error', 'Settings not saved', { id: 'settings_save', duration: 10000 }],
    [{ code: 'notice', level: 'warn', params: { text: 'hi' } }, 'warning', 'Server notice', { description: 'hi' }],
    [{ code: 'audio_device', params: { reason: 'capture_fallback' } }, 'warning', 'Selected microphone not available', { id: 'audio:inputFallback' }],
    [{ code: 'audio_device', params: { reason: 'permission', detail: 'blocked' } }, 'error', 'Audio device problem', { id: 'audio:audio_device', description: 'blocked' }],
    [{ code: 'identity_load', params: { problem: 'damaged', backup: 'id.bak' } }, 'error', 'Identity file was damaged', { duration: Infinity }],
    [{ code: 'screen_error', params: { phase: 'start', name: 'Win', code: 'publish', detail: 'no' } }, 'error', "Couldn't start sharing Win", { description: 'The server refused the share. (no)' }],
    [{ code: 'screen_ended', params: { reason: 'connection', name: 'Win' } }, 'warning', 'Connection lost – screen sharing stopped', { id: 'screen:lost' }],
    [{ kind: 'error', title: 'Odd' }, 'error', 'Odd', {}],
    [{ code: 'whatever' }, 'info', 'Something went wrong.', {}],
  ] as const)('%j', (n, kind, title, o) => {
    handleNotice(n as any);
    expect(toasts[0]).toMatchObject({ kind, title, o });
  });

  it('shows nothing for certificate notices and a resume only with a source', () => {
    handleNotice({ code: 'cert_changed' });
    handleNotice({ code: 'screen_resume', params: {} });
    expect(toasts).toEqual([]);
    handleNotice({ code: 'screen_resume', params: { sourceId: 's1', name: 'Win' } });
    expect(toasts.map((t) => t.title)).toEqual(['screen:lost', 'Share Win again?']);
  });

  it('classifies audio problems and screen reasons', () => {
    expect(audioProblemKind('', 'Cannot open playback device x')).toBe('outputUnavailable');
    expect(audioProblemKind('no_capture_device', '')).toBe('noInput');
    expect(screenReasonText(undefined, 'raw')).toBe('raw');
    expect(screenReasonText('weird', '')).toBe('failed');
    expect(screenReasonText('no_frames', 'x')).toBe('No picture comes from it. A minimized window shows nothing until it is restored.');
  });
});
