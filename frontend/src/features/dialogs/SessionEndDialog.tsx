// After a kick, a ban or a login elsewhere: what happened, and a way back
// where one is allowed (for a ban only once it has ended).
import { Gavel, MonitorSmartphone, ShieldAlert } from 'lucide-react';
import { reconnectNow } from '../../app/actions';
import type { Notification } from '../../backend/types';
import { useT } from '../../i18n/translate';
import { formatDate } from '../../lib/format';
import { useApp } from '../../app/appStore';
import { patch } from '../../app/patch';
import { useLocale } from '../../i18n/locale';
import { uiStore, useUi } from '../../app/uiStore';
import { Button } from '../../ui/controls';
import { ModalFrame } from '../../ui/ModalFrame';
import { useTimeReached } from './useTimeReached';

export interface SessionEndInfo {
  reason: 'kick' | 'ban' | 'replaced';
  by?: string;
  message?: string;
  /** Milliseconds since the epoch; none or 0 for a permanent ban. */
  expires?: number;
}

export function sessionEndInfo(n: Notification): SessionEndInfo {
  const code = n.code || n.kind || '';
  const p = n.params ?? {};
  const exp = Number(p.expires);
  return {
    reason: code === 'replaced' ? 'replaced' : code === 'banned' ? 'ban' : 'kick',
    by: p.by || undefined,
    message: p.reason || undefined,
    expires: Number.isFinite(exp) && exp > 0 ? exp : undefined,
  };
}

const clearKicked = () => patch(uiStore, { kicked: undefined });

export function SessionEndDialog() {
  const kicked = useUi((s) => s.kicked);
  return kicked ? <EndDialog key={JSON.stringify(kicked)} info={sessionEndInfo(kicked)} /> : null;
}

function EndDialog({ info }: { info: SessionEndInfo }) {
  const t = useT();
  const lang = useLocale();
  const clock24 = useApp((s) => s.settings.ui.clock24h);
  const banOver = useTimeReached(info.reason === 'ban' ? info.expires : undefined);
  const canReconnect = info.reason !== 'ban' || banOver;
  const [title, body] =
    info.reason === 'replaced'
      ? (['end.replacedTitle', 'end.replacedBody'] as const)
      : info.reason === 'ban'
        ? (['kicked.bannedTitle', 'kicked.bannedBody'] as const)
        : (['kicked.kickedTitle', 'kicked.kickedBody'] as const);
  const icon = info.reason === 'replaced' ? <MonitorSmartphone size={16} /> : info.reason === 'ban' ? <ShieldAlert size={16} /> : <Gavel size={16} />;
  const line = [
    info.by ? t('kicked.moderator', { nick: info.by }) : '',
    info.reason === 'ban' ? (info.expires ? t('kicked.expires', { date: formatDate(info.expires, lang, clock24) }) : t('kicked.permanent')) : '',
  ].filter(Boolean);
  const showBox = info.reason !== 'replaced' && (!!info.message || line.length > 0);
  return (
    <ModalFrame
      name="session-end"
      size="sm"
      tone={info.reason === 'replaced' ? 'default' : 'danger'}
      icon={icon}
      title={t(title)}
      description={t(body)}
      onClose={clearKicked}
      footer={
        <>
          <Button variant={canReconnect ? 'ghost' : 'primary'} data-autofocus={canReconnect ? undefined : true} onClick={clearKicked}>
            {t('common.close')}
          </Button>
          {canReconnect ? (
            <Button
              variant="primary"
              data-autofocus
              onClick={() => {
                clearKicked();
                void reconnectNow();
              }}
            >
              {t('kicked.reconnect')}
            </Button>
          ) : null}
        </>
      }
    >
      {showBox ? (
        <div className="modal-box">
          {info.message ? (
            <div>
              <div className="field-label">{t('mod.reason')}</div>
              <div className="selectable">{info.message}</div>
            </div>
          ) : null}
          {line.length ? <div className="modal-note">{line.join(' · ')}</div> : null}
        </div>
      ) : null}
    </ModalFrame>
  );
}
