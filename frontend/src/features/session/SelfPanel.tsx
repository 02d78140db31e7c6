// The own user's panel under the tree: nick and status, transmit mode, level,
// microphone and speaker buttons and the profile popover.
import { Headphones, HeadphoneOff, Mic, MicOff, Settings as Cog } from 'lucide-react';
import { Popover } from 'radix-ui';
import { useEffect, useRef, useState } from 'react';
import { applyAway, changeNick, holdMeter, toggleDeaf, toggleMute } from '../../app/actions';
import { runWithToast } from '../../app/run';
import { isMacPlatform } from '../../app/theme';
import { api } from '../../backend';
import { useT, type TextKey } from '../../i18n/translate';
import { micProblem, speakerProblem } from '../../lib/audioProblems';
import { shortcutText } from '../../lib/format';
import { appStore, useApp } from '../../app/appStore';
import { lookupKeyNames } from '../../app/keyNames';
import { meter } from '../settings';
import { useTalking } from '../tree';
import { ui } from '../../app/uiStore';
import { ShareButton } from '../streams/views';
import { UserAvatar } from '../../app/UserAvatar';
import { AvatarEditor } from './AvatarEditor';
import { Button, Field, IconButton, Switch, TextField, Tip } from '../../ui/controls';
import { useVoiceLinkState } from './voiceLink';

const NO_KEYS: number[] = [];
const BAR_HEIGHTS = [3, 5, 7, 9, 10];

function LevelBars() {
  const bars = useRef<(HTMLSpanElement | null)[]>([]);
  useEffect(() => {
    const release = holdMeter(8000);
    let last = -1;
    let raf = requestAnimationFrame(function frame() {
      const m = meter.current() as { inputDb?: number; levelDb?: number } | undefined;
      const db = m?.inputDb ?? m?.levelDb ?? -60;
      const level = Math.max(0, Math.min(1, (db + 60) / 60));
      if (level !== last) {
        last = level;
        bars.current.forEach((b, i) => b && (b.style.opacity = level > (i + 0.5) / BAR_HEIGHTS.length ? '1' : '0.25'));
      }
      raf = requestAnimationFrame(frame);
    });
    return () => {
      cancelAnimationFrame(raf);
      release();
    };
  }, []);
  return (
    <span className="level-bars" aria-hidden>
      {BAR_HEIGHTS.map((h, i) => (
        <span key={i} ref={(el) => void (bars.current[i] = el)} style={{ height: h, opacity: 0.25 }} />
      ))}
    </span>
  );
}

function TransmitModeChip({ talking }: { talking: boolean }) {
  const t = useT();
  const mode = useApp((s) => s.state.self?.transmitMode || 'vad');
  const label = mode === 'ptt' ? 'PTT' : mode === 'continuous' ? t('self.modeContinuousShort') : 'VAD';
  const modeKey: TextKey = mode === 'ptt' ? 'audio.mode.ptt' : mode === 'continuous' ? 'audio.mode.continuous' : 'audio.mode.vad';
  return (
    <Tip label={t('self.transmitMode', { mode: t(modeKey) })}>
      <button type="button" className={`chip ${talking ? 'talking' : ''}`} onClick={() => ui.openSettings('audio')}>
        {label}
        {talking ? <LevelBars /> : null}
      </button>
    </Tip>
  );
}

