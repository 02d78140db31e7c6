// The virtualised list of one chat. Rows are keyed by item ("m:41", "p:3"),
// so measured sizes stay with their rows when older pages are prepended;
// the top visible message keeps its place across a prepend. The list follows
// the end while it is at the end, loads older pages near the top, draws the
// unread divider, marks the chat read and remembers its place per chat.
// The virtualiser and the rows live in VisibleRows: scrolling re-renders only
// that part.
import type { VirtualItem } from '@tanstack/react-virtual';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import type { ChatMessage, UserView } from '../../backend/types';
import { useT } from '../../i18n/translate';
import { appStore, emptyChatLog, isConnected, useApp, type ChatLog, type SystemLine } from '../../app/appStore';
import { useUi } from '../../app/uiStore';
import { Button } from '../../ui/controls';
import { loadInitial, loadOlder, markRead } from './chatActions';
import { buildChatItems, firstUnread, type ChatItem } from './chatItems';
import { chatPlainText, cutText, parseChatText } from './chatText';
import { topVisibleMessage, type ListAnchor } from './listAnchor';
import { noteListWheel } from './MessageRow';
import type { RowContext } from './rowContext';
import { rowPositions, VisibleRows, type ListVirtualizer, type RowState, type TopState } from './VisibleRows';

const END_SLACK = 48;
const OLDER_AT = 300;
const USER_SCROLL_MS = 1000;
const FLASH_MS = 1600;
const ANNOUNCE_MAX = 200;
const ANNOUNCE_LINES = 5;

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
  // Rebuilt only when the user list changes; the same list while the set is unchanged (rows compare it by identity).
  if (ref.current.users === users) return ref.current.list;
  // A change that kept every nick in its place (the usual one: a mute, a
  // status) keeps the set without sorting thousands of nicks again.
  const before = ref.current.users;
  if (before && before.length === users.length && users.every((u, i) => u === before[i] || u.nick === before[i].nick)) {
    ref.current = { ...ref.current, users };
    return ref.current.list;
  }
  const list = [...new Set(users.map((u) => u.nick).filter(Boolean))].sort();
  const sig = list.join('\n');
  ref.current = sig === ref.current.sig ? { ...ref.current, users } : { users, sig, list };
  return ref.current.list;
}

/**
 * The user list as far as names go: the earlier list itself while every
 * place keeps its user id and nick, so what is built from names alone is
 * not built again for a mute or a status.
 */
