// The screen without a session: quick connect, the bookmarks and the
// connection status.
import { Plus, Settings as Cog } from 'lucide-react';
import { isMacPlatform } from '../../app/theme';
import { useT } from '../../i18n/translate';
import { shortcutText } from '../../lib/format';
import { useApp } from '../../app/appStore';
import { ui } from '../../app/uiStore';
import { Badge, Button, IconButton } from '../../ui/controls';
import { LogoMark, WordMark } from '../../ui/Logo';
import { BookmarkRow } from './BookmarkRow';
import { ConnectionStatusBox } from './ConnectionStatusBox';
import { QuickConnectForm } from './QuickConnectForm';

export function HomeScreen() {
  const t = useT();
  const bookmarks = useApp((s) => s.bookmarks);
  const identity = useApp((s) => s.identity);
  const version = useApp((s) => s.info?.version ?? '');
  const kind = useApp((s) => s.kind);
  const autoId = bookmarks.find((b) => b.autoConnect)?.id;
  return (
    <div className="home">
      <div className="drag-strip" aria-hidden />
      <div className="home-column">
        <header className="home-header">
          <div className="logo">
            <LogoMark size={40} />
            <div>
              <WordMark />
              <div className="muted">{t('home.tagline')}</div>
            </div>
          </div>
          <IconButton label={t('settings.title')} hint={shortcutText(['Mod', ','], isMacPlatform())} size="lg" onClick={() => ui.openSettings()}>
            <Cog size={20} />
          </IconButton>
        </header>
        <ConnectionStatusBox />
        <QuickConnectForm />
        <section className="bookmarks" aria-labelledby="bm-title">
          <div className="section-head">
            <h2 id="bm-title">{t('home.bookmarks')}</h2>
            <Button size="sm" variant="ghost" icon={<Plus size={14} />} onClick={() => ui.openDialog({ kind: 'bookmark' })}>
              {t('home.addBookmark')}
            </Button>
          </div>
          {bookmarks.length ? (
            <div className="bookmark-grid">
              {bookmarks.map((b) => (
                <BookmarkRow key={b.id} bookmark={b} auto={b.id === autoId} />
              ))}
            </div>
          ) : (
            <button type="button" className="empty-bookmarks" onClick={() => ui.openDialog({ kind: 'bookmark' })}>
              <strong>{t('home.noBookmarks')}</strong>
              <span className="muted">{t('home.noBookmarksHint')}</span>
            </button>
          )}
        </section>
        <footer className="home-footer">
          <span className="selectable muted small">{identity ? t('home.identity', { uid: identity.uid.slice(0, 10) + '…' }) : null}</span>
          <span className="muted small">
            voxharbor {version} {kind === 'mock' ? <Badge tone="warning">{t('home.mockMode')}</Badge> : null}
          </span>
        </footer>
      </div>
    </div>
  );
}
