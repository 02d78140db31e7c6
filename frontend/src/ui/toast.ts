// One toast component for the whole page (sonner); this is its only door.
import { toast as sonner, type ExternalToast } from 'sonner';

export type ToastKind = 'plain' | 'success' | 'info' | 'warning' | 'error';

export interface ToastOptions {
  description?: string;
  id?: string;
  action?: { label: string; action: () => void };
  /** Milliseconds; Infinity stays until closed. Default 4000. */
  duration?: number;
  closeButton?: boolean;
  icon?: string;
}

export function showToast(kind: ToastKind, title: string, o: ToastOptions = {}): string | number {
  const opts: ExternalToast = {
    description: o.description,
    id: o.id,
    duration: o.duration ?? 4000,
    closeButton: o.closeButton ?? true,
    icon: o.icon,
    action: o.action ? { label: o.action.label, onClick: () => o.action!.action() } : undefined,
  };
  switch (kind) {
    case 'success':
      return sonner.success(title, opts);
    case 'info':
      return sonner.info(title, opts);
    case 'warning':
      return sonner.warning(title, opts);
    case 'error':
      return sonner.error(title, opts);
    default:
      return sonner(title, opts);
  }
}

export function dismissToast(id: string): void {
  sonner.dismiss(id);
}
