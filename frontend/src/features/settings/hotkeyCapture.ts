// Capturing a key combination: the core reads the keys; the page only
// swallows input meanwhile so the presses reach no control.
import { captureOutcome } from '../../i18n/errors';
import type { KeyBinding } from '../../app/settings';

export const CAPTURE_ATTEMPTS = 5;
export const CANCEL_CLICK_SWALLOW_MS = 600;
/** Elements with this attribute (the cancel button) keep their input. */
export const CAPTURE_EXEMPT = 'data-capture-exempt';

export interface CaptureBackend {
  CaptureHotkey(): Promise<KeyBinding | null | undefined>;
}

export type CaptureHint = 'hotkeys.leftClickHint' | 'hotkeys.noKeyPressed' | undefined;

export interface CaptureResult {
  binding?: KeyBinding;
  hint: CaptureHint;
  failed?: unknown;
}

/** Asks the core up to five times; a left click alone asks again. */
export async function runCapture(be: CaptureBackend, onHint: (h: CaptureHint) => void): Promise<CaptureResult> {
  let hint: CaptureHint;
  for (let i = 0; i < CAPTURE_ATTEMPTS; i++) {
    try {
      const b = await be.CaptureHotkey();
      return { binding: b?.keys?.length ? { keys: [...b.keys] } : undefined, hint };
    } catch (e) {
      const o = captureOutcome(e);
      if (o === 'canceled') return { hint };
      if (o === 'leftClick') {
        hint = 'hotkeys.leftClickHint';
        onHint(hint);
        continue;
      }
      if (o === 'timeout') {
        hint = 'hotkeys.noKeyPressed';
        onHint(hint);
        return { hint };
      }
      return { hint, failed: e };
    }
  }
  return { hint };
}

const STOPPED_AND_CANCELLED = ['keydown', 'keyup', 'keypress', 'mousedown', 'mouseup', 'click', 'dblclick', 'auxclick', 'contextmenu'];
const STOPPED = ['pointerdown', 'pointerup'];

const exempt = (e: Event) => e.target instanceof Element && !!e.target.closest(`[${CAPTURE_EXEMPT}]`);

/** Capture-phase window listeners that keep input away from the page; returns the remover. */
export function swallowInput(w: Window = window): () => void {
  const cancel = (e: Event) => {
    if (exempt(e)) return;
    e.stopPropagation();
    e.preventDefault();
  };
  const stop = (e: Event) => {
    if (!exempt(e)) e.stopPropagation();
  };
  STOPPED_AND_CANCELLED.forEach((n) => w.addEventListener(n, cancel, true));
  STOPPED.forEach((n) => w.addEventListener(n, stop, true));
  return () => {
    STOPPED_AND_CANCELLED.forEach((n) => w.removeEventListener(n, cancel, true));
    STOPPED.forEach((n) => w.removeEventListener(n, stop, true));
  };
}

/** After a left press on the cancel button, the next click anywhere (its release) within 600 ms is dropped. */
export function swallowNextClick(w: Window = window, ms = CANCEL_CLICK_SWALLOW_MS): void {
  const drop = (e: Event) => {
    e.stopPropagation();
    e.preventDefault();
    done();
  };
  const timer = setTimeout(() => done(), ms);
  const done = () => {
    clearTimeout(timer);
    w.removeEventListener('click', drop, true);
  };
  w.addEventListener('click', drop, true);
}
