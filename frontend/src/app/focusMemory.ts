// Gives the focus back when an overlay (settings, palette) closes: to where it
// was, unless a dialog opened meanwhile.
import { focusMemory, trackFocus } from '../ui/focusMemory';
import { uiStore } from './uiStore';

/** Starts following the focus; done once at boot. */
export const startFocusMemory = trackFocus;

export interface FocusNote {
  element: Element | null;
  dialogs: Set<number>;
}

export function noteFocus(): FocusNote {
  return { element: focusMemory.last, dialogs: new Set(uiStore.getState().dialogs.map((d) => d.id)) };
}

function firstFocusable(root: Element): HTMLElement | null {
  return (
    root.querySelector<HTMLElement>('[autofocus], [data-autofocus]') ??
    root.querySelector<HTMLElement>('input:not([disabled]), textarea:not([disabled]), select:not([disabled])') ??
    root.querySelector<HTMLElement>('button:not([disabled])')
  );
}

export function restoreFocus(note: FocusNote): void {
  const dialogs = uiStore.getState().dialogs;
  if (dialogs.some((d) => !note.dialogs.has(d.id))) return;
  const el = note.element as HTMLElement | null;
  if (el && document.contains(el) && typeof el.focus === 'function') {
    el.focus();
    if (document.activeElement === el) return;
  }
  const open = document.querySelectorAll('[role="dialog"]');
  const d = open[open.length - 1] as HTMLElement | undefined;
  if (d) {
    (firstFocusable(d) ?? d).focus();
    return;
  }
  document.querySelector<HTMLElement>('textarea:not([disabled])')?.focus();
}
