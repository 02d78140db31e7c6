// The settings overlay: a navigation column of seven pages and the page's
// content. Closing saves pending settings first.
import { AudioLines, Bell, Fingerprint, Gauge, Keyboard, MonitorUp, Palette, X } from 'lucide-react';
import { useEffect, useLayoutEffect, useRef, type ComponentType } from 'react';
import { noteFocus, restoreFocus, type FocusNote } from '../../app/focusMemory';
import { useT } from '../../i18n/translate';
import type { TextKey } from '../../i18n/en';
import { saveSettingsNow } from '../../app/settingsSync';
import { ui, uiStore, useUi } from '../../app/uiStore';
import { Kbd } from '../../ui/controls';
import { AdvancedPage } from './AdvancedPage';
import { AppearancePage } from './AppearancePage';
import { AudioPage } from './AudioPage';
import { HotkeysPage } from './HotkeysPage';
import { IdentityPage } from './IdentityPage';
import { NotificationsPage } from './NotificationsPage';
import { SETTINGS_PAGE_IDS, type SettingsPageId } from './pageOrder';
import { ScreenPage } from './ScreenPage';

export interface SettingsPageEntry {
  id: SettingsPageId;
  label: TextKey;
  icon: ComponentType<{ size?: number }>;
  page: ComponentType;
}

const PAGES: Record<SettingsPageId, Omit<SettingsPageEntry, 'id'>> = {
  audio: { label: 'settings.audio', icon: AudioLines, page: AudioPage },
  hotkeys: { label: 'settings.hotkeys', icon: Keyboard, page: HotkeysPage },
  screen: { label: 'settings.screen', icon: MonitorUp, page: ScreenPage },
  notifications: { label: 'settings.notifications', icon: Bell, page: NotificationsPage },
  appearance: { label: 'settings.appearance', icon: Palette, page: AppearancePage },
  identity: { label: 'settings.identity', icon: Fingerprint, page: IdentityPage },
  advanced: { label: 'settings.advanced', icon: Gauge, page: AdvancedPage },
};

export const settingsPages: SettingsPageEntry[] = SETTINGS_PAGE_IDS.map((id) => ({ id, ...PAGES[id] }));

let closing = false;

/** Sends what is pending, then closes. */
export async function closeSettingsOverlay(): Promise<void> {
  if (closing) return;
  closing = true;
  try {
    await saveSettingsNow();
  } finally {
    closing = false;
    ui.closeSettings();
  }
}

export function SettingsOverlay() {
  const open = useUi((s) => s.settingsOpen);
  const note = useRef<FocusNote | undefined>(undefined);
  if (open && !note.current) note.current = noteFocus();
  useEffect(() => {
    if (open || !note.current) return;
    const n = note.current;
    note.current = undefined;
    requestAnimationFrame(() => restoreFocus(n));
  }, [open]);
  return open ? <OverlayBody /> : null;
}

function OverlayBody() {
  const t = useT();
  const pageId = useUi((s) => s.settingsPage);
  const entry = settingsPages.find((p) => p.id === pageId) ?? settingsPages[0];
  const Page = entry.page;
  // One scroll area serves every page; a page opens at its top, not where the last one was left.
  const scroller = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    if (scroller.current) scroller.current.scrollTop = 0;
  }, [entry.id]);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented || uiStore.getState().capturing) return;
      if (uiStore.getState().dialogs.length > 0) return;
      e.preventDefault();
      void closeSettingsOverlay();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
  return (
    <div className="settings-overlay" role="region" aria-label={t('settings.title')}>
      <nav className="settings-nav" aria-label={t('settings.title')}>
        <h2 className="settings-nav-title">{t('settings.title')}</h2>
        {settingsPages.map((p) => (
          <button key={p.id} type="button" className={`settings-nav-item ${p === entry ? 'on' : ''}`} aria-current={p === entry ? 'page' : undefined} onClick={() => ui.openSettings(p.id)}>
            <p.icon size={16} /> {t(p.label)}
          </button>
        ))}
      </nav>
      <div className="settings-main">
        <header className="settings-header">
          <h2>{t(entry.label)}</h2>
          <button type="button" className="settings-close" onClick={() => void closeSettingsOverlay()}>
            <X size={16} aria-hidden />
            <span className="sr-only">{t('common.close')} </span>
            <Kbd>Esc</Kbd>
          </button>
        </header>
        <div className="settings-scroll" ref={scroller}>
          <div className="settings-content" key={entry.id} data-page={entry.id}>
            <Page />
          </div>
        </div>
      </div>
    </div>
  );
}
