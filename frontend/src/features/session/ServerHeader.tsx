// The server's header above the tree: its name, the link chip and the server
// menu.
import { AlertTriangle, ChevronDown } from 'lucide-react';
import { DropdownMenu, Popover } from 'radix-ui';
import type { Perms } from '../../backend/types';
import { disconnectNow } from '../../app/actions';
import { useT } from '../../i18n/translate';
import { useApp } from '../../app/appStore';
import { useStats } from './statsStore';
import { ui } from '../../app/uiStore';
import { Tip } from '../../ui/controls';
import { ConnectionPopover } from './ConnectionPopover';
import { linkQuality, useVoiceLinkState } from './voiceLink';

const NO_PERMS: Perms = {};

/**
 * The link's dot and round trip. Statistics come every second: only this
 * reads them, and only a changed quality or rounded round trip redraws it.
 */
function LinkChipText() {
  const t = useT();
  const mediaUp = useApp((s) => s.state.conn.mediaUp);
  const q = useStats((s) => linkQuality(s.stats?.rttMs, s.stats?.lossPct, mediaUp));
  const rtt = useStats((s) => (s.stats?.rttMs === undefined ? undefined : Math.round(s.stats.rttMs)));
  return (
    <>
      <span className={`q-dot q-${q}`} aria-hidden />
      {rtt !== undefined && mediaUp ? rtt + ' ms' : t('conn.media')}
    </>
  );
}

export function ServerHeader() {
  const t = useT();
  const name = useApp((s) => s.state.server?.name);
  const count = useApp((s) => s.state.users.length);
  const perms = useApp((s) => s.state.self?.perms) ?? NO_PERMS;
  const link = useVoiceLinkState();
  const Item = DropdownMenu.Item;
  // A blocked link's warning comes after the menu button, on a row of its own
  // (the style sheet wraps it), so that the server's name keeps its width.
  const blocked = link === 'blocked';
  const chip = (
    <Popover.Root>
      <Popover.Trigger asChild>
        <button type="button" className="conn-chip">
          {blocked ? (
            <>
              <AlertTriangle size={13} className="warning" aria-hidden /> <span className="conn-chip-text">{t('voice.blockedShort')}</span>
            </>
          ) : (
            <LinkChipText />
          )}
        </button>
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content className="popover" sideOffset={6} align="start">
          <ConnectionPopover link={link} />
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
  return (
    <div className={blocked ? 'server-header blocked' : 'server-header'}>
      <Tip label={(name ?? '…') + ' · ' + t('server.info')} side="bottom">
        <button type="button" className="server-title" onClick={() => ui.openDialog({ kind: 'serverInfo' })}>
          <span className="server-name">{name || '…'}</span>
          <span className="muted small">{t('server.online', { count })}</span>
        </button>
      </Tip>
      {blocked ? null : chip}
      <DropdownMenu.Root>
        <DropdownMenu.Trigger asChild>
          <button type="button" className="icon-btn icon-btn-sm" aria-label={t('server.menu')}>
            <ChevronDown size={16} />
          </button>
        </DropdownMenu.Trigger>
        <DropdownMenu.Portal>
          <DropdownMenu.Content className="menu" align="end" sideOffset={4}>
            <Item className="menu-item" onSelect={() => ui.openDialog({ kind: 'serverInfo' })}>
              {t('server.info')}
            </Item>
            {perms.createTempChannel || perms.manageChannels ? (
              <Item className="menu-item" onSelect={() => ui.openDialog({ kind: 'channelCreate', parent: 0 })}>
                {t('channel.create')}
              </Item>
            ) : null}
            <Item className="menu-item" onSelect={() => ui.openDialog({ kind: 'privilegeKey' })}>
              {t(perms.manageRoles ? 'server.privilegeKeys' : 'server.usePrivilegeKey')}
            </Item>
            {perms.editServer || perms.ban ? <DropdownMenu.Label className="menu-label">{t('server.admin')}</DropdownMenu.Label> : null}
            {perms.editServer ? (
              <Item className="menu-item" onSelect={() => ui.openDialog({ kind: 'serverEdit' })}>
                {t('server.edit')}
              </Item>
            ) : null}
            {perms.ban ? (
              <Item className="menu-item" onSelect={() => ui.openDialog({ kind: 'bans' })}>
                {t('server.bans')}
              </Item>
            ) : null}
            <DropdownMenu.Separator className="menu-sep" />
            <Item className="menu-item" onSelect={() => ui.openSettings()}>
              {t('settings.title')}
            </Item>
            <Item className="menu-item danger" onSelect={() => void disconnectNow()}>
              {t('server.disconnect')}
            </Item>
          </DropdownMenu.Content>
        </DropdownMenu.Portal>
      </DropdownMenu.Root>
      {blocked ? chip : null}
    </div>
  );
}
