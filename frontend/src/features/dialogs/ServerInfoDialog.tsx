// The server at a glance: users, default channel, security, welcome message.
import { Info } from 'lucide-react';
import { useT } from '../../i18n/translate';
import { useApp } from '../../app/appStore';
import { ModalFrame } from '../../ui/ModalFrame';
import { MarkdownText } from './MarkdownText';

export function ServerInfoDialog({ onClose }: { onClose: () => void }) {
  const t = useT();
  const server = useApp((s) => s.state.server);
  const conn = useApp((s) => s.state.conn);
  const userCount = useApp((s) => s.state.users.length);
  const defaultName = useApp((s) => (s.state.server?.defaultChannel ? s.channelsById.get(s.state.server.defaultChannel)?.name : undefined));
  if (!server) return null;
  const security = conn.verified === 'ca' ? 'CA' : conn.verified === 'pinned' ? t('server.pinned') : 'TOFU';
  const tiles: [string, string][] = [
    [t('server.users'), String(userCount) + (server.maxUsers ? ' / ' + server.maxUsers : '')],
    [t('server.defaultChannel'), defaultName || '–'],
    [t('server.security'), security],
  ];
  return (
    <ModalFrame name="server-info" size="lg" tone="accent" icon={<Info size={16} />} title={server.name || conn.address} description={conn.address} onClose={onClose}>
      <div className="tiles">
        {tiles.map(([label, value]) => (
          <div key={label} className="tile">
            <div className="tile-label">{label}</div>
            <div className="tile-value ellipsis">{value}</div>
          </div>
        ))}
      </div>
      {server.welcome?.trim() ? <MarkdownText text={server.welcome} /> : <p className="muted">{t('server.noWelcome')}</p>}
      {server.software ? <p className="small muted">{server.software}</p> : null}
    </ModalFrame>
  );
}
