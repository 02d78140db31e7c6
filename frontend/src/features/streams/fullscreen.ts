// Full screen for stream tiles: the web view's own full screen when it grants
// it, else the tile fills the window ("pseudo full screen", by CSS alone, so
// the tile's element and canvas stay where they are). F and Escape act on it.
import { streamStore } from './streamStore';
import { uiStore } from '../../app/uiStore';

/** A request that neither settles nor makes the tile full screen within this falls back. */
export const FULLSCREEN_WAIT_MS = 600;
export const TILE_SELECTOR = '[data-stream-tile]';
export const STAGE_SELECTOR = '[data-streams-stage]';

const keyOf = (el: Element | null): string | undefined => el?.getAttribute('data-share-key') ?? undefined;

function fullscreenTile(): HTMLElement | null {
  const el = document.fullscreenElement;
  return el instanceof HTMLElement && el.matches(TILE_SELECTOR) ? el : null;
}

export function isTileFullscreen(el: Element): boolean {
  return document.fullscreenElement === el || (keyOf(el) !== undefined && keyOf(el) === streamStore.getState().pseudoFull);
}

const setPseudo = (key: string | undefined) => streamStore.getState().pseudoFull !== key && streamStore.setState({ pseudoFull: key });

export function leaveFullscreen(): void {
  if (fullscreenTile()) void document.exitFullscreen?.().catch(() => undefined);
  setPseudo(undefined);
}

export function streamFullscreen(el: HTMLElement): void {
  if (isTileFullscreen(el)) {
    leaveFullscreen();
    return;
  }
  setPseudo(undefined);
  const key = keyOf(el);
  const fallback = () => {
    if (document.fullscreenElement !== el) setPseudo(key);
  };
  if (typeof el.requestFullscreen !== 'function') {
    fallback();
    return;
  }
  let settled = false;
  const timer = setTimeout(() => !settled && fallback(), FULLSCREEN_WAIT_MS);
  let p: Promise<void> | undefined;
  try {
    p = el.requestFullscreen({ navigationUI: 'hide' });
  } catch {
    clearTimeout(timer);
    fallback();
    return;
  }
  Promise.resolve(p).then(
    () => {
      settled = true;
      clearTimeout(timer);
      if (document.fullscreenElement !== el) fallback();
    },
    () => {
      settled = true;
      clearTimeout(timer);
      fallback();
    },
  );
}

const isTextField = (el: Element | null): boolean =>
  !!el && (el instanceof HTMLTextAreaElement || (el instanceof HTMLInputElement && !['checkbox', 'radio', 'button', 'range'].includes(el.type)) || (el as HTMLElement).isContentEditable);

function tileForF(): HTMLElement | null {
  const active = document.activeElement;
  const own = active?.closest(TILE_SELECTOR);
  if (own instanceof HTMLElement) return own;
  const fs = fullscreenTile();
  if (fs) return fs;
  const pseudo = streamStore.getState().pseudoFull;
  const byKey = (k: string | undefined) => (k ? document.querySelector<HTMLElement>(`${TILE_SELECTOR}[data-share-key="${CSS.escape(k)}"]`) : null);
  if (pseudo) return byKey(pseudo);
  const s = streamStore.getState();
  if (active?.closest(STAGE_SELECTOR)) {
    const focused = document.querySelector<HTMLElement>(`${TILE_SELECTOR}[data-focused="true"]`) ?? byKey(s.focusKey);
    if (focused) return focused;
  }
  const first = s.screens.find((x) => x.id === s.watching[0]);
  return byKey(first?.key ?? (first ? String(first.id) : undefined));
}

/** The keys of full screen; installed in the capture phase so it runs before all other handlers. */
export function onStreamKey(e: KeyboardEvent): void {
  if (e.ctrlKey || e.metaKey || e.altKey || uiStore.getState().capturing) return;
  if (e.key === 'Escape') {
    if (!fullscreenTile() && !streamStore.getState().pseudoFull) return;
    e.preventDefault();
    e.stopPropagation();
    leaveFullscreen();
    return;
  }
  if (e.code !== 'KeyF' || e.repeat || e.shiftKey || isTextField(document.activeElement)) return;
  const tile = tileForF();
  if (!tile) return;
  e.preventDefault();
  e.stopPropagation();
  streamFullscreen(tile);
}

export function installStreamKeys(): () => void {
  window.addEventListener('keydown', onStreamKey, true);
  return () => window.removeEventListener('keydown', onStreamKey, true);
}

