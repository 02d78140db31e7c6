// The main column while shares are watched: the streams on top, a handle,
// and the chat below (at least 180 px for the chat, 140 px for the streams).
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useT } from '../../i18n/translate';
import { useStreams } from './streamStore';
import { clampSplit, readSplit, SPLIT_DEFAULT, writeSplit } from '../../app/sizes';
import { StreamsStage } from './StreamsStage';

const MIN_CHAT = 180;
const MIN_STREAMS = 140;

export function streamsHeight(split: number, column: number): number {
  return Math.max(MIN_STREAMS, Math.min(column - MIN_CHAT, column * split));
}

export function StreamChatSplit({ children }: { children: ReactNode }) {
  const t = useT();
  const watched = useStreams((s) => s.watching.some((id) => s.screens.some((x) => x.id === id)));
  const [split, setSplit] = useState(readSplit);
  const [column, setColumn] = useState(0);
  const box = useRef<HTMLDivElement>(null);
  const drag = useRef<{ y: number; split: number } | undefined>(undefined);

  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const ro = new ResizeObserver(() => setColumn(el.clientHeight));
    ro.observe(el);
    setColumn(el.clientHeight);
    return () => ro.disconnect();
  }, []);

  const height = column > 0 ? streamsHeight(split, column) : undefined;
  const commit = (v: number) => {
    const c = clampSplit(v);
    setSplit(c);
    writeSplit(c);
  };
  return (
    <div className="stream-split" ref={box}>
      {watched ? (
        <div key="stage" style={{ height, flex: 'none', minHeight: MIN_STREAMS }}>
          <StreamsStage />
        </div>
      ) : null}
      {watched ? (
      <div
        key="handle"
        role="separator"
        aria-orientation="horizontal"
        aria-label={t('screen.split')}
        aria-valuenow={Math.round(split * 100)}
        aria-valuemin={20}
        aria-valuemax={90}
        tabIndex={0}
        className="stream-split-handle"
        onPointerDown={(e) => {
          (e.target as HTMLElement).setPointerCapture(e.pointerId);
          drag.current = { y: e.clientY, split };
        }}
        onPointerMove={(e) => {
          if (!drag.current || column <= 0) return;
          setSplit(clampSplit(drag.current.split + (e.clientY - drag.current.y) / column));
        }}
        onPointerUp={() => {
          if (!drag.current) return;
          drag.current = undefined;
          commit(split);
        }}
        onPointerCancel={() => (drag.current = undefined)}
        onDoubleClick={() => commit(SPLIT_DEFAULT)}
        onKeyDown={(e) => {
          if (e.key !== 'ArrowUp' && e.key !== 'ArrowDown') return;
          e.preventDefault();
          commit(split + (e.key === 'ArrowDown' ? 0.05 : -0.05));
        }}
      />
      ) : null}
      <div key="chat" className="stream-split-chat">
        {children}
      </div>
    </div>
  );
}
