// The scrolling part of a chat's message list: the virtualiser and the rows
// it shows. The virtualiser re-renders this component synchronously on every
// scroll step that changes the visible range; the list around it (stores,
// follow mode, unread marker, jump button) does not re-render then, and the
// rows are memoised, so a row that stays in view renders nothing.
import { measureElement, useVirtualizer, type VirtualItem, type Virtualizer } from '@tanstack/react-virtual';
import { memo, useCallback, useLayoutEffect, useRef, type HTMLAttributes, type RefObject } from 'react';
import { estimateItemSize, mentionsSelf, sizeShape, type ChatItem } from './chatItems';
import { DateRow, SystemRow, TopRow } from './ListRows';
import { MessageRow } from './MessageRow';
import type { RowContext } from './rowContext';

export type ListVirtualizer = Virtualizer<HTMLDivElement, Element>;

/** The rows' positions, brought up to date with the sizes measured so far. */
export function rowPositions(v: ListVirtualizer): VirtualItem[] {
  // The positions are rebuilt lazily; asking for the visible rows rebuilds them.
  v.getVirtualItems();
  return v.measurementsCache;
}

export interface TopState {
  chatKey: string;
  loading: boolean;
  more: boolean;
  title: string;
}

/** What the rows show besides their item; changes re-render the rows it touches. */
export interface RowState {
  ctx: RowContext;
  top: TopState;
  editingId?: number;
  flashKey?: string;
}

export interface VisibleRowsProps {
  items: ChatItem[];
  rows: RowState;
  /** The scrolling element, rendered here so it is attached before the virtualiser looks for it. */
  scrollRef: RefObject<HTMLDivElement | null>;
  /** Set to the virtualiser on every render, for the list's scrolling and anchoring. */
  listRef: { current: ListVirtualizer | null };
  initialOffset?: number;
  initialCache?: VirtualItem[];
  /** Called before paint after each commit that changed the items or the total size. */
  onLayout: () => void;
  scrollProps: HTMLAttributes<HTMLDivElement>;
}

interface RowProps {
  item: ChatItem;
  index: number;
  start: number;
  measure: (el: Element | null) => void;
  ctx: RowContext;
  top?: TopState;
  editing: boolean;
  flash: boolean;
}

const Row = memo(function Row({ item, index, start, measure, ctx, top, editing, flash }: RowProps) {
  return (
    <div data-index={index} ref={measure} className="vrow" style={{ transform: `translateY(${start}px)` }}>
      {item.kind === 'top' && top ? (
        <TopRow chatKey={top.chatKey} loading={top.loading} more={top.more} title={top.title} />
      ) : item.kind === 'date' ? (
        <DateRow ts={item.ts} />
      ) : item.kind === 'system' ? (
        <SystemRow line={item.line} clock24h={ctx.clock24h} selfUid={ctx.selfUid} />
      ) : item.kind === 'msg' ? (
        <MessageRow item={item} ctx={ctx} mention={!item.pending && mentionsSelf(item.msg, ctx.selfUid, ctx.selfNick)} editing={editing} flash={flash} />
      ) : null}
    </div>
  );
});

export function VisibleRows({ items, rows, scrollRef, listRef, initialOffset, initialCache, onLayout, scrollProps }: VisibleRowsProps) {
  const itemsRef = useRef(items);
  itemsRef.current = items;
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
  const measure = useCallback((el: Element, entry: ResizeObserverEntry | undefined, inst: ListVirtualizer) => {
    const size = measureElement(el, entry, inst);
    const it = itemsRef.current[Number((el as HTMLElement).dataset.index)];
    const shape = it && sizeShape(it);
    if (shape !== undefined && size > 0) learned.current.set(shape, size);
    return size;
  }, []);
  const getItemKey = useCallback((i: number) => items[i].key, [items]);
  const v = useVirtualizer({
    count: items.length,
    getScrollElement: () => scrollRef.current,
    estimateSize,
    getItemKey,
    measureElement: measure,
    overscan: 4,
    initialOffset,
    initialMeasurementsCache: initialCache,
  });
  listRef.current = v;

  const total = v.getTotalSize();
  // After the virtualiser's own layout effects (declared inside useVirtualizer above).
  useLayoutEffect(() => onLayout(), [items, total]); // eslint-disable-line react-hooks/exhaustive-deps

  const { ctx, top, editingId, flashKey } = rows;
  return (
    <div ref={scrollRef} {...scrollProps}>
      <div className="msg-track" style={{ height: total }}>
        {v.getVirtualItems().map((vi) => {
          const it = items[vi.index];
          if (!it) return null;
          return (
            <Row
              key={vi.key}
              item={it}
              index={vi.index}
              start={vi.start}
              measure={v.measureElement}
              ctx={ctx}
              top={it.kind === 'top' ? top : undefined}
              editing={it.kind === 'msg' && !it.pending && editingId === it.msg.id}
              flash={flashKey === it.key}
            />
          );
        })}
      </div>
    </div>
  );
}
