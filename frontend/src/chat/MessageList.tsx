// The virtualised list of one chat. Rows are keyed by item ("m:41", "p:3"),
// so measured sizes stay with their rows when older pages are prepended;
// the top visible message keeps its place across a prepend. The list follows
// the end while it is at the end, loads older pages near the top, draws the
// unread divider, marks the chat read and remembers its place per chat.
import { measureElement, useVirtualizer, type VirtualItem, type Virtualizer } from '@tanstack/react-virtual';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import type { ChatMessage, UserView } from '../backend/types';
import { useT } from '../i18n/translate';
import { appStore, emptyChatLog, isConnected, useApp, type ChatLog, type SystemLine } from '../stores/appStore';
import { useUi } from '../stores/uiStore';
import { Button } from '../views/controls';
import { loadInitial, loadOlder, markRead } from './chatActions';
import { buildChatItems, estimateItemSize, firstUnread, mentionsSelf, sizeShape, type ChatItem } from './chatItems';
import { chatPlainText, cutText, parseChatText } from './chatText';
import { DateRow, SystemRow, TopRow } from './ListRows';
import { MessageRow, noteListWheel, type RowContext } from './MessageRow';

const END_SLACK = 48;
const OLDER_AT = 300;
const USER_SCROLL_MS = 1000;
const FLASH_MS = 1600;
const ANNOUNCE_MAX = 200;

interface Remembered {
  offset: number;
  following: boolean;
  cache: VirtualItem[];
}
/** Where each chat's list was left, for the page's lifetime. */
const remembered = new Map<string, Remembered>();

const NO_LINES: SystemLine[] = [];
const EMPTY_LOG = emptyChatLog();

/** The online nicks (unique), kept as the same list while the set is unchanged. */
function useNickSet(users: readonly UserView[]): readonly string[] {
  const ref = useRef<{ users?: readonly UserView[]; sig: string; list: string[] }>({ sig: '', list: [] });
  // The list re-renders on every scroll step: the set is only rebuilt when the users change.
  if (ref.current.users === users) return ref.current.list;
  const list = [...new Set(users.map((u) => u.nick).filter(Boolean))].sort();
  const sig = list.join('\n');
  ref.current = sig === ref.current.sig ? { ...ref.current, users } : { users, sig, list };
  return ref.current.list;
}

