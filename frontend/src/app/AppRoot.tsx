// The page's root: appearance and language applied, the home or the session
// screen, and the lazily loaded overlays, behind an error boundary.
import { Tooltip } from 'radix-ui';
import { Component, useEffect, useState, type ReactNode } from 'react';
import { Toaster } from 'sonner';
import { installWindowShortcuts } from './shortcuts';
import { applyTheme, isMacPlatform } from './theme';
import { api, hasBackend } from '../backend';
import { loadLanguage, resolveLanguage, translate, useT } from '../i18n/translate';
import { inSession, useApp } from './appStore';
import { useUi } from './uiStore';
import { localeStore } from '../i18n/locale';
import { Button } from '../ui/controls';
import { CertificatePrompt } from '../features/dialogs/CertificatePrompt';
import { MicConsentDialog } from '../features/dialogs/MicConsentDialog';
import { PokeViewer } from '../features/dialogs/PokeViewer';
import { SessionEndDialog } from '../features/dialogs/SessionEndDialog';
import { HomeScreen } from '../features/home/HomeScreen';
import { lazyView, useLatch } from './lazyView';

const SessionScreen = lazyView(() => import('./SessionScreen').then((m) => m.SessionScreen));
const SettingsOverlay = lazyView(() => import('../features/settings/SettingsOverlay').then((m) => m.SettingsOverlay));
const CommandPalette = lazyView(() => import('./CommandPalette').then((m) => m.CommandPalette));
const DialogStack = lazyView(() => import('../features/dialogs/DialogStack').then((m) => m.DialogStack));

class ErrorBoundary extends Component<{ children: ReactNode }, { error?: Error; n: number }> {
  state: { error?: Error; n: number } = { n: 0 };
  static getDerivedStateFromError(error: Error) {
    return { error };
  }
  componentDidCatch(error: Error) {
    console.error('UI crashed', error);
  }
  render() {
    if (!this.state.error) return <div key={this.state.n} className="contents">{this.props.children}</div>;
    return (
      <div className="boot-failure">
        <div className="boot-box" role="alert">
          <h1 className="boot-title">{translate('crash.title')}</h1>
          <p>{translate('crash.body')}</p>
          <pre className="boot-error">{this.state.error.message}</pre>
          <div className="row gap8">
            <Button onClick={() => this.setState((s) => ({ error: undefined, n: s.n + 1 }))}>{translate('crash.retry')}</Button>
            <Button variant="primary" onClick={() => window.location.reload()}>
              {translate('crash.reload')}
            </Button>
          </div>
        </div>
      </div>
    );
  }
}

/** Applies theme, accent, text size, compact mode and language whenever they change. */
function useAppearance(): 'dark' | 'light' {
  const uiSettings = useApp((s) => s.settings.ui);
  const [theme, setTheme] = useState<'dark' | 'light'>('dark');
  useEffect(() => {
    setTheme(applyTheme(uiSettings));
    if (uiSettings.theme !== 'system') return;
    const m = window.matchMedia?.('(prefers-color-scheme: light)');
    const on = () => setTheme(applyTheme(uiSettings));
    m?.addEventListener?.('change', on);
    return () => m?.removeEventListener?.('change', on);
  }, [uiSettings]);
  useEffect(() => {
    const lang = resolveLanguage(uiSettings.language);
    let current = true; // a later change wins over a table still loading
    void loadLanguage(lang)
      .catch((e) => console.error('voxharbor: texts failed to load', e))
      .then(() => {
        if (!current) return;
        localeStore.setState({ locale: lang });
        document.documentElement.lang = lang;
      });
    if (hasBackend()) Promise.resolve().then(() => api().SetUILanguage(lang)).catch(() => undefined);
    return () => {
      current = false;
    };
  }, [uiSettings.language]);
  return theme;
}

function TitleStrip() {
  const name = useApp((s) => s.state.server?.name);
  if (!isMacPlatform()) return null;
  return <div className="title-strip">{name ? name + ' — voxharbor' : 'voxharbor'}</div>;
}

export function AppRoot() {
  const theme = useAppearance();
  const session = useApp((s) => inSession(s.state));
  // The session's view loads while the connection is made.
  const connecting = useApp((s) => s.state.conn.status !== 'disconnected');
  const settings = useLatch(useUi((s) => s.settingsOpen));
  const palette = useLatch(useUi((s) => s.paletteOpen));
  const dialogs = useLatch(useUi((s) => s.dialogs.length > 0));
  useT();
  useEffect(() => installWindowShortcuts(), []);
  useEffect(() => {
    if (connecting) void SessionScreen.preload();
  }, [connecting]);
  return (
    <Tooltip.Provider delayDuration={200} skipDelayDuration={500}>
      {/* Everything sits inside the boundary: a failing dialog, overlay or
          toast shows the crash box instead of blanking the window. */}
      <ErrorBoundary>
        <TitleStrip />
        {session ? <SessionScreen /> : <HomeScreen />}
        {settings ? <SettingsOverlay /> : null}
        {palette ? <CommandPalette /> : null}
        {dialogs ? <DialogStack /> : null}
        <PokeViewer />
        <SessionEndDialog />
        <CertificatePrompt />
        <MicConsentDialog />
        <Toaster
          theme={theme}
          position={session ? 'top-right' : 'bottom-right'}
          offset={session ? { top: 'calc(var(--titlebar-h) + 5.5rem + 8px)', right: 16 } : 16}
          visibleToasts={4}
          gap={8}
          expand
          closeButton
        />
      </ErrorBoundary>
    </Tooltip.Provider>
  );
}
