// The header of the shown chat and the server's welcome banner.
import { Globe, Info, MessageCircle, Users, Volume2, VolumeX } from 'lucide-react';
import { Popover } from 'radix-ui';
import { useState } from 'react';
import { openLink } from '../../app/actions';
import { useT } from '../../i18n/translate';
import { fnv1a32 } from '../../lib/color';
import { isConnected, useApp } from '../../app/appStore';
import { Button, Tip } from '../../ui/controls';
import { StreamsPopover } from '../streams/views';
import { ChatMarkdown } from './ChatMarkdown';
import type { TabSpec } from './ChatTabs';

export function ChatHeader({ tab }: { tab: TabSpec }) {
  const t = useT();
  const serverName = useApp((s) => s.state.server?.name ?? '');
  const welcome = useApp((s) => s.state.server?.welcome ?? '');
  const own = useApp((s) => s.state.self?.channel ?? 0);
  const channel = useApp((s) => (own ? s.channelsById.get(own) : undefined));
  const allCount = useApp((s) => s.state.users.length);
  const chanCount = useApp((s) => (own ? s.state.users.filter((u) => u.ch === own).length : 0));
  const dmUser = useApp((s) => (tab.uid ? s.state.users.find((u) => u.uid === tab.uid) : undefined));
  const kind = tab.kind;
  const Icon = kind === 'server' ? Globe : kind === 'dm' ? MessageCircle : channel?.noVoice ? VolumeX : Volume2;
  const title = kind === 'server' ? serverName : tab.label;
  const subtitle =
    kind === 'server'
      ? t('chat.serverSubtitle')
      : kind === 'channel'
        ? channel?.topic ?? ''
        : dmUser?.status || (tab.online ? t('chat.online') : t('chat.offline'));
  const count = kind === 'server' ? allCount : kind === 'channel' ? chanCount : undefined;
  const info = kind === 'channel' ? (channel?.desc ?? '').trim() : kind === 'server' ? welcome.trim() : '';
  return (
    <header className="chat-header" data-drag-region>
      <Icon size={18} aria-hidden className="muted" />
      <div className="grow chat-header-text">
        <h2 className="chat-title ellipsis">
          <bdi>{title}</bdi>
        </h2>
        {subtitle ? (
          <div className="chat-subtitle muted small ellipsis">
            <bdi>{subtitle}</bdi>
          </div>
        ) : null}
      </div>
      <StreamsPopover />
      {count !== undefined ? (
        <Tip label={t('chat.memberCount', { count })}>
          <span className="member-count muted small" tabIndex={0} aria-label={t('chat.memberCount', { count })}>
            <Users size={14} aria-hidden /> {count}
          </span>
        </Tip>
      ) : null}
      {info ? (
        <Popover.Root>
          <Tip label={kind === 'channel' ? t('channel.description') : t('server.welcome')}>
            <Popover.Trigger asChild>
              <button type="button" className="icon-btn icon-btn-sm" aria-label={kind === 'channel' ? t('channel.description') : t('server.welcome')}>
                <Info size={16} aria-hidden />
              </button>
            </Popover.Trigger>
          </Tip>
          <Popover.Portal>
            <Popover.Content className="popover info-popover" align="end" sideOffset={6}>
              <div className="info-title">{kind === 'channel' ? t('channel.description') : t('server.welcome')}</div>
              <ChatMarkdown text={info} onLink={openLink} jumbo={false} />
            </Popover.Content>
          </Popover.Portal>
        </Popover.Root>
      ) : null}
    </header>
  );
}

export const WELCOME_KEY = 'voxharbor.welcomeSeen';

function readSeen(): Record<string, number> {
  try {
    const v = JSON.parse(window.localStorage.getItem(WELCOME_KEY) ?? '{}');
    return v && typeof v === 'object' && !Array.isArray(v) ? v : {};
  } catch {
    return {};
  }
}

export function WelcomeBanner() {
  const t = useT();
  const connected = useApp((s) => isConnected(s.state));
  const address = useApp((s) => s.state.conn.address);
  const name = useApp((s) => s.state.server?.name ?? '');
  const text = useApp((s) => (s.state.server?.welcome ?? '').trim());
  const [, redraw] = useState(0);
  if (!connected || !text) return null;
  const hash = fnv1a32(text);
  if (readSeen()[address] === hash) return null;
  const dismiss = () => {
    try {
      window.localStorage.setItem(WELCOME_KEY, JSON.stringify({ ...readSeen(), [address]: hash }));
    } catch {
      /* storage failures are ignored */
    }
    redraw((n) => n + 1);
  };
  return (
    <section className="welcome-banner" aria-label={t('chat.welcomeFrom', { name })}>
      <div className="welcome-head">
        <div className="welcome-title small">
          <bdi>{t('chat.welcomeFrom', { name })}</bdi>
        </div>
        <Button size="sm" variant="secondary" onClick={dismiss}>
          {t('common.gotIt')}
        </Button>
      </div>
      <div className="welcome-text">
        <ChatMarkdown text={text} onLink={openLink} jumbo={false} />
      </div>
    </section>
  );
}
