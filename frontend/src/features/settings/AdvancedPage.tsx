// Connection statistics and facts about the program.
import { runWithToast } from '../../app/run';
import { api } from '../../backend';
import { useT } from '../../i18n/translate';
import { formatBitrateOf as rate, formatFigure as num } from '../../lib/format';
import { isConnected, useApp } from '../../app/appStore';
import { useStats } from '../session';
import { Button } from '../../ui/controls';
import { Card, Row } from '../../ui/rows';


export function AdvancedPage() {
  const t = useT();
  const connected = useApp((s) => isConnected(s.state));
  const address = useApp((s) => s.state.conn.address);
  const info = useApp((s) => s.info);
  const st = useStats((s) => s.stats);
  const a = st?.audio;
  const tiles: [string, string][] = [
    [t('conn.ping'), num(st?.rttMs, 0, ' ms')],
    [t('conn.jitter'), num(st?.jitterMs, 1, ' ms')],
    [t('conn.loss'), num(st?.lossPct, 1, ' %')],
    [t('conn.mouthToEar'), num(st?.estMouthToEarMs, 0, ' ms')],
    [t('conn.up'), rate(st?.bitrateUp)],
    [t('conn.down'), rate(st?.bitrateDown)],
    [t('conn.jitterBuffer'), num(a?.jitterBufferMs, 0, ' ms')],
    [t('advanced.cpu'), num(a?.cpuPercent, 1, ' %')],
    [t('advanced.captureLatency'), num(a?.captureLatencyMs, 0, ' ms')],
    [t('advanced.playbackLatency'), num(a?.playbackLatencyMs, 0, ' ms')],
    [t('conn.fec'), st ? num(a?.fecRecovered) + ' / ' + num(a?.plcFrames) : '–'],
    [t('advanced.underruns'), num(a?.underruns)],
  ];
  const hk = info?.hotkeys as { supported?: boolean; backend?: string } | undefined;
  return (
    <>
      <Card title={t('advanced.connection')} hint={connected ? address : t('advanced.notConnected')}>
        <div className="stat-tiles">
          {tiles.map(([label, value]) => (
            <div className="stat-tile" key={label}>
              <div className="stat-tile-label">{label}</div>
              <div className="stat-tile-value">{st ? value : '–'}</div>
            </div>
          ))}
        </div>
        <p className="settings-card-hint">{t('conn.mouthToEarHint')}</p>
      </Card>
      <Card title={t('advanced.about')}>
        <Row label={t('advanced.version')}>{(info?.version ?? '–') + (info?.commit ? ` (${info.commit})` : '')}</Row>
        <Row label={t('advanced.platform')}>{info?.platform ?? '–'}</Row>
        <Row label={t('advanced.configDir')}>
          <code className="settings-mono">{info?.configDir ?? '–'}</code>
        </Row>
        <Row label={t('advanced.hotkeys')}>
          {hk?.backend ?? '–'} {hk && hk.supported === false ? <span className="danger-text">{t('advanced.unsupported')}</span> : null}
        </Row>
        <div className="settings-buttons">
          <Button onClick={() => location.reload()}>{t('advanced.reloadUi')}</Button>
          <Button variant="danger" onClick={() => void runWithToast(() => api().Quit())}>
            {t('advanced.quit')}
          </Button>
        </div>
      </Card>
    </>
  );
}
