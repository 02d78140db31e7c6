import { useT } from '../../i18n/translate';
import { formatBitrate } from '../../lib/format';
import { useApp } from '../../stores/appStore';
import { useStats } from '../../stores/smallStores';
import { linkQuality, type VoiceLinkState } from './voiceLink';

function Sparkline({ values }: { values: number[] }) {
  if (values.length < 2) return <div style={{ height: 32 }} />;
  const scale = Math.max(40, ...values);
  const step = 240 / (values.length - 1);
  const pts = values.map((v, i) => `${(i * step).toFixed(1)},${(32 - (v / scale) * 28 - 2).toFixed(1)}`).join(' ');
  return (
    <svg width="240" height="32" viewBox="0 0 240 32" className="sparkline" aria-hidden>
      <polyline points={pts} fill="none" stroke="currentColor" strokeWidth="1.5" />
    </svg>
  );
}

const num = (v: unknown, digits = 0, unit = ''): string => (typeof v === 'number' && Number.isFinite(v) ? v.toFixed(digits) + unit : '–');

export function ConnectionPopover({ link }: { link: VoiceLinkState }) {
  const t = useT();
  const stats = useStats((s) => s.stats) as Record<string, number | undefined> | undefined;
  const rtt = useStats((s) => s.rtt);
  const conn = useApp((s) => s.state.conn);
  const frameMs = useApp((s) => s.settings.audio.frameMs || 10);
  const codec = useApp((s) => s.state.channels.find((c) => c.id === s.state.self?.channel)?.codec);
  const q = linkQuality(stats?.rttMs, stats?.lossPct, conn.mediaUp);
  const rows: [string, string][] = [
    [t('conn.ping'), num(stats?.rttMs, 0, ' ms')],
    [t('conn.wsPing'), num(stats?.wsRttMs, 0, ' ms')],
    [t('conn.jitter'), num(stats?.jitterMs, 1, ' ms')],
    [t('conn.loss'), num(stats?.lossPct, 1, ' %')],
    [t('conn.up'), stats?.upBps !== undefined ? formatBitrate(stats.upBps) : '–'],
    [t('conn.down'), stats?.downBps !== undefined ? formatBitrate(stats.downBps) : '–'],
    [t('conn.jitterBuffer'), num(stats?.jitterBufferMs, 0, ' ms')],
    [
      t('conn.codec'),
      'Opus ' + (codec?.bitrate ? formatBitrate(codec.bitrate) : '–') + (codec?.music ? ' · ' + t('conn.stereo') : '') + ' · ' + frameMs + ' ms',
    ],
    [t('conn.fec'), num(stats?.fecRecovered) + ' / ' + num(stats?.concealed)],
    [t('conn.lostPackets'), num(stats?.packetsLost) + ' / ' + num(stats?.packetsLate)],
  ];
  return (
    <div className="conn-popover">
      <div className="row between">
        <strong>{t('conn.title')}</strong>
        <span className={`quality q-${q}`}>{t(('conn.quality.' + q) as 'conn.quality.good')}</span>
      </div>
      {link === 'blocked' ? (
        <p className="warning small">{conn.mediaPort ? t('voice.blocked', { port: conn.mediaPort }) : t('voice.blockedNoPort')}</p>
      ) : link === 'connecting' ? (
        <p className="muted small">{t('voice.connectingHint')}</p>
      ) : null}
      <Sparkline values={rtt} />
      <dl className="stat-grid">
        {rows.map(([k, v]) => (
          <div key={k}>
            <dt>{k}</dt>
            <dd>{v}</dd>
          </div>
        ))}
        <div className="highlight" title={t('conn.mouthToEarHint')}>
          <dt>{t('conn.mouthToEar')}</dt>
          <dd>{num(stats?.mouthToEarMs, 0, ' ms')}</dd>
        </div>
      </dl>
      {conn.certFp ? (
        <p className="small muted selectable mono">
          {t(conn.verified === 'ca' ? 'conn.certCA' : conn.verified === 'pinned' ? 'conn.certPinned' : 'conn.certNew')} · {conn.certFp}
        </p>
      ) : null}
    </div>
  );
}
