// Keeps the keyboard focus inside the window: Tab past the last control
// goes to the first and Shift+Tab past the first to the last. Without this
// the web view hands the focus to the window around it, which has nothing
// else to focus, and no key brings it back.
const TABBABLE =
  'a[href], button, input, select, textarea, summary, iframe, [contenteditable=""], [contenteditable="true"], [tabindex]';

function tabbable(el: HTMLElement): boolean {
  if (el.tabIndex < 0) return false;
  if ((el as HTMLButtonElement).disabled) return false;
  if (el instanceof HTMLInputElement && el.type === 'hidden') return false;
  if (el.closest('[inert], [aria-hidden="true"]')) return false;
  if (!el.getClientRects().length) return false;
  const style = getComputedStyle(el);
  return style.visibility !== 'hidden' && style.display !== 'none';
}

/** The tabbable elements in document order (positive tab indexes are not used by the page). */
export function tabbables(root: ParentNode = document): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(TABBABLE)].filter(tabbable);
}

export function startFocusCycle(): void {
  window.addEventListener('keydown', (e) => {
    if (e.key !== 'Tab' || e.defaultPrevented || e.ctrlKey || e.altKey || e.metaKey) return;
    const list = tabbables();
    if (!list.length) return;
    const active = document.activeElement as HTMLElement | null;
    const at = active ? list.indexOf(active) : -1;
    let next: HTMLElement | undefined;
    if (!active || active === document.body) next = e.shiftKey ? list[list.length - 1] : list[0];
    else if (e.shiftKey && at === 0) next = list[list.length - 1];
    else if (!e.shiftKey && at === list.length - 1) next = list[0];
    if (!next) return;
    e.preventDefault();
    next.focus();
  });
}
