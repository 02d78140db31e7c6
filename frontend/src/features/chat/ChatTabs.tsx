// The chat tabs: server, own channel, one per open direct message, with
// unread and mention badges; the bar scrolls sideways when it is full.
import { ChevronLeft, ChevronRight, Globe, Volume2, VolumeX, X } from 'lucide-react';
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { closeDirectMessage } from '../../app/actions';
import { useT } from '../../i18n/translate';
import { useApp } from '../../app/appStore';
import { ui, useUi } from '../../app/uiStore';
import { UserAvatar } from '../../app/UserAvatar';
import { Tip } from '../../ui/controls';

export interface TabSpec {
  id: string;
  key: string;
  label: string;
  kind: 'server' | 'channel' | 'dm';
  noVoice?: boolean;
  uid?: string;
  online?: boolean;
}

/** The tab list of the current state. */
export function useTabs(): TabSpec[] {
  const t = useT();
  const own = useApp((s) => s.state.self?.channel ?? 0);
  const channel = useApp((s) => (own ? s.channelsById.get(own) : undefined));
  const dms = useApp((s) => s.state.openDms);
  const tabs: TabSpec[] = [{ id: 'server', key: 'server', label: t('chat.server'), kind: 'server' }];
  if (own > 0) tabs.push({ id: 'channel', key: 'channel:' + own, label: channel?.name || t('chat.channel'), kind: 'channel', noVoice: !!channel?.noVoice });
  for (const d of dms) tabs.push({ id: 'dm:' + d.uid, key: 'dm:' + d.uid, label: d.nick || d.uid.slice(0, 8), kind: 'dm', uid: d.uid, online: !!d.online });
  return tabs;
}

/** The shown tab: the stored one when listed, else "channel" when present, else "server". */
export function activeTabOf(tabs: TabSpec[], stored: string): TabSpec {
  return tabs.find((x) => x.id === stored) ?? tabs.find((x) => x.id === 'channel') ?? tabs[0];
}

function badgeText(n: number): string {
  return n > 99 ? '99+' : String(n);
}

const TAB_MIN = 128;

export function ChatTabs({ tabs, active }: { tabs: TabSpec[]; active: TabSpec }) {
  const t = useT();
  const unread = useApp((s) => s.state.unread);
  const mentions = useApp((s) => s.state.mentions);
  const stored = useUi((s) => s.activeTab);
  const bar = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(0);
  const [edges, setEdges] = useState({ left: false, right: false });

  useEffect(() => {
    if (stored !== active.id) ui.setTab(active.id);
  }, [stored, active.id]);

  const measure = () => {
    const el = bar.current;
    if (!el) return;
    setWidth(el.clientWidth);
    setEdges({ left: el.scrollLeft > 1, right: el.scrollLeft + el.clientWidth < el.scrollWidth - 1 });
  };
  useLayoutEffect(() => {
    measure();
    const el = bar.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, [tabs.length]);
  useEffect(() => {
    bar.current?.querySelector<HTMLElement>('[aria-selected="true"]')?.scrollIntoView?.({ block: 'nearest', inline: 'nearest' });
  }, [active.id]);

  const compact = width > 0 && tabs.length * TAB_MIN > width;
  const scrollBy = (dir: 1 | -1) => {
    const el = bar.current;
    if (el) el.scrollBy({ left: dir * Math.max(120, el.clientWidth * 0.6), behavior: 'smooth' });
  };
  const onKey = (e: React.KeyboardEvent, i: number) => {
    if (e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') return;
    e.preventDefault();
    const n = (i + (e.key === 'ArrowRight' ? 1 : -1) + tabs.length) % tabs.length;
    ui.setTab(tabs[n].id);
    requestAnimationFrame(() => bar.current?.querySelector<HTMLElement>(`[data-tab="${CSS.escape(tabs[n].id)}"]`)?.focus());
  };

  return (
    <div className="chat-tabs-wrap">
      {edges.left ? (
        <button type="button" className="icon-btn icon-btn-sm tabs-arrow" aria-label={t('chat.scrollTabsLeft')} onClick={() => scrollBy(-1)}>
          <ChevronLeft size={16} aria-hidden />
        </button>
      ) : null}
      <div
        ref={bar}
        className="chat-tabs"
        role="tablist"
        aria-label={t('chat.conversations')}
        onScroll={measure}
        onWheel={(e) => {
          if (bar.current && Math.abs(e.deltaY) > Math.abs(e.deltaX)) bar.current.scrollLeft += e.deltaY;
        }}
      >
        {tabs.map((tab, i) => {
          const selected = tab.id === active.id;
          const m = mentions[tab.key] ?? 0;
          const u = unread[tab.key] ?? 0;
          const iconOnly = compact && tab.kind === 'dm' && !selected;
          const icon =
            tab.kind === 'server' ? (
              <Globe size={15} aria-hidden />
            ) : tab.kind === 'channel' ? (
              tab.noVoice ? <VolumeX size={15} aria-hidden /> : <Volume2 size={15} aria-hidden />
            ) : (
              <span className="tab-avatar">
                <UserAvatar uid={tab.uid} nick={tab.label} size={16} />
                <span className={`presence ${tab.online ? 'on' : 'off'}`} aria-hidden />
              </span>
            );
          const el = (
            <div
              role="tab"
              data-tab={tab.id}
              aria-selected={selected}
              aria-label={tab.label}
              tabIndex={selected ? 0 : -1}
              className={`chat-tab${selected ? ' active' : ''}${iconOnly ? ' icon-only' : ''}`}
              onClick={() => ui.setTab(tab.id)}
              onKeyDown={(e) => {
                if (e.target !== e.currentTarget) return;
                if (e.key === 'Enter' || e.key === ' ') {
                  e.preventDefault();
                  ui.setTab(tab.id);
                } else onKey(e, i);
              }}
              onMouseDown={(e) => tab.kind === 'dm' && e.button === 1 && e.preventDefault()}
              onAuxClick={(e) => {
                if (tab.kind === 'dm' && e.button === 1) void closeDirectMessage(tab.uid!);
              }}
            >
              {icon}
              {iconOnly ? null : <bdi className="tab-label ellipsis">{tab.label}</bdi>}
              {!selected && m > 0 ? (
                <span className="count-badge mention">@{badgeText(m)}</span>
              ) : !selected && u > 0 ? (
                <span className="count-badge">{badgeText(u)}</span>
              ) : null}
              {tab.kind === 'dm' ? (
                <button
                  type="button"
                  className="tab-close"
                  tabIndex={-1}
                  aria-label={t('chat.closeDm', { name: tab.label })}
                  onClick={(e) => {
                    e.stopPropagation();
                    void closeDirectMessage(tab.uid!);
                  }}
                >
                  <X size={12} aria-hidden />
                </button>
              ) : null}
            </div>
          );
          return iconOnly ? (
            <Tip key={tab.id} label={tab.label}>
              {el}
            </Tip>
          ) : (
            <span key={tab.id} className="contents">
              {el}
            </span>
          );
        })}
      </div>
      {edges.right ? (
        <button type="button" className="icon-btn icon-btn-sm tabs-arrow" aria-label={t('chat.scrollTabsRight')} onClick={() => scrollBy(1)}>
          <ChevronRight size={16} aria-hidden />
        </button>
      ) : null}
    </div>
  );
}
