// Where the focus last was outside menus, pickers and the palette, so that a
// dialog or an overlay can give it back when it closes.
const EXCLUDED = '[role="menu"], [role="menubar"], [role="listbox"], [data-radix-popper-content-wrapper], [cmdk-root]';

/** The element that last took the focus; written only by trackFocus. */
export const focusMemory: { last: Element | null } = { last: null };

/** Starts following the focus; done once at boot. */
export function trackFocus(): void {
  document.addEventListener('focusin', (e) => {
    const t = e.target as Element | null;
    if (!t || t === document.body || t.closest(EXCLUDED)) return;
    focusMemory.last = t;
  });
}
