// The home screen's box for a connection under way, its failure or how the
// last session ended.
import { MonitorSmartphone, ShieldAlert, XCircle } from 'lucide-react';
import { disconnectNow, lastConnectRequest, reconnectNow } from '../../app/actions';
import { connectionErrorDetails, connectionErrorText, serverDetail } from '../../i18n/errors';
import { useT } from '../../i18n/translate';
import { endInfo, endReason, reconnectAllowed, secondsUntil } from '../../lib/endInfo';
import { formatDate } from '../../lib/format';
import { useApp } from '../../app/appStore';
import { useLocale } from '../../i18n/locale';
import { Button, Spinner } from '../../ui/controls';
import { useNow, useRedrawAt } from '../../ui/useNow';
import { BookmarkPasswordForm } from './BookmarkPasswordForm';
import { ErrorDetails } from './ErrorDetails';
import { FirewallHelp } from './FirewallHelp';

const NO_RETRY = new Set(['blocked_local', 'bad_password', 'cert_changed']);

function Progress() {
  const t = useT();
  const conn = useApp((s) => s.state.conn);
  const now = useNow(250, conn.status === 'reconnecting');
  const secs = secondsUntil(conn.nextTry, now);
  return (
    <div className="status-box progress" role="status" aria-live="polite">
      <Spinner size={18} />
      <div className="grow">
        <div className="status-line">{t(conn.status === 'connecting' ? 'home.connectingTo' : 'home.reconnectingTo', { address: conn.address })}</div>
        <div className="muted small">
          {conn.status === 'connecting'
            ? t('home.connectingHint')
            : t('conn.attempt', { n: conn.attempt || 1 }) + ' · ' + (secs > 0 ? t('conn.nextTry', { s: secs }) : t('conn.tryingNow'))}
        </div>
      </div>
      <Button onClick={() => void disconnectNow()}>{t('common.cancel')}</Button>
    </div>
  );
}

function EndBox({ reason, by, message, expires }: { reason: 'kick' | 'ban' | 'replaced'; by?: string; message?: string; expires?: number }) {
  const t = useT();
  const lang = useLocale();
  const clock24 = useApp((s) => s.settings.ui.clock24h);
  if (reason === 'replaced') return null;
  return (
    <dl className="end-box">
      {message ? (
        <>
          <dt>{t('mod.reason')}</dt>
          <dd>{message}</dd>
        </>
      ) : null}
      {by ? <dd>{t('kicked.moderator', { nick: by })}</dd> : null}
      {reason === 'ban' ? <dd>{expires ? t('kicked.expires', { date: formatDate(expires, lang, clock24) }) : t('kicked.permanent')}</dd> : null}
    </dl>
  );
}

export function ConnectionStatusBox() {
  const t = useT();
  const conn = useApp((s) => s.state.conn);
  const sessionEnded = useApp((s) => s.sessionEnded);
  const bookmarks = useApp((s) => s.bookmarks);
  const end = endInfo(conn);
  useRedrawAt(end && endReason(end) === 'ban' ? end.expires : undefined);
  if (conn.status === 'connecting' || conn.status === 'reconnecting') return <Progress />;
  if (!conn.error && !end) return null;

  const code = conn.errCode ?? '';
  const disconnected = sessionEnded || !!conn.ended || code === 'kicked' || code === 'replaced';
  const headline = t(disconnected ? 'home.disconnectedFrom' : 'home.couldNotConnect', { address: conn.address });
  const reason = end ? endReason(end) : undefined;
  const last = lastConnectRequest();
  const bm = code === 'bad_password' && last?.bookmarkId ? bookmarks.find((b) => b.id === last.bookmarkId) : undefined;
  const retry = !!conn.address && !NO_RETRY.has(code) && (!end || reconnectAllowed(end, Date.now()));
  const text = connectionErrorText(conn.error, conn.errCode, conn.address);
  const details = connectionErrorDetails(conn.error, conn.errCode, conn.address);
  const detail = serverDetail(conn.error, conn.errCode);
  const Icon = reason === 'replaced' ? MonitorSmartphone : code === 'blocked_local' ? ShieldAlert : XCircle;

  return (
    <div className={`status-box report ${reason === 'replaced' ? 'neutral' : 'danger'}`} role="alert">
      <Icon size={20} className="status-icon" aria-hidden />
      <div className="grow">
        <div className="status-line">{headline}</div>
        {end && reason ? (
          <>
            <div className="status-title">{t(reason === 'replaced' ? 'end.replacedTitle' : reason === 'ban' ? 'kicked.bannedTitle' : 'kicked.kickedTitle')}</div>
            <p>{t(reason === 'replaced' ? 'end.replacedBody' : reason === 'ban' ? 'kicked.bannedBody' : 'kicked.kickedBody')}</p>
            <EndBox reason={reason} by={end.by} message={end.message} expires={end.expires} />
          </>
        ) : (
          <>
            <p className="status-text">{text}</p>
            {detail ? <p className="selectable mono small">{detail}</p> : null}
            {code === 'blocked_local' ? <FirewallHelp /> : null}
            {details ? <ErrorDetails text={details} /> : null}
          </>
        )}
        {bm ? <BookmarkPasswordForm bookmark={bm} /> : null}
        {retry ? (
          <div className="row gap8 mt8">
            <Button variant="secondary" onClick={() => void reconnectNow()}>
              {t(disconnected ? 'kicked.reconnect' : 'home.tryAgain')}
            </Button>
          </div>
        ) : null}
      </div>
    </div>
  );
}
