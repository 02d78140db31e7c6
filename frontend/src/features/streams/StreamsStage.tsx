// The streams area above the chat: a header with the layouts and the watched
// shares as tiles. Tiles are rendered in ascending share id, so a tile's
// element stays in place; only the rectangles follow the user's order.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { useShallow } from 'zustand/react/shallow';
import { useT } from '../../i18n/translate';
import { useApp } from '../../app/appStore';
import { editSettings } from '../../app/settingsSync';
import { useStreams } from './streamStore';
import { unwatchAll } from './streams';
import { Segmented } from '../../ui/rows';
import { Button } from '../../ui/controls';
import { aspectOf, asLayout, focusedTileKey, shownShares, streamLayout, streamOrder, type Layout } from './layout';
import { StreamTile } from './StreamTile';
import './streams.css';

const keyOf = (s: { key?: string; id: number }) => s.key ?? String(s.id);

/** The box's size, measured once per animation frame at most. */
function useBoxSize(ref: React.RefObject<HTMLDivElement | null>): [number, number] {
  const [size, setSize] = useState<[number, number]>([0, 0]);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    let raf = 0;
    const measure = () => {
      raf = 0;
      const w = el.clientWidth;
      const h = el.clientHeight;
      setSize((s) => (s[0] === w && s[1] === h ? s : [w, h]));
    };
    measure();
    const ro = new ResizeObserver(() => {
      if (!raf) raf = requestAnimationFrame(measure);
    });
    ro.observe(el);
    return () => {
      ro.disconnect();
      if (raf) cancelAnimationFrame(raf);
    };
  }, [ref]);
  return size;
}

function useNarrow(limit: number): boolean {
  const [narrow, setNarrow] = useState(() => window.innerWidth < limit);
  useEffect(() => {
    const on = () => setNarrow(window.innerWidth < limit);
    window.addEventListener('resize', on);
    return () => window.removeEventListener('resize', on);
  }, [limit]);
  return narrow;
}

export function StreamsStage() {
  const t = useT();
  const screens = useStreams((s) => s.screens);
  const watching = useStreams((s) => s.watching);
  const { focusKey, pseudoFull } = useStreams(useShallow((s) => ({ focusKey: s.focusKey, pseudoFull: s.pseudoFull })));
  const layout = asLayout(useApp((s) => s.settings.screen.layout));
  const order = useApp((s) => s.settings.screen.order);
  const box = useRef<HTMLDivElement>(null);
  const [W, H] = useBoxSize(box);
  const narrow = useNarrow(900);

  const shown = useMemo(() => shownShares(screens, watching, order ?? []), [screens, watching, order]);
  const focused = focusedTileKey(layout, shown, focusKey);
  const result = useMemo(() => {
    const items = shown.map((s) => ({ key: String(s.id), aspect: aspectOf(s.w, s.h) }));
    const main = shown.find((s) => keyOf(s) === focused);
    return streamLayout(layout, items, W, H, main ? String(main.id) : undefined);
  }, [shown, layout, W, H, focused]);
  const byId = useMemo(() => [...shown].sort((a, b) => a.id - b.id), [shown]);

  const chooseLayout = (v: Layout) => {
    if (v !== layout) editSettings((s) => void (s.screen.layout = v));
  };
  // One stable drop handler, so the memoized tiles redraw only when their own props change.
  const latest = useRef({ order, shown });
  latest.current = { order, shown };
  const onDropKey = useCallback((from: string, to: string) => {
    const stored = latest.current.order ?? [];
    const next = streamOrder(stored, latest.current.shown.map(keyOf), from, to);
    if (next.length !== stored.length || next.some((k, i) => k !== stored[i])) editSettings((s) => void (s.screen.order = next));
  }, []);

  return (
    <section className="streams-stage" aria-label={t('screen.streams')}>
      <header className="streams-head">
        <h2 className="streams-title">{t('screen.streams')}</h2>
        <span className="streams-count muted small">{shown.length}</span>
        <Segmented<Layout>
          label={t('screen.layout')}
          value={layout}
          onChange={chooseLayout}
          segments={[
            { value: 'grid', label: t('screen.layout.grid'), tip: t('screen.layout.gridHint') },
            { value: 'row', label: t('screen.layout.row'), tip: t('screen.layout.rowHint') },
            { value: 'focus', label: t('screen.layout.focus'), tip: t('screen.layout.focusHint') },
          ]}
        />
        {narrow ? null : <span className="streams-hint muted small">{t('screen.dragHint')}</span>}
        <span className="grow" />
        <Button size="sm" variant="ghost" onClick={unwatchAll}>
          {t('screen.unwatchAll')}
        </Button>
      </header>
      <div className="streams-box" ref={box} data-streams-stage="">
        <div className="streams-content" style={{ width: result.width, height: result.height }}>
          {byId.map((s) => (
            <StreamTile key={s.id} share={s} rect={result.rects.get(String(s.id))} focused={focused !== undefined && keyOf(s) === focused} pseudoFull={pseudoFull === keyOf(s)} onDropKey={onDropKey} />
          ))}
        </div>
      </div>
    </section>
  );
}
