// Notifications: desktop notifications and the sound switches.
import { useT } from '../../i18n/translate';
import { useApp } from '../../app/appStore';
import { editSettings } from '../../app/settingsSync';
import { Button } from '../../ui/controls';
import { Card, SwitchRow } from '../../ui/rows';

export const SOUNDS = ['connect', 'disconnect', 'user_join', 'user_leave', 'channel_switch', 'mute', 'unmute', 'deafen', 'undeafen', 'whisper', 'message', 'mention', 'poke', 'error'] as const;

/** A missing entry counts as on. */
export const soundOn = (sounds: Record<string, boolean>, name: string): boolean => sounds[name] !== false;

export function NotificationsPage() {
  const t = useT();
  const n = useApp((s) => s.settings.notifications);
  const allOn = SOUNDS.every((x) => soundOn(n.sounds, x));
  return (
    <>
      <Card title={t('notify.desktop')} hint={t('notify.desktopHint')}>
        <SwitchRow label={t('notify.desktopEnable')} checked={n.desktop} onChange={(v) => editSettings((s) => void (s.notifications.desktop = v))} />
        <SwitchRow label={t('notify.onlyUnfocused')} hint={t('notify.onlyUnfocusedHint')} checked={n.desktopOnlyIdle} disabled={!n.desktop} onChange={(v) => editSettings((s) => void (s.notifications.desktopOnlyIdle = v))} />
        <SwitchRow label={t('notify.joinLeave')} hint={t('notify.joinLeaveHint')} checked={n.showJoinLeave} onChange={(v) => editSettings((s) => void (s.notifications.showJoinLeave = v))} />
      </Card>
      <Card title={t('notify.sounds')} hint={t('notify.soundsHint')}>
        <div className="settings-card-action">
          <Button variant="ghost" onClick={() => editSettings((s) => void SOUNDS.forEach((x) => (s.notifications.sounds[x] = !allOn)))}>
            {t(allOn ? 'notify.allOff' : 'notify.allOn')}
          </Button>
        </div>
        {SOUNDS.map((x) => (
          <SwitchRow key={x} label={t(`sound.${x}`)} checked={soundOn(n.sounds, x)} onChange={(v) => editSettings((s) => void (s.notifications.sounds[x] = v))} />
        ))}
      </Card>
    </>
  );
}
