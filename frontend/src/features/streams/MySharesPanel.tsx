// The own shares in the sidebar, above the self panel.
import { AlertTriangle, Eye } from 'lucide-react';
import { stopAllScreenShares, stopScreenShare } from '../../app/actions';
import { useT } from '../../i18n/translate';
import { useApp } from '../../app/appStore';
import { useStreams } from './streamStore';
import { Button, Spinner, Tip } from '../../ui/controls';
import { shareErrorText } from './shareErrorText';

export function MySharesPanel() {
  const t = useT();
  const shares = useStreams((s) => s.myShares);
  const usersBySid = useApp((s) => s.usersBySid);
  if (shares.length === 0) return null;
  const anyOk = shares.some((m) => m.status !== 'error');
  return (
    <section className="my-shares" aria-label={t(anyOk ? 'screen.myShares' : 'screen.mySharesFailed')}>
      <div className="my-shares-head">
        <span className="grow">{t(anyOk ? 'screen.myShares' : 'screen.mySharesFailed')}</span>
        {shares.length > 1 ? (
          <Button size="sm" variant="ghost" onClick={() => void stopAllScreenShares()}>
            {t('screen.stopAll')}
          </Button>
        ) : null}
      </div>
      {shares.map((m) => {
        const w = Number(m.w) || 0;
        const details = [m.name || t('screen.share')];
        if (w > 0) details.push(`${w}×${Number(m.h) || 0}`, `${Math.round(Number(m.fps) || 0)} fps`);
        if (m.encoder) details.push(String(m.encoder));
        const nicks = m.viewers.map((sid) => usersBySid.get(sid)?.nick).filter(Boolean).join(', ');
        const viewersTip = m.viewers.length ? t('screen.viewers', { count: m.viewers.length }) + ': ' + nicks : t('screen.noViewers');
        return (
          <div className="my-share" key={m.local}>
            {m.status === 'live' ? (
              <span className="live-badge">{t('screen.live')}</span>
            ) : m.status === 'starting' ? (
              <span className="row gap4 muted small">
                <Spinner size={13} />
                {t('screen.starting')}
              </span>
            ) : (
              <Tip label={shareErrorText(m.errorCode, m.error)}>
                <span className="row gap4 small" style={{ color: 'var(--warning)' }} tabIndex={0}>
                  <AlertTriangle size={13} aria-hidden />
                  {t(m.wasLive ? 'screen.stopped' : 'screen.failed')}
                </span>
              </Tip>
            )}
            <Tip label={details.join(' · ')}>
              <span className="grow ellipsis" tabIndex={-1}>
                <bdi>{m.name || t('screen.share')}</bdi>
              </span>
            </Tip>
            {m.status === 'live' ? (
              <Tip label={viewersTip}>
                <span className="row gap4 muted small" tabIndex={0} aria-label={viewersTip}>
                  <Eye size={13} aria-hidden />
                  {m.viewers.length}
                </span>
              </Tip>
            ) : null}
            <Button size="sm" variant={m.status === 'error' ? 'ghost' : 'danger'} onClick={() => void stopScreenShare(m.local)}>
              {t(m.status === 'error' ? 'common.dismiss' : 'screen.stop')}
            </Button>
          </div>
        );
      })}
    </section>
  );
}
