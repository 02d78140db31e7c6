// Where focus goes when a dialog opens and closes. Dialogs of the stack have
// no trigger element, so the frame remembers the focused element itself.

const AUTOFOCUS = '[data-autofocus]:not(:disabled), [autofocus]:not(:disabled)';
const FIELDS = 'input:not(:disabled):not([type="hidden"]), textarea:not(:disabled), select:not(:disabled)';

/** The element a dialog focuses on opening: the one marked for autofocus, else the first field. */
export function openingFocus(root: Element): HTMLElement | null {
  return root.querySelector<HTMLElement>(AUTOFOCUS) ?? root.querySelector<HTMLElement>(FIELDS);
}

/** The element focused when a dialog opens, to be given focus back when it closes. */
export function currentFocus(): HTMLElement | null {
  const el = typeof document !== 'undefined' ? document.activeElement : null;
  return el instanceof HTMLElement && el !== document.body ? el : null;
}

/**
 * Gives focus back after a dialog closed: to the element that had it before,
 * else, when no other dialog is open, to the chat composer outside dialogs.
 */
export function restoreDialogFocus(before: HTMLElement | null): void {
  if (before && before.isConnected && !before.closest('[inert]')) {
    before.focus();
    if (document.activeElement === before) return;
  }
  if (document.querySelector('[role="dialog"], [role="alertdialog"]')) return;
  const composer = Array.from(document.querySelectorAll<HTMLTextAreaElement>('textarea:not(:disabled)')).find((t) => !t.closest('[role="dialog"]'));
  composer?.focus();
}