function ProfilePopover({ onClose }: { onClose: () => void }) {
  const t = useT();
  const self = appStore.getState().state.self!;
  const [nick, setNick] = useState(self.nick);
  const [status, setStatus] = useState(self.status ?? '');
  const [away, setAway] = useState(self.away);
  const [awayMsg, setAwayMsg] = useState(self.awayMsg ?? '');
  const save = async () => {
    await changeNick(nick);
    const cur = appStore.getState().state.self;
    if (status.trim() !== (cur?.status ?? '')) await runWithToast(() => api().SetStatus(status.trim()));
    if (away && awayMsg !== (cur?.awayMsg ?? '')) await runWithToast(() => api().SetAway(true, awayMsg));
    onClose();
  };
  return (
    <div className="profile-popover">
      <strong>{t('self.editProfile')}</strong>
      <AvatarEditor compact />
      <Field label={t('self.nickname')} htmlFor="pp-nick">
        <TextField id="pp-nick" maxLength={32} value={nick} onChange={(e) => setNick(e.target.value)} />
      </Field>
      <Field label={t('self.status')} htmlFor="pp-status">
        <TextField id="pp-status" maxLength={128} placeholder={t('self.statusPlaceholder')} value={status} onChange={(e) => setStatus(e.target.value)} />
      </Field>
      <label className="row gap8">
        <Switch
          checked={away}
          label={t('self.away')}
          onChange={(v) => {
            setAway(v);
            applyAway(v, awayMsg);
          }}
        />
        {t('self.away')}
      </label>
      {away ? <TextField maxLength={128} placeholder={t('self.awayPlaceholder')} value={awayMsg} onChange={(e) => setAwayMsg(e.target.value)} /> : null}
      <div className="row gap8 end">
        <Button variant="ghost" onClick={onClose}>
          {t('common.cancel')}
        </Button>
        <Button variant="primary" onClick={() => void save()}>
          {t('common.save')}
        </Button>
      </div>
    </div>
  );
}

