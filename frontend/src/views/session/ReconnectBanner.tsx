import { WifiOff } from 'lucide-react';
import { disconnectNow } from '../../actions/actions';
import { connectionErrorText } from '../../i18n/errors';
import { useT } from '../../i18n/translate';
import { secondsUntil } from '../../lib/endInfo';
import { useApp } from '../../stores/appStore';
import { Button } from '../controls';
import { useNow } from '../useNow';

export function ReconnectBanner() {
  const t = useT();
  const conn = useApp((s) => s.state.conn);
  const on = conn.status === 'reconnecting';
  const now = useNow(250, on);
  if (!on) return null;
  const secs = secondsUntil(conn.nextTry, now);
  return (
    <div className="reconnect-banner" role="status" title={conn.error ? connectionErrorText(conn.error, conn.errCode, conn.address) : undefined}>
      <WifiOff size={16} aria-hidden />
      <span>
        <strong>{t('conn.lost')}</strong> {t('conn.attempt', { n: conn.attempt || 1 })} · {secs > 0 ? t('conn.nextTry', { s: secs }) : t('conn.tryingNow')} · {t('conn.staleHint')}
      </span>
      <Button size="sm" onClick={() => void disconnectNow()}>
        {t('server.disconnect')}
      </Button>
    </div>
  );
}
