// One watched share: a black box at its rectangle with the canvas that the
// decoder worker draws on, the status over the picture and the hover bar.
// The element and canvas never remount or move while the share is shown.
import { Eye, Maximize2, Minimize2, X } from 'lucide-react';
import { memo, useEffect, useRef, useState } from 'react';
import { api } from '../../backend';
import type { ScreenView } from '../../backend/types';
import { useT, type TextKey } from '../../i18n/translate';
import { streamStore } from './streamStore';
import { videoStore } from './videoStore';
import { watchShares } from './streams';
import { useStore } from 'zustand';
import { Spinner, Tip } from '../../ui/controls';
import { decoderClient } from './decoderClient';
import { streamFullscreen } from './fullscreen';
import type { Rect } from './layout';

export const STREAM_DRAG_TYPE = 'application/x-voxharbor-stream';

const PROBLEM_TEXT: Record<string, TextKey> = { decoder: 'screen.problem.decoder', canvas: 'screen.problem.canvas', worker: 'screen.problem.worker' };
const STATUS_TEXT: Record<string, TextKey | null> = {
  ended: 'screen.status.ended',
  codec: 'screen.status.codec',
  waiting: 'screen.status.waiting',
  stalled: 'screen.status.stalled',
  live: null,
};

/** The text over the picture and whether a spinner goes with it. */
export function tileStatusText(problem: string, link: string, status: string | undefined): { key: TextKey | null; spin: boolean } {
  if (PROBLEM_TEXT[problem]) return { key: PROBLEM_TEXT[problem], spin: false };
  if (link === 'failed' && status !== 'live') return { key: 'screen.linkFailed', spin: false };
  const key = status !== undefined && status in STATUS_TEXT ? STATUS_TEXT[status] : 'screen.status.connecting';
  const spin = status === undefined || status === 'connecting' || status === 'waiting' || status === 'stalled';
  return { key, spin: key !== null && spin };
}

export interface StreamTileProps {
  share: ScreenView;
  rect?: Rect;
  focused: boolean;
  pseudoFull: boolean;
  onDropKey: (fromKey: string, toKey: string) => void;
}

export const StreamTile = memo(function StreamTile({ share, rect, focused, pseudoFull, onDropKey }: StreamTileProps) {
  const t = useT();
  const el = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const sizeText = useRef<HTMLSpanElement>(null);
  const [dropTarget, setDropTarget] = useState(false);
  const [native, setNative] = useState(false);
  const status = useStore(videoStore, (s) => s.status[share.id]);
  const link = useStore(videoStore, (s) => s.link);
  const problem = useStore(videoStore, (s) => s.problem);
  const key = share.key ?? String(share.id);
  const full = pseudoFull || native;

  useEffect(() => {
    const client = decoderClient(api);
    const release = client.attach(share.id, canvas.current!, el.current!);
    // The statistics arrive every second. Their text sits in the hover bar, so
    // it is written only while the bar shows (and when it comes up): each write
    // costs the page a layout and a frame, which a hidden bar is spared.
    const tile = el.current!;
    let latest = '';
    const write = () => {
      if (latest && sizeText.current && sizeText.current.textContent !== latest) sizeText.current.textContent = latest;
    };
    const off = client.onStats(share.id, (s) => {
      if (s.w <= 0) return;
      latest = `${s.w}×${s.h} · ${Math.round(s.fps)} fps`;
      if (tile.matches(':hover, :focus-within')) write();
    });
    tile.addEventListener('mouseenter', write);
    tile.addEventListener('focusin', write);
    return () => {
      off();
      release();
      tile.removeEventListener('mouseenter', write);
      tile.removeEventListener('focusin', write);
    };
  }, [share.id]);

  useEffect(() => {
    const on = () => setNative(document.fullscreenElement === el.current);
    document.addEventListener('fullscreenchange', on);
    return () => document.removeEventListener('fullscreenchange', on);
  }, []);

  const { key: textKey, spin } = tileStatusText(problem, link, status);
  const label = `${share.nick ?? ''} – ${share.name ?? ''}`;
  const sizeFromShare = share.w && share.w > 0 ? `${share.w}×${share.h} · ${Math.round(share.fps ?? 0)} fps` : '';
  const viewers = share.viewers ?? 0;
  const style: React.CSSProperties = rect ? { left: rect.x, top: rect.y, width: rect.w, height: rect.h } : { display: 'none' };

  return (
    <div
      ref={el}
      className={`stream-tile ${focused ? 'focused' : ''} ${pseudoFull ? 'pseudo-full' : ''} ${dropTarget ? 'drop-target' : ''}`}
      style={style}
      data-stream-tile=""
      data-share-key={key}
      data-share-id={share.id}
      data-focused={focused ? 'true' : undefined}
      role="group"
      aria-label={label}
      tabIndex={0}
      draggable={!full}
      onClick={() => streamStore.getState().focusKey !== key && streamStore.setState({ focusKey: key })}
      onDoubleClick={() => el.current && streamFullscreen(el.current)}
      onDragStart={(e) => {
        if (full) return e.preventDefault();
        e.dataTransfer.setData(STREAM_DRAG_TYPE, key);
        e.dataTransfer.effectAllowed = 'move';
      }}
      onDragOver={(e) => {
        if (!e.dataTransfer.types.includes(STREAM_DRAG_TYPE)) return;
        e.preventDefault();
        e.dataTransfer.dropEffect = 'move';
        if (!dropTarget) setDropTarget(true);
      }}
      onDragLeave={() => setDropTarget(false)}
      onDrop={(e) => {
        setDropTarget(false);
        const from = e.dataTransfer.getData(STREAM_DRAG_TYPE);
        if (!from) return;
        e.preventDefault();
        if (from !== key) onDropKey(from, key);
      }}
    >
      <canvas ref={canvas} className="stream-canvas" />
      {textKey ? (
        <div className="stream-status" role="status">
          {spin ? <Spinner size={18} /> : null}
          <span>{t(textKey)}</span>
        </div>
      ) : null}
      <div className="stream-bar">
        <span className="live-badge">{t('screen.live')}</span>
        <span className="stream-bar-nick ellipsis">
          <bdi>{share.nick}</bdi>
        </span>
        <span className="stream-bar-name ellipsis muted">
          <bdi>{share.name}</bdi>
        </span>
        <span className="stream-bar-size muted" ref={sizeText}>
          {sizeFromShare}
        </span>
        <Tip label={t('screen.viewers', { count: viewers })}>
          <span className="stream-bar-viewers muted" tabIndex={-1} aria-label={t('screen.viewers', { count: viewers })}>
            <Eye size={13} aria-hidden /> {viewers}
          </span>
        </Tip>
        <span className="grow" />
        <button
          type="button"
          className="icon-btn icon-btn-sm"
          aria-label={t(full ? 'screen.exitFullscreen' : 'screen.fullscreen')}
          title={t(full ? 'screen.exitFullscreen' : 'screen.fullscreen')}
          onClick={(e) => {
            e.stopPropagation();
            if (el.current) streamFullscreen(el.current);
          }}
        >
          {full ? <Minimize2 size={15} aria-hidden /> : <Maximize2 size={15} aria-hidden />}
        </button>
        <button
          type="button"
          className="icon-btn icon-btn-sm"
          aria-label={t('screen.unwatch')}
          title={t('screen.unwatch')}
          onClick={(e) => {
            e.stopPropagation();
            watchShares([share.id], false);
          }}
        >
          <X size={15} aria-hidden />
        </button>
      </div>
      <span className="stream-corner-nick">
        <bdi>{share.nick}</bdi>
      </span>
    </div>
  );
});