export function SelfPanel() {
  const t = useT();
  const self = useApp((s) => s.state.self);
  const audio = useApp((s) => s.state.audio);
  const devices = useApp((s) => s.devices);
  const platform = useApp((s) => (s.info?.platform ?? '').toLowerCase());
  const noVoice = useApp((s) => !!s.state.channels.find((c) => c.id === s.state.self?.channel)?.noVoice);
  const muteKeys = useApp((s) => s.settings.hotkeys.toggleMute[0]?.keys) ?? NO_KEYS;
  const deafKeys = useApp((s) => s.settings.hotkeys.toggleDeafen[0]?.keys) ?? NO_KEYS;
  const keyNames = useApp((s) => s.keyNames);
  const talk = useTalking((s) => (self ? s.talking[self.session] ?? 0 : 0));
  const link = useVoiceLinkState();
  const mediaPort = useApp((s) => s.state.conn.mediaPort);
  const [profileOpen, setProfileOpen] = useState(false);
  useEffect(() => lookupKeyNames([...muteKeys, ...deafKeys]), [muteKeys, deafKeys]);
  if (!self) return null;
  const mac = isMacPlatform();
  const mic = micProblem(audio, devices);
  const spk = speakerProblem(audio);
  const names = (keys: number[]) => keys.map((k) => keyNames[k] ?? '').filter(Boolean).join(' + ');

  let warning: { text: string; tip?: string; tone: 'danger' | 'warning' | 'muted'; onClick?: () => void } | undefined;
  if (self.serverMuted) warning = { text: t('self.serverMuted'), tip: t('self.serverMutedHint'), tone: 'danger' };
  else if (link === 'ok') {
    const privacy = platform.startsWith('windows') ? 'privacy.blockedWindows' : platform.startsWith('darwin') ? 'privacy.blockedMac' : 'privacy.blockedOther';
    const micRows: Record<string, [TextKey, string]> = {
      missing: ['self.noMic', t('self.noMicHint')],
      unavailable: ['self.micUnavailable', t('self.micUnavailableHint')],
      consent: ['self.micNotAllowed', t('self.micNotAllowedHint')],
      permission: ['self.micBlocked', t(privacy) + '. ' + t('self.micBlockedHint')],
    };
    if (mic) {
      const [k, tip] = micRows[mic];
      warning = { text: t(k), tip, tone: 'warning', onClick: mic === 'consent' ? () => ui.askMicConsent() : () => ui.openSettings('audio') };
    } else if (noVoice) warning = { text: t('self.noVoice'), tip: t('self.noVoiceHint'), tone: 'muted' };
  } else if (link === 'blocked') warning = { text: t('voice.blockedShort'), tip: mediaPort ? t('voice.blocked', { port: mediaPort }) : t('voice.blockedNoPort'), tone: 'warning' };
  else warning = { text: t('voice.connecting'), tip: t('voice.connectingHint'), tone: 'muted' };

  const statusText = self.away ? self.awayMsg || t('self.away') : self.status;
  const mutedish = self.muted || self.deaf;
  const muteLabel = mic === 'consent' ? t('self.allowMic') : t(mutedish ? 'self.unmute' : 'self.mute');
  const muteHint = [self.serverMuted ? t('self.serverMutedHint') : mic ? (warning?.tip ?? '') : '', shortcutText(['Mod', 'Shift', 'M'], mac), names(muteKeys)].filter(Boolean).join(' · ');
  const spkTitle: Record<string, TextKey> = { missing: 'notify.noOutputTitle', unavailable: 'notify.outputUnavailableTitle', engine: 'notify.engineUnavailableTitle' };
  const deafHint = [spk ? t(spkTitle[spk]) : '', shortcutText(['Mod', 'Shift', 'D'], mac), names(deafKeys)].filter(Boolean).join(' · ');
  const stopEcho = () => void runWithToast(() => api().SetEchoTest(false), { error: 'toast.echoFailed' });
  const onMute = () => {
    if (mic === 'consent') {
      ui.askMicConsent(() => {
        if (appStore.getState().state.self?.muted) toggleMute();
      });
    } else toggleMute();
  };

  return (
    <div className="self-panel">
      <Popover.Root open={profileOpen} onOpenChange={setProfileOpen}>
        <Popover.Trigger asChild>
          <button type="button" className="self-main">
            <UserAvatar uid={self.uid} nick={self.nick} avatar={self.session ? self.avatar : ''} size={30} talk={talk as 0 | 1 | 2} dimmed={self.away} />
            <span className="self-names">
              <span className="nick">{self.nick}</span>
              <span className="self-sub">
                {!warning ? <TransmitModeChip talking={talk > 0} /> : null}
                {self.echoTest ? (
                  <Tip label={t('self.echoTestOn')}>
                    <span
                      role="button"
                      tabIndex={0}
                      className="chip accent"
                      onClick={(e) => {
                        e.stopPropagation();
                        stopEcho();
                      }}
                      onKeyDown={(e) => {
                        if (e.key !== 'Enter' && e.key !== ' ') return;
                        // The chip sits in the profile button: the key is its own.
                        e.preventDefault();
                        e.stopPropagation();
                        stopEcho();
                      }}
                    >
                      {t('self.echoShort')}
                    </span>
                  </Tip>
                ) : null}
                {warning ? (
                  <Tip label={warning.tip ?? warning.text}>
                    <span
                      className={`self-warning ${warning.tone}`}
                      onClick={(e) => {
                        if (warning?.onClick) {
                          e.stopPropagation();
                          warning.onClick();
                        }
                      }}
                    >
                      {warning.text}
                    </span>
                  </Tip>
                ) : statusText ? (
                  <span className="muted small ellipsis">{statusText}</span>
                ) : null}
              </span>
            </span>
          </button>
        </Popover.Trigger>
        <Popover.Portal>
          <Popover.Content className="popover" side="top" align="start" sideOffset={8}>
            <ProfilePopover onClose={() => setProfileOpen(false)} />
          </Popover.Content>
        </Popover.Portal>
      </Popover.Root>
      <div className="self-buttons">
        <IconButton
          label={muteLabel}
          hint={muteHint}
          tone={mutedish || self.serverMuted ? 'danger' : mic ? 'warning' : 'default'}
          pressed={mutedish}
          onClick={onMute}
        >
          {mutedish || self.serverMuted || mic ? <MicOff size={18} /> : <Mic size={18} />}
        </IconButton>
        <IconButton label={t(self.deaf ? 'self.undeafen' : 'self.deafen')} hint={deafHint} tone={self.deaf ? 'danger' : spk ? 'warning' : 'default'} pressed={self.deaf} onClick={() => toggleDeaf()}>
          {self.deaf ? <HeadphoneOff size={18} /> : <Headphones size={18} />}
        </IconButton>
        <ShareButton />
        <IconButton label={t('settings.title')} hint={shortcutText(['Mod', ','], mac)} onClick={() => ui.openSettings()}>
          <Cog size={18} />
        </IconButton>
      </div>
    </div>
  );
}