export function MessageList({ chatKey, title }: { chatKey: string; title: string }) {
  const t = useT();
  const log: ChatLog = useApp((s) => s.chats[chatKey]) ?? EMPTY_LOG;
  const showJoin = useApp((s) => s.settings.notifications.showJoinLeave);
  const system = useApp((s) => (showJoin ? s.system[chatKey] : undefined)) ?? NO_LINES;
  const selfUid = useApp((s) => s.state.self?.uid);
  const selfNick = useApp((s) => s.state.self?.nick ?? '');
  const connected = useApp((s) => isConnected(s.state));
  const canDeleteAny = useApp((s) => !!s.state.self?.perms?.deleteAnyMessage);
  const clock24h = useApp((s) => s.settings.ui.clock24h);
  const users = useApp((s) => s.state.users);
  const unreadCount = useApp((s) => s.state.unread[chatKey] ?? 0);
  const mentionCount = useApp((s) => s.state.mentions[chatKey] ?? 0);
  const focused = useUi((s) => s.windowFocused);
  const settingsOpen = useUi((s) => s.settingsOpen);
  const editingId = useUi((s) => s.composers[chatKey]?.editing);
  const jump = useUi((s) => s.jump);
  const nicks = useNickSet(users);

  // Nick by user id for reaction tooltips: read through a ref so rows keep their props.
  const nickMap = useRef(new Map<string, string>());
  nickMap.current = useMemo(() => {
    const m = new Map<string, string>();
    for (const x of log.messages) m.set(x.fromUid, x.fromNick);
    for (const u of users) m.set(u.uid, u.nick);
    return m;
  }, [log.messages, users]);
  const nickOf = useCallback((uid: string) => nickMap.current.get(uid), []);
  const ctx: RowContext = useMemo(
    () => ({ chatKey, selfUid, selfNick, nicks, connected, canDeleteAny, clock24h, nickOf }),
    [chatKey, selfUid, selfNick, nicks, connected, canDeleteAny, clock24h, nickOf],
  );

  // The unread divider: the count when the list opened, raised while the window was away.
  const dividerCount = useRef(unreadCount);
  const [dividerGen, setDividerGen] = useState(0);
  useEffect(() => {
    if ((!focused || settingsOpen) && unreadCount > dividerCount.current) {
      dividerCount.current = unreadCount;
      setDividerGen((n) => n + 1);
    }
  }, [focused, settingsOpen, unreadCount]);
  const [unreadId, setUnreadId] = useState<number>();
  useEffect(() => {
    if (log.loaded) setUnreadId(firstUnread(log.messages, dividerCount.current, selfUid));
    // Fixed once loaded; only a raised count moves it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [log.loaded, dividerGen]);
  const pendingCount = log.pending.length;
  const pendingSeen = useRef(pendingCount);
  useEffect(() => {
    if (pendingCount > pendingSeen.current) {
      dividerCount.current = 0;
      setUnreadId(undefined);
    }
  }, [pendingCount]);

  const items: ChatItem[] = useMemo(
    () => [{ kind: 'top', key: 'top' } as ChatItem, ...buildChatItems({ messages: log.messages, system, pending: log.pending, unreadId })],
    [log.messages, system, log.pending, unreadId],
  );
  const itemsRef = useRef(items);
  itemsRef.current = items;

  const memory = log.loaded ? remembered.get(chatKey) : undefined;
  const [initial] = useState(memory);
  const parentRef = useRef<HTMLDivElement>(null);
  // A row is first estimated from the last measured row of its shape: with
  // the estimate right, measuring it changes nothing above it. A row keeps
  // its first estimate until it is measured, so what is learned later never
  // moves rows that are laid out by estimate (the anchor would drift).
  const learned = useRef(new Map<string, number>());
  const estimates = useRef(new Map<string, number>());
  const estimateSize = useCallback(
    (i: number) => {
      const it = items[i];
      let size = estimates.current.get(it.key);
      if (size === undefined) {
        const shape = sizeShape(it);
        size = (shape !== undefined ? learned.current.get(shape) : undefined) ?? estimateItemSize(it);
        if (it.kind !== 'top') estimates.current.set(it.key, size);
      }
      return size;
    },
    [items],
  );
  const measure = useCallback((el: Element, entry: ResizeObserverEntry | undefined, inst: Virtualizer<HTMLDivElement, Element>) => {
    const size = measureElement(el, entry, inst);
    const it = itemsRef.current[Number((el as HTMLElement).dataset.index)];
    const shape = it && sizeShape(it);
    if (shape !== undefined && size > 0) learned.current.set(shape, size);
    return size;
  }, []);
  const getItemKey = useCallback((i: number) => items[i].key, [items]);
  const v = useVirtualizer({
    count: items.length,
    getScrollElement: () => parentRef.current,
    estimateSize,
    getItemKey,
    measureElement: measure,
    overscan: 4,
    initialOffset: initial?.offset,
    initialMeasurementsCache: initial?.cache,
  });

  const following = useRef(initial ? initial.following : true);
  const lastUserInput = useRef(0);
  const [atEnd, setAtEnd] = useState(following.current);
  const [newCount, setNewCount] = useState(0);
  const [isFollowing, setIsFollowing] = useState(following.current);
  const setFollowing = (on: boolean) => {
    following.current = on;
    setIsFollowing(on);
    if (on) {
      setNewCount(0);
      anchorLocked.current = false;
    }
  };
  // The first visible message and its distance from the top of the view.
  // After a prepend it stays locked in place while the new rows are measured,
  // until the user scrolls again.
  const anchor = useRef<{ key: string; delta: number } | undefined>(undefined);
  const anchorLocked = useRef(false);

  const noteAnchor = () => {
    const el = parentRef.current;
    if (!el) return;
    // From the drawn rows: the virtualiser's own offset may lag behind the scroll.
    const top = el.getBoundingClientRect().top;
    for (const row of el.querySelectorAll<HTMLElement>('.vrow')) {
      const it = itemsRef.current[Number(row.dataset.index)];
      if (it?.kind !== 'msg') continue;
      const r = row.getBoundingClientRect();
      if (r.bottom <= top + 1) continue;
      const start = v.measurementsCache[Number(row.dataset.index)]?.start;
      if (start === undefined) continue;
      anchor.current = { key: it.key, delta: start - el.scrollTop };
      return;
    }
  };

  const toEnd = () => {
    const el = parentRef.current;
    if (el) el.scrollTop = el.scrollHeight;
  };

  const maybeLoadOlder = () => {
    const el = parentRef.current;
    if (!el) return;
    const l = appStore.getState().chats[chatKey];
    if (!l?.loaded || !l.more || l.loadingOlder) return;
    if ((!following.current && el.scrollTop < OLDER_AT) || el.scrollHeight < el.clientHeight + OLDER_AT) void loadOlder(chatKey);
  };

  const onScroll = () => {
    const el = parentRef.current;
    if (!el) return;
    const dist = el.scrollHeight - el.scrollTop - el.clientHeight;
    const end = dist <= END_SLACK;
    setAtEnd(end);
    if (end) {
      if (!following.current) setFollowing(true);
    } else if (following.current && performance.now() - lastUserInput.current < USER_SCROLL_MS) setFollowing(false);
    if (!anchorLocked.current) noteAnchor();
    maybeLoadOlder();
  };

  // Initial load when shown, connected and not loaded.
  useEffect(() => {
    if (connected && !log.loaded) void loadInitial(chatKey);
  }, [connected, log.loaded, chatKey]);

  // Keep the top visible message in place when rows are prepended; follow the end otherwise.
  const firstKey = items.find((x) => x.kind === 'msg')?.key ?? '';
  const prevFirst = useRef(firstKey);
  const total = v.getTotalSize();
  useLayoutEffect(() => {
    const el = parentRef.current;
    if (!el) return;
    if (following.current) {
      toEnd();
    } else if (anchor.current && (firstKey !== prevFirst.current || anchorLocked.current)) {
      anchorLocked.current = true;
      const idx = items.findIndex((x) => x.key === anchor.current!.key);
      if (idx >= 0) {
        v.getVirtualItems();
        const start = v.measurementsCache[idx]?.start;
        if (start !== undefined && Math.abs(el.scrollTop - (start - anchor.current.delta)) >= 1) el.scrollTop = start - anchor.current.delta;
      }
    } else noteAnchor();
    prevFirst.current = firstKey;
    maybeLoadOlder();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [items, total]);

  // Stay at the end while following when the list's own size changes.
  useEffect(() => {
    const el = parentRef.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(() => following.current && toEnd());
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  // New messages: own ones resume following; others raise the counter and are announced.
  const newest = log.messages[log.messages.length - 1];
  const prevNewest = useRef<ChatMessage | undefined>(log.loaded ? newest : undefined);
  const [announce, setAnnounce] = useState('');
  useEffect(() => {
    const before = prevNewest.current;
    prevNewest.current = newest;
    if (!newest || !before || newest.id <= before.id || !log.loaded) return;
    const own = !!selfUid && newest.fromUid === selfUid;
    if (own) {
      setFollowing(true);
      toEnd();
      return;
    }
    if (!following.current) setNewCount((n) => n + 1);
    const text = newest.text ? chatPlainText(parseChatText(newest.text, nicks, selfNick)) : t('chat.attachment');
    setAnnounce(t('chat.announce', { nick: newest.fromNick, text: cutText(text, ANNOUNCE_MAX) }));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [newest]);
  useEffect(() => {
    if (pendingCount > pendingSeen.current) {
      setFollowing(true);
      toEnd();
    }
    pendingSeen.current = pendingCount;
  }, [pendingCount]);

  // Marking read.
  const hasUnread = unreadCount + mentionCount > 0;
  useEffect(() => {
    if (focused && !settingsOpen && connected && atEnd && hasUnread) markRead(chatKey);
  }, [focused, settingsOpen, connected, atEnd, hasUnread, newest?.id, chatKey]);

  // Jump to a message (from a reply).
  const [flashKey, setFlashKey] = useState<string>();
  useEffect(() => {
    if (!jump || jump.key !== chatKey) return;
    const key = 'm:' + jump.id;
    const idx = itemsRef.current.findIndex((x) => x.key === key);
    if (idx < 0) return;
    setFollowing(false);
    v.scrollToIndex(idx, { align: 'center' });
    setFlashKey(key);
    const timer = setTimeout(() => setFlashKey(undefined), FLASH_MS);
    return () => clearTimeout(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [jump?.n]);

  // Remember the place when the list is left.
  useEffect(
    () => () => {
      const el = parentRef.current;
      if (!el || !appStore.getState().chats[chatKey]?.loaded) return;
      remembered.set(chatKey, { offset: el.scrollTop, following: following.current, cache: v.measurementsCache.slice() });
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [chatKey],
  );

  // Up and Down move between message rows, Home and End to the first and last.
  const focusItem = (idx: number) => {
    const key = itemsRef.current[idx]?.key;
    if (!key) return;
    v.scrollToIndex(idx, { align: 'auto' });
    const tryFocus = (n: number) => {
      const el = parentRef.current?.querySelector<HTMLElement>(`[data-key="${CSS.escape(key)}"]`);
      if (el) el.focus({ preventScroll: true });
      else if (n > 0) requestAnimationFrame(() => tryFocus(n - 1));
    };
    requestAnimationFrame(() => tryFocus(3));
  };
  const onKeyDown = (e: React.KeyboardEvent) => {
    userInput();
    if (!['ArrowUp', 'ArrowDown', 'Home', 'End'].includes(e.key)) return;
    const target = e.target as HTMLElement;
    if (target !== parentRef.current && !target.matches('[data-key]')) return;
    const list = itemsRef.current;
    const msgIdx = list.map((x, i) => (x.kind === 'msg' ? i : -1)).filter((i) => i >= 0);
    if (!msgIdx.length) return;
    e.preventDefault();
    const cur = list.findIndex((x) => x.key === target.dataset.key);
    let next: number;
    if (e.key === 'Home') next = msgIdx[0];
    else if (e.key === 'End') {
      next = msgIdx[msgIdx.length - 1];
      setFollowing(true);
    } else if (cur < 0) next = e.key === 'ArrowUp' ? msgIdx[msgIdx.length - 1] : msgIdx[0];
    else {
      const pos = msgIdx.indexOf(cur);
      next = msgIdx[Math.max(0, Math.min(msgIdx.length - 1, pos + (e.key === 'ArrowUp' ? -1 : 1)))];
    }
    focusItem(next);
  };
  const userInput = () => {
    lastUserInput.current = performance.now();
    anchorLocked.current = false;
  };

  const renderItem = (it: ChatItem) => {
    switch (it.kind) {
      case 'top':
        return <TopRow chatKey={chatKey} loading={log.loadingOlder || (log.loading && !log.messages.length)} more={log.more && log.loaded} title={title} />;
      case 'date':
        return <DateRow ts={it.ts} />;
      case 'system':
        return <SystemRow line={it.line} clock24h={clock24h} selfUid={selfUid} />;
      case 'msg':
        return (
          <MessageRow
            item={it}
            ctx={ctx}
            mention={!it.pending && mentionsSelf(it.msg, selfUid, selfNick)}
            editing={editingId === it.msg.id && !it.pending}
            flash={flashKey === it.key}
          />
        );
    }
  };

  return (
    <div className="msg-list-wrap">
      <div
        ref={parentRef}
        className="msg-scroll"
        role="log"
        aria-live="off"
        aria-label={t('chat.messages')}
        tabIndex={0}
        onScroll={onScroll}
        onWheel={() => {
          noteListWheel();
          userInput();
        }}
        onTouchMove={userInput}
        onPointerDown={userInput}
        onKeyDown={onKeyDown}
      >
        <div className="msg-track" style={{ height: total }}>
          {v.getVirtualItems().map((vi) => {
            const it = items[vi.index];
            if (!it) return null;
            return (
              <div key={vi.key} data-index={vi.index} ref={v.measureElement} className="vrow" style={{ transform: `translateY(${vi.start}px)` }}>
                {renderItem(it)}
              </div>
            );
          })}
        </div>
      </div>
      {!isFollowing ? (
        <Button
          variant={newCount > 0 ? 'primary' : 'secondary'}
          size="sm"
          className="jump-present"
          onClick={() => {
            setFollowing(true);
            toEnd();
            v.scrollToIndex(items.length - 1, { align: 'end' });
          }}
        >
          {newCount > 0 ? t('chat.newMessages', { count: newCount }) : t('chat.jumpToPresent')}
        </Button>
      ) : null}
      <div className="sr-only" role="status" aria-live="polite">
        {announce}
      </div>
    </div>
  );
}
