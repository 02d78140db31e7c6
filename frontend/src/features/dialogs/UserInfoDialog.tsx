// Connection details of a user, refreshed every 2 s while open.
import { Copy } from 'lucide-react';
import { useEffect, useState } from 'react';
import { api } from '../../backend';
import { copyToClipboard } from '../../app/actions';
import type { UserView } from '../../backend/types';
import { errorText, isCancelled } from '../../i18n/errors';
import { roleKey, useT, type TextKey } from '../../i18n/translate';
import { formatBytes, formatDate, formatDuration, formatTime } from '../../lib/format';
import { useApp } from '../../app/appStore';
import { useLocale } from '../../i18n/locale';
import { UserAvatar } from '../../app/UserAvatar';
import { Badge, IconButton, Spinner, Tip } from '../../ui/controls';
import { ModalFrame } from '../../ui/ModalFrame';
import { useConnected, useTarget } from './parts';

export const USER_INFO_REFRESH_MS = 2000;

export interface UserDetails extends Partial<UserView> {
  rttMs?: number;
  jitterMs?: number;
  lossUpPct?: number;
  lossDownPct?: number;
  bytesUp?: number;
  bytesDown?: number;
  idleMs?: number;
  ip?: string;
}

/** Asks for the details at once and every 2 s; an answer for a reused session of another user id is ignored. */
function useDetails(sid: number | undefined, uid: string | undefined, active: boolean) {
  const [details, setDetails] = useState<UserDetails>();
  const [error, setError] = useState<string>();
  useEffect(() => {
    if (!active || !sid) return;
    let live = true;
    const ask = async () => {
      try {
        const d = (await api().UserInfo(sid)) as UserDetails | null;
        if (!live || !d) return;
        if (d.uid && uid && d.uid !== uid) return;
        setDetails(d);
        setError(undefined);
      } catch (e) {
        if (live && !isCancelled(e)) setError(errorText(e));
      }
    };
    void ask();
    const timer = setInterval(() => void ask(), USER_INFO_REFRESH_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [sid, uid, active]);
  return { details, error };
}

function Value({ text, copy, what }: { text?: string; copy?: boolean; what?: TextKey }) {
  const t = useT();
  if (!text) return <dd>–</dd>;
  return (
    <dd>
      <Tip label={text}>
        <span className="ellipsis selectable" tabIndex={copy ? undefined : -1}>
          {text}
        </span>
      </Tip>
      {copy ? (
        <IconButton label={t('common.copy')} size="xs" onClick={() => void copyToClipboard(text, what)}>
          <Copy size={12} />
        </IconButton>
      ) : null}
    </dd>
  );
}

const num = (v: number | undefined, digits: number, unit: string) => (typeof v === 'number' && Number.isFinite(v) ? v.toFixed(digits) + ' ' + unit : undefined);

export function UserInfoDialog({ uid, session, onClose }: { uid?: string; session?: number; onClose: () => void }) {
  const t = useT();
  const lang = useLocale();
  const clock24 = useApp((s) => s.settings.ui.clock24h);
  const target = useTarget(uid, session);
  const connected = useConnected();
  const channelName = useApp((s) => (target ? s.channelsById.get(target.ch)?.name : undefined));
  const { details, error } = useDetails(target?.sid, target?.uid ?? uid, connected && !!target);
  if (!target) return null;
  const nick = details?.nick || target.nick;
  const role = details?.role;
  const line = target.away ? '💤 ' + (target.awayMsg || t('user.away')) : target.status || channelName || '';
  let connectedText: string | undefined;
  if (details?.connectedAt) {
    const at = details.connectedAt;
    const today = new Date(at).toDateString() === new Date().toDateString();
    connectedText = (today ? formatTime(at, lang, clock24) : formatDate(at, lang, clock24)) + ' · ' + formatDuration(Math.max(0, Date.now() - at));
  }
  return (
    <ModalFrame name="user-info" size="lg" title={t('userInfo.title')} onClose={onClose}>
      <div className="info-head">
        <UserAvatar uid={target.uid} nick={nick} avatar={target.avatar} size={44} />
        <div className="grow">
          <div className="row gap8">
            <span className="info-nick ellipsis" dir="auto">
              {nick}
            </span>
            {role ? <Badge tone={role === 'admin' ? 'warning' : role === 'mod' ? 'accent' : 'default'}>{t(roleKey(role))}</Badge> : null}
          </div>
          <div className="muted ellipsis" dir="auto">
            {line}
          </div>
        </div>
      </div>
      {!details ? (
        error ? (
          <p className="modal-danger-note" role="alert">
            {error}
          </p>
        ) : (
          <div className="row gap8 muted" role="status">
            <Spinner />
          </div>
        )
      ) : null}
      <div className="info-cols">
        <dl className="info-list">
          <dt>{t('userInfo.uid')}</dt>
          <Value text={target.uid} copy what="copy.uid" />
          <dt>{t('userInfo.channel')}</dt>
          <Value text={channelName} />
          <dt>{t('userInfo.client')}</dt>
          <Value text={details?.client} />
          <dt>{t('userInfo.platform')}</dt>
          <Value text={details?.platform} />
          <dt>{t('userInfo.connected')}</dt>
          <Value text={connectedText} />
          <dt>{t('userInfo.idle')}</dt>
          <Value text={typeof details?.idleMs === 'number' ? formatDuration(details.idleMs) : undefined} />
          {details?.ip ? (
            <>
              <dt>{t('userInfo.ip')}</dt>
              <Value text={details.ip} copy />
            </>
          ) : null}
        </dl>
        <dl className="info-list">
          <dt>{t('conn.ping')}</dt>
          <Value text={num(details?.rttMs, 0, 'ms')} />
          <dt>{t('conn.jitter')}</dt>
          <Value text={num(details?.jitterMs, 1, 'ms')} />
          <dt>{t('userInfo.lossUp')}</dt>
          <Value text={num(details?.lossUpPct, 1, '%')} />
          <dt>{t('userInfo.lossDown')}</dt>
          <Value text={num(details?.lossDownPct, 1, '%')} />
          <dt>{t('userInfo.bytesUp')}</dt>
          <Value text={typeof details?.bytesUp === 'number' ? formatBytes(details.bytesUp) : undefined} />
          <dt>{t('userInfo.bytesDown')}</dt>
          <Value text={typeof details?.bytesDown === 'number' ? formatBytes(details.bytesDown) : undefined} />
        </dl>
      </div>
    </ModalFrame>
  );
}
