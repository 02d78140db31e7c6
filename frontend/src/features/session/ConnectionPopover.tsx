// The popover with the connection's details: link quality, statistics and the
// server's certificate.
import { Fragment } from 'react';
import { useT } from '../../i18n/translate';
import { formatBitrate, formatBitrateOf as rate, formatFigure as num } from '../../lib/format';
import { useApp } from '../../app/appStore';
import { useStats } from './statsStore';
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

/** A fingerprint that breaks between its byte pairs when it wraps. */
function Fingerprint({ fp }: { fp: string }) {
  const parts = fp.split(':');
  return (
    <>
      {parts.map((p, i) => (
        <Fragment key={i}>
          {p}
          {i < parts.length - 1 ? (
            <>
              :<wbr />
            </>
          ) : null}
        </Fragment>
      ))}
    </>
  );
}


export function ConnectionPopover({ link }: { link: VoiceLinkState }) {
  const t = useT();
  // From the bridge: typed as the core writes it, but read defensively.
  const stats = useStats((s) => s.stats);
  const audio = stats?.audio;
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
    [t('conn.up'), rate(stats?.bitrateUp)],
    [t('conn.down'), rate(stats?.bitrateDown)],
    [t('conn.jitterBuffer'), num(audio?.jitterBufferMs, 0, ' ms')],
    [
      t('conn.codec'),
      'Opus ' + (codec?.bitrate ? formatBitrate(codec.bitrate) : '–') + (codec?.music ? ' · ' + t('conn.stereo') : '') + ' · ' + frameMs + ' ms',
    ],
    [t('conn.fec'), num(audio?.fecRecovered) + ' / ' + num(audio?.plcFrames)],
    [t('conn.lostPackets'), num(audio?.packetsLost) + ' / ' + num(audio?.packetsLate)],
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
          <dd>{num(stats?.estMouthToEarMs, 0, ' ms')}</dd>
        </div>
      </dl>
      {conn.certFp ? (
        <p className="small muted selectable mono conn-cert">
          {t(conn.verified === 'ca' ? 'conn.certCA' : conn.verified === 'pinned' ? 'conn.certPinned' : 'conn.certNew')} · <Fingerprint fp={conn.certFp} />
        </p>
      ) : null}
    </div>
  );
}
