// The banner shown while a lost session reconnects, with the next try and
// disconnect.
import { WifiOff } from 'lucide-react';
import { disconnectNow } from '../../app/actions';
import { connectionErrorText } from '../../i18n/errors';
import { useT } from '../../i18n/translate';
import { secondsUntil } from '../../lib/endInfo';
import { useApp } from '../../app/appStore';
import { Button, Tip } from '../../ui/controls';
import { useNow } from '../../ui/useNow';

export function ReconnectBanner() {
  const t = useT();
  const conn = useApp((s) => s.state.conn);
  const on = conn.status === 'reconnecting';
  const now = useNow(250, on);
  if (!on) return null;
  const secs = secondsUntil(conn.nextTry, now);
  const error = conn.error ? connectionErrorText(conn.error, conn.errCode, conn.address) : '';
  const text = (
    <span>
      <strong>{t('conn.lost')}</strong> {t('conn.attempt', { n: conn.attempt || 1 })} · {secs > 0 ? t('conn.nextTry', { s: secs }) : t('conn.tryingNow')} · {t('conn.staleHint')}
    </span>
  );
  return (
    <div className="reconnect-banner" role="status">
      <WifiOff size={16} aria-hidden />
      {/* The error in the page's own tooltip: it goes with the banner, where a
          native title stayed floating over the home screen after "Disconnect". */}
      {error ? <Tip label={error}>{text}</Tip> : text}
      <Button size="sm" onClick={() => void disconnectNow()}>
        {t('server.disconnect')}
      </Button>
    </div>
  );
}
