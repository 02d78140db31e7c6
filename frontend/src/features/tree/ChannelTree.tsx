// The server's channels as a tree with their users. Rows are flattened and
// virtualised; roving focus moves over the row model, so a row that the
// virtualiser removed can still be reached and is mounted before it gets focus.
import { defaultRangeExtractor, useVirtualizer, type Range } from '@tanstack/react-virtual';
import { ContextMenu } from 'radix-ui';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { useT } from '../../i18n/translate';
import {
  ancestry, buildChannelTree, channelKey, collapseKey, flattenTree, indexRows, permsOver, type RowIndex, type TreeNode, type TreeRow,
} from '../../lib/channelTree';
import { appStore, useApp } from '../../app/appStore';
import { treeFocusStore, useTreeFocus } from './treeFocus';
import { ui, useUi } from '../../app/uiStore';
import { ChannelRow } from './ChannelRow';
import { ChannelMenu, TreeMenu, UserMenu } from './TreeMenus';
import { UserRow } from './UserRow';

function containsSession(n: TreeNode, sid: number | undefined): boolean {
  if (!sid) return false;
  return n.users.some((u) => u.sid === sid) || n.children.some((c) => containsSession(c, sid));
}

export function ChannelTree() {
  const t = useT();
  const channels = useApp((s) => s.state.channels);
  const users = useApp((s) => s.state.users);
  const address = useApp((s) => s.state.conn.address);
  const self = useApp((s) => s.state.self);
  const channelsById = useApp((s) => s.channelsById);
  const compact = useApp((s) => !!s.settings.ui.compact);
  const fontScale = useApp((s) => s.settings.ui.fontScale);
  const collapsed = useUi((s) => s.collapsed);
  const focusKey = useTreeFocus();
  const prev = useRef<TreeNode[]>([]);
  const tree = useMemo(() => (prev.current = buildChannelTree(channels, users, prev.current)), [channels, users]);
  const isCollapsed = useCallback((id: number) => !!collapsed[collapseKey(address, id)], [collapsed, address]);
  // The rows and their index are made from the ones before: a "state" of a
  // large server mostly changes a record or two.
  const prevRows = useRef<RowIndex | undefined>(undefined);
  const rows = useMemo(() => flattenTree(tree, isCollapsed, prevRows.current?.rows), [tree, isCollapsed]);
  const index = useMemo(() => (prevRows.current = indexRows(rows, prevRows.current)).index, [rows]);
  const ownChannel = self?.channel ?? 0;
  const ownKey = ownChannel ? channelKey(ownChannel) : undefined;
  const tabKey = focusKey && index.has(focusKey) ? focusKey : ownKey && index.has(ownKey) ? ownKey : rows[0]?.key;
  const [menuTarget, setMenuTarget] = useState<TreeRow | undefined>();

  // The own channel and its ancestors open by themselves when the own channel changes.
  useEffect(() => {
    if (!ownChannel || !channelsById.has(ownChannel)) return;
    ui.expand(ancestry(channelsById, ownChannel).map((id) => collapseKey(address, id)));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [ownChannel, address]);

  // A stored focus key whose row no longer exists is cleared.
  useEffect(() => {
    if (focusKey && !index.has(focusKey)) treeFocusStore.setState({ key: undefined });
  }, [focusKey, index]);

  const rowHeight = Math.round(16 * (typeof fontScale === 'number' && fontScale > 0.5 && fontScale < 2 ? fontScale : 1) * (compact ? 1.375 : 1.625));
  const scrollRef = useRef<HTMLDivElement>(null);
  const focusIndex = tabKey ? index.get(tabKey) : undefined;
  const rangeExtractor = useCallback(
    (range: Range) => {
      const base = defaultRangeExtractor(range);
      if (focusIndex !== undefined && !base.includes(focusIndex)) return [...base, focusIndex].sort((a, b) => a - b);
      return base;
    },
    [focusIndex],
  );
  const virtual = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => rowHeight,
    overscan: 12,
    rangeExtractor,
    initialRect: { width: 272, height: 800 },
  });
  useEffect(() => virtual.measure(), [rowHeight, virtual]);

  const wantFocus = useRef<string | undefined>(undefined);
  useLayoutEffect(() => {
    const k = wantFocus.current;
    if (!k) return;
    const el = scrollRef.current?.querySelector<HTMLElement>(`[data-key="${CSS.escape(k)}"]`);
    if (el) {
      wantFocus.current = undefined;
      el.focus({ preventScroll: true });
    }
  });

  const moveTo = (i: number) => {
    const r = rows[Math.max(0, Math.min(rows.length - 1, i))];
    if (!r) return;
    treeFocusStore.setState({ key: r.key });
    wantFocus.current = r.key;
    virtual.scrollToIndex(index.get(r.key)!, { align: 'auto' });
    const el = scrollRef.current?.querySelector<HTMLElement>(`[data-key="${CSS.escape(r.key)}"]`);
    if (el) {
      wantFocus.current = undefined;
      el.focus({ preventScroll: true });
    }
  };

  const onToggle = useCallback((id: number) => ui.toggleCollapsed(collapseKey(appStore.getState().state.conn.address, id)), []);
  const onFocusRow = useCallback((key: string) => {
    if (treeFocusStore.getState().key !== key) treeFocusStore.setState({ key });
  }, []);

  const openMenuFor = (el: HTMLElement) => {
    const rect = el.getBoundingClientRect();
    const x = rect.left + Math.min(48, rect.width / 2);
    const y = rect.bottom - 4;
    el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: x, clientY: y }));
  };

  const onKeyDown = (e: React.KeyboardEvent) => {
    const el = (e.target as HTMLElement).closest<HTMLElement>('[data-key]');
    if (!el || e.target !== el) return;
    const key = el.dataset.key!;
    const i = index.get(key);
    if (i === undefined) return;
    const row = rows[i];
    switch (e.key) {
      case 'ArrowDown':
        e.preventDefault();
        moveTo(i + 1);
        break;
      case 'ArrowUp':
        e.preventDefault();
        moveTo(i - 1);
        break;
      case 'Home':
        e.preventDefault();
        moveTo(0);
        break;
      case 'End':
        e.preventDefault();
        moveTo(rows.length - 1);
        break;
      case 'ArrowLeft':
        if (row.parentKey) {
          e.preventDefault();
          moveTo(index.get(row.parentKey)!);
        }
        break;
      case 'ContextMenu':
        e.preventDefault();
        openMenuFor(el);
        break;
      case 'F10':
        if (e.shiftKey) {
          e.preventDefault();
          openMenuFor(el);
        }
        break;
    }
  };

  const onContextMenu = (e: React.MouseEvent) => {
    const el = (e.target as HTMLElement).closest<HTMLElement>('[data-key]');
    const i = el ? index.get(el.dataset.key!) : undefined;
    setMenuTarget(i !== undefined ? rows[i] : undefined);
  };

  if (channels.length === 0) {
    return (
      <div className="channel-tree empty" role="tree" aria-label={t('channel.tree')}>
        <p className="muted small pad12">{t('channel.none')}</p>
      </div>
    );
  }

  const selfSid = self?.session;
  return (
    <ContextMenu.Root modal={false}>
      <ContextMenu.Trigger asChild>
        <div ref={scrollRef} className="channel-tree" onContextMenu={onContextMenu}>
          <div role="tree" aria-label={t('channel.tree')} onKeyDown={onKeyDown} style={{ height: virtual.getTotalSize() + 24, position: 'relative' }}>
            {virtual.getVirtualItems().map((v) => {
              const r = rows[v.index];
              if (r.type === 'channel') {
                return (
                  <ChannelRow
                    key={r.key}
                    rowKey={r.key}
                    channel={r.node.channel}
                    ownCount={r.node.users.length}
                    total={r.node.total}
                    subtree={r.expanded ? undefined : r.node}
                    isOwn={r.node.channel.id === ownChannel}
                    expanded={r.expanded}
                    hasContent={r.hasContent}
                    selfInside={!r.expanded && containsSession(r.node, selfSid)}
                    tabbable={r.key === tabKey}
                    level={r.level}
                    pos={r.pos}
                    size={r.size}
                    top={v.start}
                    height={rowHeight}
                    onToggle={onToggle}
                    onFocusRow={onFocusRow}
                  />
                );
              }
              const isSelf = r.user.sid === selfSid;
              return (
                <UserRow
                  key={r.key}
                  rowKey={r.key}
                  user={r.user}
                  isSelf={isSelf}
                  compact={compact}
                  tabbable={r.key === tabKey}
                  draggable={isSelf || !!permsOver(self, r.user).move}
                  level={r.level}
                  pos={r.pos}
                  size={r.size}
                  top={v.start}
                    height={rowHeight}
                  onFocusRow={onFocusRow}
                />
              );
            })}
          </div>
        </div>
      </ContextMenu.Trigger>
      <ContextMenu.Portal>
        <ContextMenu.Content className="menu" collisionPadding={8}>
          {menuTarget?.type === 'channel' ? (
            <ChannelMenu channel={menuTarget.node.channel} />
          ) : menuTarget?.type === 'user' ? (
            <UserMenu user={menuTarget.user} />
          ) : (
            <TreeMenu />
          )}
        </ContextMenu.Content>
      </ContextMenu.Portal>
    </ContextMenu.Root>
  );
}
