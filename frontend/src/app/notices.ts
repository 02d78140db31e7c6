// The handler of each "notify" event: the poke queue, the session-end dialog,
// the consent question, and the toasts with their titles and lifetimes.
import { askMicConsentForSession, loadAudioDevices, selectChat, startScreenShare } from './actions';
import { dismissToast, showToast, type ToastKind } from '../ui/toast';
import type { Notification } from '../backend/types';
import { appStore } from './appStore';
import { patch } from './patch';
import { isWatching, watchShares } from '../features/streams/streams';
import { uiStore } from './uiStore';
import { translate, type TextKey } from '../i18n/translate';

type AudioKind = 'noInput' | 'inputUnavailable' | 'noOutput' | 'outputUnavailable' | 'engine' | 'inputFallback' | 'outputFallback' | 'inputLost' | 'outputLost' | 'other';

const REASONS: Record<string, AudioKind> = {
  no_capture_device: 'noInput',
  capture_unavailable: 'inputUnavailable',
  no_playback_device: 'noOutput',
  playback_unavailable: 'outputUnavailable',
  engine_unavailable: 'engine',
  capture_fallback: 'inputFallback',
  playback_fallback: 'outputFallback',
  capture_lost: 'inputLost',
  playback_lost: 'outputLost',
  device_error: 'other',
};

export function audioProblemKind(reason: string, detail: string): AudioKind {
  const k = REASONS[reason];
  if (k) return k;
  const d = detail.toLowerCase();
  if (d.includes('selected capture device unavailable') || d.includes('selected input device unavailable')) return 'inputFallback';
  if (d.includes('selected playback device unavailable') || d.includes('selected output device unavailable')) return 'outputFallback';
  if (d.includes('cannot open capture device') || d.includes('cannot open input device')) return 'inputUnavailable';
  if (d.includes('cannot open playback device') || d.includes('cannot open output device')) return 'outputUnavailable';
  return 'other';
}

const AUDIO_TEXTS: Record<Exclude<AudioKind, 'other'>, [TextKey, TextKey]> = {
  noInput: ['notify.noInputTitle', 'notify.noInputBody'],
  inputUnavailable: ['notify.inputUnavailableTitle', 'notify.inputUnavailableBody'],
  noOutput: ['notify.noOutputTitle', 'notify.noOutputBody'],
  outputUnavailable: ['notify.outputUnavailableTitle', 'notify.outputUnavailableBody'],
  engine: ['notify.engineUnavailableTitle', 'notify.engineUnavailableBody'],
  inputFallback: ['notify.inputFallbackTitle', 'notify.inputFallbackBody'],
  outputFallback: ['notify.outputFallbackTitle', 'notify.outputFallbackBody'],
  inputLost: ['notify.inputLostTitle', 'notify.inputLostBody'],
  outputLost: ['notify.outputLostTitle', 'notify.outputLostBody'],
};

const FILE_TEXTS: Record<string, Record<string, [TextKey, TextKey]>> = {
  identity_load: {
    damaged: ['notify.identityDamagedTitle', 'notify.identityDamagedBody'],
    unreadable: ['notify.identityUnreadableTitle', 'notify.identityUnreadableBody'],
    not_saved: ['notify.identityNotSavedTitle', 'notify.identityNotSavedBody'],
    repaired: ['notify.identityRepairedTitle', 'notify.identityRepairedBody'],
  },
  settings_load: {
    damaged: ['notify.settingsDamagedTitle', 'notify.settingsDamagedBody'],
    unreadable: ['notify.settingsUnreadableTitle', 'notify.settingsUnreadableBody'],
  },
};

const SCREEN_REASONS = new Set(['capture', 'session_disconnected', 'source_gone', 'no_frames', 'publish', 'negotiation', 'server_ended', 'no_media', 'upstream_lost']);
const SCREEN_DETAIL = new Set(['capture', 'publish', 'negotiation']);

export function screenReasonText(code: string | undefined, detail: string | undefined): string {
  if (code && SCREEN_REASONS.has(code)) {
    let t = translate(('screen.err.' + code) as TextKey);
    if (SCREEN_DETAIL.has(code) && detail) t += ' (' + detail + ')';
    return t;
  }
  return detail || translate('screen.failed');
}

function levelKind(level: string | undefined): ToastKind {
  return level === 'error' ? 'error' : level === 'warn' ? 'warning' : 'info';
}

function activeChatKey(): string {
  const tab = uiStore.getState().activeTab;
  if (tab !== 'channel') return tab;
  const ch = appStore.getState().state.self?.channel;
  return ch ? 'channel:' + ch : 'server';
}

const cut140 = (s: string) => (Array.from(s).length > 140 ? Array.from(s).slice(0, 140).join('') + '…' : s);

