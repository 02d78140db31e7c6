// The screen of a session: sidebar with tree and self panel, the streams and
// the chat.
import { ChatPane } from '../features/chat/ChatPane';
import { MySharesPanel } from '../features/streams/MySharesPanel';
import { SharePicker } from '../features/streams/SharePicker';
import { StreamChatSplit } from '../features/streams/StreamChatSplit';
import { startTransition, useEffect, useRef, useState } from 'react';
import { useT } from '../i18n/translate';
import { appStore, useApp } from './appStore';
import { editSettings } from './settingsSync';
import { ChannelTree } from '../features/tree/ChannelTree';
import { ReconnectBanner } from '../features/session/ReconnectBanner';
import { SelfPanel } from '../features/session/SelfPanel';
import { ServerHeader } from '../features/session/ServerHeader';
import { clampSidebar, SIDEBAR_DEFAULT, sidebarMax, SIDEBAR_MIN } from './sizes';

function useWindowWidth(): number {
  const [w, setW] = useState(() => window.innerWidth);
  useEffect(() => {
    const on = () => setW(window.innerWidth);
    window.addEventListener('resize', on);
    return () => window.removeEventListener('resize', on);
  }, []);
  return w;
}

function storeWidth(w: number): void {
  editSettings((s) => void (s.ui.chatWidth = Math.round(w)));
}

// The chat (its history, markup and date formats) comes in the frame after
// the one that shows the session's sidebar: on a large server the channel
// tree is what the user looks for first, and it is not held back by it.
function ChatArea() {
  const [shown, setShown] = useState(false);
  useEffect(() => {
    const id = requestAnimationFrame(() => startTransition(() => setShown(true)));
    return () => cancelAnimationFrame(id);
  }, []);
  return (
    <main className="chat-area">
      {shown && (
        <StreamChatSplit>
          <ChatPane />
        </StreamChatSplit>
      )}
    </main>
  );
}

export function SessionScreen() {
  const t = useT();
  const reconnecting = useApp((s) => s.state.conn.status === 'reconnecting');
  const stored = useApp((s) => s.settings.ui.chatWidth);
  const winW = useWindowWidth();
  // The user's width is kept apart from the shown one: a window made narrow
  // squeezes the sidebar for a while, and growing it again brings the user's
  // width back.
  const [wanted, setWanted] = useState(() => stored || SIDEBAR_DEFAULT);
  const width = clampSidebar(wanted, winW);
  const drag = useRef<{ x: number; w: number } | undefined>(undefined);

  useEffect(() => {
    if (!drag.current && stored) setWanted(stored);
  }, [stored]);

  const choose = (w: number) => {
    setWanted(w);
    storeWidth(w);
  };
  const onPointerDown = (e: React.PointerEvent) => {
    (e.target as HTMLElement).setPointerCapture(e.pointerId);
    drag.current = { x: e.clientX, w: width };
  };
  const onPointerMove = (e: React.PointerEvent) => {
    if (!drag.current) return;
    setWanted(clampSidebar(drag.current.w + e.clientX - drag.current.x, window.innerWidth));
  };
  const endDrag = () => {
    if (!drag.current) return;
    drag.current = undefined;
    setWanted((w) => {
      storeWidth(w);
      return w;
    });
  };
  const onKey = (e: React.KeyboardEvent) => {
    if (e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') return;
    e.preventDefault();
    choose(clampSidebar(width + (e.key === 'ArrowRight' ? 16 : -16), window.innerWidth));
  };

  return (
    <div className="session">
      <ReconnectBanner />
      <div className="session-row">
        <aside className="sidebar" aria-label={t('sidebar.label')} style={{ width }}>
          <div className={`sidebar-live ${reconnecting ? 'stale' : ''}`} aria-busy={reconnecting || undefined} inert={reconnecting || undefined}>
            <ServerHeader />
            <ChannelTree />
          </div>
          <MySharesPanel />
          <SelfPanel />
        </aside>
        <div
          role="separator"
          aria-orientation="vertical"
          aria-label={t('sidebar.resize')}
          aria-valuenow={Math.round(width)}
          aria-valuemin={SIDEBAR_MIN}
          aria-valuemax={sidebarMax(winW)}
          tabIndex={0}
          className="resize-handle"
          onPointerDown={onPointerDown}
          onPointerMove={onPointerMove}
          onPointerUp={endDrag}
          onPointerCancel={endDrag}
          onKeyDown={onKey}
          onDoubleClick={() => choose(clampSidebar(SIDEBAR_DEFAULT, window.innerWidth))}
        />
        <ChatArea />
      </div>
      <SharePicker />
    </div>
  );
}

void appStore;
