// The common frame of every dialog: a centred modal over a dimmed backdrop
// with a title bar, a scrolling body and a footer. With `onSubmit` body and
// footer form one form, and stray clicks outside do not close it.
import { X } from 'lucide-react';
import { Dialog } from 'radix-ui';
import { useState, type ReactNode } from 'react';
import { useT } from '../i18n/translate';
import { focusMemory } from './focusMemory';
import { currentFocus, openingFocus, restoreDialogFocus } from './dialogFocus';
import './dialogs.css';

export type FrameSize = 'sm' | 'md' | 'lg' | 'xl';
export type FrameTone = 'default' | 'accent' | 'danger';

export interface ModalFrameProps {
  open?: boolean;
  title: ReactNode;
  description?: ReactNode;
  icon?: ReactNode;
  footer?: ReactNode;
  size?: FrameSize;
  tone?: FrameTone;
  hideClose?: boolean;
  onSubmit?: () => void;
  closeOnOutside?: boolean;
  onClose: () => void;
  children?: ReactNode;
  /** Marks the dialog for tests and styles. */
  name?: string;
  role?: 'dialog' | 'alertdialog';
}

const MENU = '[role="menu"], [role="menubar"], [role="listbox"], [data-radix-popper-content-wrapper], [cmdk-root]';

/**
 * The element that had focus when the dialog opened. A menu item that opened
 * it stands for the menu's trigger (a menu labelled by it), else for the
 * element focused before the menu.
 */
function focusBeforeOpening(): HTMLElement | null {
  let el = currentFocus();
  for (let i = 0; el && i < 4; i++) {
    const menu = el.closest(MENU);
    if (!menu) return el;
    const by = menu.getAttribute('aria-labelledby') ?? menu.querySelector('[aria-labelledby]')?.getAttribute('aria-labelledby');
    el = by ? document.getElementById(by) : null;
  }
  const noted = focusMemory.last;
  return noted instanceof HTMLElement ? noted : null;
}

export function ModalFrame(p: ModalFrameProps) {
  const t = useT();
  const [before] = useState(focusBeforeOpening);
  const tone = p.tone ?? 'default';
  const guardOutside = !!p.onSubmit && !p.closeOnOutside;
  const body = (
    <>
      <div className="modal-body">
        {p.description ? <Dialog.Description className="modal-description">{p.description}</Dialog.Description> : null}
        {p.children}
      </div>
      {p.footer ? <div className="modal-footer">{p.footer}</div> : null}
    </>
  );
  return (
    <Dialog.Root open={p.open ?? true} onOpenChange={(o) => !o && p.onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="modal-overlay" />
        <Dialog.Content
          className={`modal modal-${p.size ?? 'sm'} modal-tone-${tone}`}
          data-dialog={p.name}
          {...(p.role ? { role: p.role } : {})}
          {...(p.description ? {} : { 'aria-describedby': undefined })}
          onOpenAutoFocus={(e) => {
            const target = openingFocus(e.currentTarget as Element);
            if (target) {
              e.preventDefault();
              target.focus();
            }
          }}
          onCloseAutoFocus={(e) => {
            e.preventDefault();
            restoreDialogFocus(before);
          }}
          onPointerDownOutside={(e) => guardOutside && e.preventDefault()}
          onInteractOutside={(e) => guardOutside && e.preventDefault()}
        >
          <div className="modal-head">
            {p.icon ? <span className={`modal-icon tone-${tone}`} aria-hidden>{p.icon}</span> : null}
            <Dialog.Title className="modal-title ellipsis">{p.title}</Dialog.Title>
            {p.hideClose ? null : (
              <Dialog.Close className="modal-close" aria-label={t('common.close')} title={t('common.close')}>
                <X size={16} />
              </Dialog.Close>
            )}
          </div>
          {p.onSubmit ? (
            <form
              className="modal-form"
              noValidate
              onSubmit={(e) => {
                e.preventDefault();
                p.onSubmit!();
              }}
            >
              {body}
            </form>
          ) : (
            body
          )}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
