// Common controls built on the page's UI primitives.
import { Loader2 } from 'lucide-react';
import { Switch as RSwitch, Tooltip } from 'radix-ui';
import { forwardRef, type ButtonHTMLAttributes, type InputHTMLAttributes, type ReactNode } from 'react';

export function Spinner({ size = 16 }: { size?: number }) {
  return <Loader2 className="spin" size={size} aria-hidden />;
}

type Variant = 'primary' | 'secondary' | 'ghost' | 'subtle' | 'outline' | 'danger';
type Size = 'xs' | 'sm' | 'md' | 'lg';

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: Variant;
  size?: Size;
  busy?: boolean;
  icon?: ReactNode;
}

export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  { variant = 'secondary', size = 'md', busy, icon, children, disabled, className, type, ...rest },
  ref,
) {
  return (
    <button
      ref={ref}
      type={type ?? 'button'}
      className={`btn btn-${variant} btn-${size} ${className ?? ''}`}
      disabled={disabled || busy}
      aria-busy={busy || undefined}
      {...rest}
    >
      {busy ? <Spinner size={14} /> : icon}
      {children}
    </button>
  );
});

// A tooltip opens on focus only when the user moves focus from the keyboard
// (Tab, arrows). Focus that the page moves (after a pointer press, or after
// Escape, Enter or Space closed a dialog or ran an action) opens none,
// however long the page took to move it.
let keyboardNavigating = false;
if (typeof window !== 'undefined') {
  window.addEventListener('pointerdown', () => (keyboardNavigating = false), true);
  window.addEventListener(
    'keydown',
    (e) => {
      keyboardNavigating = !(e.key === 'Escape' || e.key === 'Enter' || e.key === ' ');
    },
    true,
  );
}

export function Tip({ label, hint, children, side }: { label: ReactNode; hint?: ReactNode; children: ReactNode; side?: 'top' | 'bottom' | 'left' | 'right' }) {
  return (
    <Tooltip.Root>
      <Tooltip.Trigger
        asChild
        onFocus={(e) => {
          if (!keyboardNavigating) e.preventDefault();
        }}
      >
        {children}
      </Tooltip.Trigger>
      <Tooltip.Portal>
        <Tooltip.Content className="tooltip" side={side ?? 'top'} sideOffset={6}>
          {label}
          {hint ? <span className="tooltip-hint">{hint}</span> : null}
        </Tooltip.Content>
      </Tooltip.Portal>
    </Tooltip.Root>
  );
}

export interface IconButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  label: string;
  hint?: string;
  tone?: 'default' | 'danger' | 'warning' | 'accent';
  pressed?: boolean;
  size?: Size;
}

export const IconButton = forwardRef<HTMLButtonElement, IconButtonProps>(function IconButton(
  { label, hint, tone = 'default', pressed, size = 'md', children, className, ...rest },
  ref,
) {
  return (
    <Tip label={label} hint={hint}>
      <button
        ref={ref}
        type="button"
        aria-label={label}
        aria-pressed={pressed}
        className={`icon-btn icon-btn-${size} tone-${tone} ${pressed ? 'pressed' : ''} ${className ?? ''}`}
        {...rest}
      >
        {children}
      </button>
    </Tip>
  );
});

export const TextField = forwardRef<HTMLInputElement, InputHTMLAttributes<HTMLInputElement> & { invalid?: boolean }>(function TextField(
  { className, invalid, ...rest },
  ref,
) {
  return <input ref={ref} spellCheck={false} aria-invalid={invalid || undefined} className={`text-field ${invalid ? 'invalid' : ''} ${className ?? ''}`} {...rest} />;
});

export function Field({ label, hint, error, htmlFor, children }: { label: string; hint?: string; error?: string; htmlFor?: string; children: ReactNode }) {
  return (
    <div className="field">
      <label className="field-label" htmlFor={htmlFor}>
        {label}
      </label>
      {children}
      {error ? <div className="field-error">{error}</div> : hint ? <div className="field-hint">{hint}</div> : null}
    </div>
  );
}

export function Switch({ checked, onChange, label, id }: { checked: boolean; onChange: (v: boolean) => void; label?: string; id?: string }) {
  return (
    <RSwitch.Root id={id} className="switch" checked={checked} onCheckedChange={onChange} aria-label={label}>
      <RSwitch.Thumb className="switch-thumb" />
    </RSwitch.Root>
  );
}

export function Badge({ tone = 'default', children, title }: { tone?: 'default' | 'accent' | 'danger' | 'warning' | 'ok'; children: ReactNode; title?: string }) {
  return (
    <span className={`badge badge-${tone}`} title={title}>
      {children}
    </span>
  );
}

export function CountBadge({ count, mention }: { count: number; mention?: boolean }) {
  if (!count) return null;
  return <span className={`count-badge ${mention ? 'mention' : ''}`}>{(mention ? '@' : '') + (count > 99 ? '99+' : String(count))}</span>;
}

export function Kbd({ children }: { children: ReactNode }) {
  return <kbd className="kbd">{children}</kbd>;
}