function useSameNames(users: readonly UserView[]): readonly UserView[] {
  const ref = useRef(users);
  const before = ref.current;
  if (before !== users && (before.length !== users.length || users.some((u, i) => u !== before[i] && (u.uid !== before[i].uid || u.nick !== before[i].nick)))) ref.current = users;
  return ref.current;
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
  const named = useSameNames(users);

  // Nick by user id for reaction tooltips: read through a ref so rows keep their props.
  const nickMap = useRef(new Map<string, string>());
  nickMap.current = useMemo(() => {
    const m = new Map<string, string>();
    for (const x of log.messages) m.set(x.fromUid, x.fromNick);
    for (const u of named) m.set(u.uid, u.nick);
    return m;
  }, [log.messages, named]);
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
  const listRef = useRef<ListVirtualizer | null>(null);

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
  const anchor = useRef<ListAnchor | undefined>(undefined);
  const anchorLocked = useRef(false);

  const noteAnchor = () => {
    const el = parentRef.current;
    const v = listRef.current;
    if (!el || !v) return;
    // The element's offset, not the virtualiser's: that may lag behind the scroll.
    const found = topVisibleMessage(itemsRef.current, rowPositions(v), el.scrollTop);
    if (found) anchor.current = found;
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

  // Keep the top visible message in place when rows are prepended; follow the
  // end otherwise. Runs before paint whenever the items or the total size change.
  const firstMessageKey = () => itemsRef.current.find((x) => x.kind === 'msg')?.key ?? '';
  const prevFirst = useRef(firstMessageKey());
  const onLayout = () => {
    const el = parentRef.current;
    const v = listRef.current;
    if (!el || !v) return;
    const list = itemsRef.current;
    const firstKey = firstMessageKey();
    if (following.current) {
      toEnd();
    } else if (anchor.current && (firstKey !== prevFirst.current || anchorLocked.current)) {
      anchorLocked.current = true;
      const key = anchor.current.key;
      const idx = list.findIndex((x) => x.key === key);
      if (idx >= 0) {
        const start = rowPositions(v)[idx]?.start;
        if (start !== undefined && Math.abs(el.scrollTop - (start - anchor.current.delta)) >= 1) el.scrollTop = start - anchor.current.delta;
      }
    } else noteAnchor();
    prevFirst.current = firstKey;
    maybeLoadOlder();
  };

  // Stay at the end while following when the list's own size changes.
  useEffect(() => {
    const el = parentRef.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(() => following.current && toEnd());
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  // New messages: own ones resume following; others raise the counter and are
  // announced. Several can land in one render (a burst of events handled in
  // one task): every one of them counts.
  const newest = log.messages[log.messages.length - 1];
  const prevNewest = useRef<ChatMessage | undefined>(log.loaded ? newest : undefined);
  const [announce, setAnnounce] = useState<string[]>([]);
  useEffect(() => {
    const before = prevNewest.current;
    prevNewest.current = newest;
    if (!newest || !before || newest.id <= before.id || !log.loaded) return;
    const arrived = log.messages.filter((m) => m.id > before.id);
    const isOwn = (m: ChatMessage) => !!selfUid && m.fromUid === selfUid;
    if (arrived.some(isOwn)) {
      setFollowing(true);
      toEnd();
    }
    const others = arrived.filter((m) => !isOwn(m));
    if (!others.length) return;
    if (!following.current) setNewCount((n) => n + others.length);
    const line = (m: ChatMessage) => {
      const text = m.text ? chatPlainText(parseChatText(m.text, nicks, selfNick)) : t('chat.attachment');
      return t('chat.announce', { nick: m.fromNick, text: cutText(text, ANNOUNCE_MAX) });
    };
    // A long burst (a reload after a gap) is told by its count and its newest few, not read out whole.
    const lines = others.slice(-ANNOUNCE_LINES).map(line);
    setAnnounce(others.length > ANNOUNCE_LINES ? [t('chat.newMessages', { count: others.length }), ...lines] : lines);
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
    listRef.current?.scrollToIndex(idx, { align: 'center' });
    setFlashKey(key);
    const timer = setTimeout(() => setFlashKey(undefined), FLASH_MS);
    return () => clearTimeout(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [jump?.n]);

  // Remember the place when the list is left. A layout effect: its clean-up
  // runs while the element is still in the page (a passive one would find the
  // ref cleared and the element gone).
  useLayoutEffect(
    () => () => {
      const el = parentRef.current;
      const v = listRef.current;
      if (!el || !v || !appStore.getState().chats[chatKey]?.loaded) return;
      remembered.set(chatKey, { offset: el.scrollTop, following: following.current, cache: rowPositions(v).slice() });
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [chatKey],
  );

  // Up and Down move between message rows, Home and End to the first and last.
  const focusItem = (idx: number) => {
    const key = itemsRef.current[idx]?.key;
    if (!key) return;
    listRef.current?.scrollToIndex(idx, { align: 'auto' });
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

  const loadingTop = log.loadingOlder || (log.loading && !log.messages.length);
  const moreTop = log.more && log.loaded;
  const top: TopState = useMemo(() => ({ chatKey, loading: loadingTop, more: moreTop, title }), [chatKey, loadingTop, moreTop, title]);
  const rows: RowState = useMemo(() => ({ ctx, top, editingId, flashKey }), [ctx, top, editingId, flashKey]);

  return (
    <div className="msg-list-wrap">
      <VisibleRows
        items={items}
        rows={rows}
        scrollRef={parentRef}
        listRef={listRef}
        initialOffset={initial?.offset}
        initialCache={initial?.cache}
        onLayout={onLayout}
        scrollProps={{
          className: 'msg-scroll',
          role: 'log',
          'aria-live': 'off',
          'aria-label': t('chat.messages'),
          tabIndex: 0,
          onScroll,
          onWheel: () => {
            noteListWheel();
            userInput();
          },
          onTouchMove: userInput,
          onPointerDown: userInput,
          onKeyDown,
        }}
      />
      {!isFollowing ? (
        <Button
          variant={newCount > 0 ? 'primary' : 'secondary'}
          size="sm"
          className="jump-present"
          onClick={() => {
            setFollowing(true);
            toEnd();
            listRef.current?.scrollToIndex(items.length - 1, { align: 'end' });
          }}
        >
          {newCount > 0 ? t('chat.newMessages', { count: newCount }) : t('chat.jumpToPresent')}
        </Button>
      ) : null}
      <div className="sr-only" role="status" aria-live="polite">
        {announce.map((line, i) => (
          <div key={i}>{line}</div>
        ))}
      </div>
    </div>
  );
}