export function handleNotice(n: Notification): void {
  if (!n || typeof n !== 'object') return;
  const p = n.params ?? {};
  const param = (k: string) => (typeof p[k] === 'string' ? p[k] : p[k] !== undefined && p[k] !== null ? String(p[k]) : '');
  const app = appStore.getState();
  const user = n.session ? app.usersBySid.get(n.session) : undefined;
  const nick = user?.nick || param('nick') || n.title || '?';
  const which = n.code || n.kind || '';

  switch (which) {
    case 'poke': {
      const fromUid = param('uid') || user?.uid || undefined;
      uiStore.setState((s) => ({ pokes: [...s.pokes, { at: Date.now(), fromUid, notice: n }] }));
      return;
    }
    case 'kicked':
    case 'banned':
    case 'replaced': {
      const ui = uiStore.getState();
      if (ui.micConsentAsk && ui.micConsentScope === 'session') patch(uiStore, { micConsentAsk: false });
      uiStore.setState({ kicked: n });
      return;
    }
    case 'mic_consent':
      askMicConsentForSession();
      return;
    case 'settings_save': {
      const d = param('detail');
      showToast('error', translate('toast.settingsSaveFailed'), {
        id: 'settings_save',
        description: translate('notify.settingsSaveBody') + (d ? ' (' + d + ')' : ''),
        duration: 10000,
      });
      return;
    }
    case 'cert':
    case 'cert_changed':
      return;
    case 'screen_started': {
      const id = Number(param('id'));
      if (!param('id') || !Number.isFinite(id) || id === 0 || isWatching(id)) return;
      showToast('plain', translate('screen.startedTitle', { nick, name: param('name') || n.body || '' }), {
        id: 'screen:' + id,
        icon: '▶',
        action: { label: translate('screen.watch'), action: () => watchShares([id], true) },
      });
      return;
    }
    case 'screen_error': {
      const name = param('name') || translate('screen.share');
      const phase = param('phase');
      const title = phase === 'start' ? translate('screen.errorStartTitle', { name }) : phase === 'live' ? translate('screen.errorStoppedTitle', { name }) : translate('screen.errorTitle');
      showToast('error', title, { description: screenReasonText(param('code') || undefined, param('detail') || n.body), duration: 10000 });
      return;
    }
    case 'screen_ended': {
      const name = param('name');
      if (param('reason') === 'connection') {
        showToast('warning', translate('screen.endedConnection'), { id: 'screen:lost', description: name || undefined, duration: 10000 });
      } else {
        showToast('info', translate(param('kind') === 'window' ? 'screen.endedWindow' : 'screen.endedMonitor'), { description: name || undefined });
      }
      return;
    }
    case 'screen_resume': {
      const sourceId = param('sourceId');
      if (!sourceId) return;
      dismissToast('screen:lost');
      const num = (k: string) => (Number.isFinite(Number(param(k))) && param(k) !== '' ? Number(param(k)) : 0);
      showToast('plain', translate('screen.resumeTitle', { name: param('name') || n.body || translate('screen.share') }), {
        id: 'screen:resume:' + sourceId,
        icon: '▶',
        duration: 30000,
        action: {
          label: translate('screen.resume'),
          action: () => void startScreenShare({ sourceId, preset: param('preset'), fps: num('fps'), kbps: num('kbps'), cursor: param('cursor') === 'true' }),
        },
      });
      return;
    }
    case 'mention':
    case 'dm': {
      const ui = uiStore.getState();
      if (n.chatKey && n.chatKey === activeChatKey() && ui.windowFocused && !ui.settingsOpen) return;
      const count = Number(param('count'));
      const title =
        which === 'mention'
          ? translate('notify.mentionTitle', { nick })
          : Number.isFinite(count) && count > 1
            ? translate('notify.dmManyTitle', { nick, count })
            : translate('notify.dmTitle', { nick });
      const key = n.chatKey || param('chatKey') || (param('uid') ? 'dm:' + param('uid') : '');
      showToast('plain', title, {
        icon: which === 'mention' ? '@' : '✉',
        description: cut140(param('preview') || n.body || '') || undefined,
        action: key ? { label: translate('common.open'), action: () => selectChat(key) } : undefined,
      });
      return;
    }
    case 'notice':
      showToast(levelKind(param('level') || n.level), param('server') || n.title || translate('notify.serverNotice'), {
        description: param('text') || n.body || undefined,
      });
      return;
    case 'audio_device':
    case 'audio_engine': {
      const detail = param('detail') || n.body || '';
      const kind = audioProblemKind(param('reason') || param('problem'), detail);
      if (kind === 'noInput' || kind === 'noOutput') void loadAudioDevices(true);
      if (kind !== 'other') {
        const [t, b] = AUDIO_TEXTS[kind];
        showToast('warning', translate(t), { id: 'audio:' + kind, description: translate(b) });
      } else {
        const eng = which === 'audio_engine';
        showToast('error', translate(eng ? 'notify.audioEngineError' : 'notify.audioDeviceError'), {
          id: 'audio:' + (eng ? 'audio_engine' : 'audio_device'),
          description: detail || undefined,
        });
      }
      return;
    }
    case 'identity_load':
    case 'settings_load': {
      const row = FILE_TEXTS[which][param('problem')];
      const fill = { file: param('file'), backup: param('backup'), detail: param('detail') };
      // A repaired file is a warning: nothing was lost.
      if (row) showToast(levelKind(n.level || 'error'), translate(row[0], fill), { description: translate(row[1], fill), duration: Infinity, closeButton: true });
      else showToast('error', n.title || translate('err.unknown'), { description: n.body, duration: Infinity, closeButton: true });
      return;
    }
    default: {
      const level = n.level || (n.kind === 'error' ? 'error' : '');
      showToast(level === 'error' ? 'error' : level === 'warn' ? 'warning' : 'info', n.title || translate('err.unknown'), { description: n.body });
    }
  }
}
