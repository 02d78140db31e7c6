// One bookmark on the home screen with connect, edit and delete.
import { MoreHorizontal, Server } from 'lucide-react';
import { DropdownMenu } from 'radix-ui';
import { memo, useState } from 'react';
import { connectBookmark, removeBookmark, setAutoConnect } from '../../app/actions';
import type { Bookmark } from '../../backend/types';
import { comparableAddress } from '../../i18n/address';
import { useT } from '../../i18n/translate';
import { useApp } from '../../app/appStore';
import { ui } from '../../app/uiStore';
import { Badge, Spinner } from '../../ui/controls';

export const BookmarkRow = memo(function BookmarkRow({ bookmark, auto }: { bookmark: Bookmark; auto: boolean }) {
  const t = useT();
  const conn = useApp((s) => s.state.conn);
  const settingsNick = useApp((s) => s.settings.nick);
  const [menuOpen, setMenuOpen] = useState(false);
  const connecting = conn.status === 'connecting';
  const mine = connecting && comparableAddress(conn.address) === comparableAddress(bookmark.address);
  const name = bookmark.name || bookmark.address;
  return (
    <div className={`bookmark-row ${menuOpen ? 'menu-open' : ''}`}>
      <button type="button" className="bookmark-main" disabled={connecting} onClick={() => void connectBookmark(bookmark)}>
        <span className="bookmark-icon">{mine ? <Spinner size={18} /> : <Server size={18} aria-hidden />}</span>
        <span className="bookmark-text">
          <span className="bookmark-name">
            {name} {auto ? <Badge tone="accent">{t('home.auto')}</Badge> : null}
          </span>
          <span className="bookmark-sub">
            {bookmark.address} · {bookmark.nick || settingsNick || t('home.defaultNick')}
          </span>
        </span>
      </button>
      <DropdownMenu.Root open={menuOpen} onOpenChange={setMenuOpen}>
        <DropdownMenu.Trigger asChild>
          <button type="button" className="icon-btn icon-btn-sm bookmark-more" aria-label={t('common.more')}>
            <MoreHorizontal size={16} />
          </button>
        </DropdownMenu.Trigger>
        <DropdownMenu.Portal>
          <DropdownMenu.Content className="menu" align="end" sideOffset={4}>
            <DropdownMenu.Item className="menu-item" onSelect={() => void connectBookmark(bookmark)}>
              {t('home.connect')}
            </DropdownMenu.Item>
            <DropdownMenu.Item className="menu-item" onSelect={() => ui.openDialog({ kind: 'bookmark', bookmark })}>
              {t('common.edit')}
            </DropdownMenu.Item>
            <DropdownMenu.Item className="menu-item" onSelect={() => void setAutoConnect(bookmark, !auto)}>
              {t(auto ? 'home.disableAuto' : 'home.enableAuto')}
            </DropdownMenu.Item>
            <DropdownMenu.Separator className="menu-sep" />
            <DropdownMenu.Item
              className="menu-item danger"
              onSelect={() =>
                ui.confirm({
                  title: t('home.deleteBookmarkTitle'),
                  body: t('home.deleteBookmarkBody', { name }),
                  confirmLabel: t('common.delete'),
                  danger: true,
                  onConfirm: () => removeBookmark(bookmark.id),
                })
              }
            >
              {t('common.delete')}
            </DropdownMenu.Item>
          </DropdownMenu.Content>
        </DropdownMenu.Portal>
      </DropdownMenu.Root>
    </div>
  );
});
