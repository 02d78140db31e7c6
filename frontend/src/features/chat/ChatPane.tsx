// The chat section of the in-session screen: tabs, header, welcome banner,
// the list of the shown chat, the composer and the drop overlay. Typing a
// character anywhere else focuses the composer.
import { Upload } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { chatHooks } from '../../app/boot';
import { useT } from '../../i18n/translate';
import { appStore, isConnected, isReconnecting, useApp } from '../../app/appStore';
import { uiStore, useUi } from '../../app/uiStore';
import { onUnsent, uploadFiles } from './chatActions';
import { ChatHeader, WelcomeBanner } from './ChatHeader';
import { activeTabOf, ChatTabs, useTabs } from './ChatTabs';
import { Composer } from './Composer';
import { hidCode } from './hidCodes';
import { MessageList } from './MessageList';
import './chat.css';

chatHooks.unsent = (p) => onUnsent(p as Parameters<typeof onUnsent>[0]);

const INTERACTIVE = 'input, textarea, select, button, a[href], [contenteditable=""], [contenteditable="true"], [role=button], [role=link], [role=tab], [role=tree], [role=treeitem], [role=menuitem], [role=option], [role=listbox], [role=slider], [role=switch], [role=checkbox], [role=radio], [data-stream-tile]';

function boundCodes(): Set<number> {
  const h = appStore.getState().settings.hotkeys;
  const out = new Set<number>();
  const add = (list: { keys: number[] }[] | undefined) => list?.forEach((b) => b.keys?.forEach((k) => out.add(k)));
  add(h.pushToTalk);
  add(h.toggleMute);
  add(h.toggleDeafen);
  add(h.toggleAway);
  add(h.screenStop);
  add(h.whispers?.map((w) => w.binding));
  return out;
}

/** Whether a key press anywhere should move focus to the composer. */
export function typesIntoComposer(e: KeyboardEvent): boolean {
  if (e.ctrlKey || e.metaKey || e.altKey || e.repeat || e.isComposing) return false;
  if ([...e.key].length !== 1 || e.key === ' ') return false;
  const ui = uiStore.getState();
  if (ui.capturing || ui.dialogs.length || ui.settingsOpen || ui.paletteOpen) return false;
  if (document.querySelector('[role=menu], [role=dialog]')) return false;
  const active = document.activeElement as HTMLElement | null;
  if (active && active !== document.body && active.closest(INTERACTIVE)) return false;
  const code = hidCode(e.code);
  if (code !== undefined && boundCodes().has(code)) return false;
  return true;
}

export function ChatPane() {
  const t = useT();
  const tabs = useTabs();
  const stored = useUi((s) => s.activeTab);
  const active = activeTabOf(tabs, stored);
  const connected = useApp((s) => isConnected(s.state));
  const reconnecting = useApp((s) => isReconnecting(s.state));
  const serverName = useApp((s) => s.state.server?.name ?? '');
  const composer = useRef<HTMLTextAreaElement>(null);
  const [dragging, setDragging] = useState(false);
  const drags = useRef(0);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (composer.current && !composer.current.disabled && typesIntoComposer(e)) composer.current.focus();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);

  const placeholder = !connected
    ? t('chat.notConnected')
    : active.kind === 'server'
      ? t('chat.placeholderServer')
      : active.kind === 'channel'
        ? t('chat.placeholderChannel', { name: active.label })
        : t('chat.placeholderDm', { name: active.label });
  const hint = connected && active.kind === 'dm' && !active.online ? t('chat.dmOfflineHint', { name: active.label }) : undefined;
  const title = active.kind === 'server' ? serverName : active.label;

  const hasFiles = (e: React.DragEvent) => [...e.dataTransfer.types].includes('Files');
  return (
    <section
      className="chat-pane"
      aria-label={t('chat.title')}
      onDragEnter={(e) => {
        if (!connected || !hasFiles(e)) return;
        e.preventDefault();
        drags.current++;
        setDragging(true);
      }}
      onDragOver={(e) => {
        if (connected && hasFiles(e)) e.preventDefault();
      }}
      onDragLeave={() => {
        drags.current = Math.max(0, drags.current - 1);
        if (drags.current === 0) setDragging(false);
      }}
      onDrop={(e) => {
        drags.current = 0;
        setDragging(false);
        if (!connected || !hasFiles(e)) return;
        e.preventDefault();
        void uploadFiles(active.key, [...e.dataTransfer.files]);
      }}
    >
      <ChatTabs tabs={tabs} active={active} />
      <ChatHeader tab={active} />
      <WelcomeBanner />
      <div className={`chat-body${reconnecting ? ' stale' : ''}`}>
        <MessageList key={active.key} chatKey={active.key} title={title} />
      </div>
      <Composer ref={composer} chatKey={active.key} enabled={connected} placeholder={placeholder} hint={hint} />
      {dragging ? (
        <div className="drop-overlay" aria-hidden>
          <Upload size={32} />
          <span>{t('chat.dropToUpload')}</span>
        </div>
      ) : null}
    </section>
  );
}
