// The UI kit's select, drawn by the page in its own theme.
import { Check, ChevronDown } from 'lucide-react';
import { Select as KitSelect } from 'radix-ui';

export interface Choice {
  value: string;
  label: string;
  disabled?: boolean;
  title?: string;
}

// The kit's select instead of the native one: the web view draws a native
// select's list in the desktop theme (a white list over the dark page), this
// one is drawn by the page in its own theme. The kit reserves the empty value
// for "nothing chosen", so the empty choice travels under a stand-in.
const EMPTY_CHOICE = '\u0000empty';
const toKit = (v: string) => (v === '' ? EMPTY_CHOICE : v);
const fromKit = (v: string) => (v === EMPTY_CHOICE ? '' : v);

export function Select({ id, label, value, choices, onChange, className = 'settings-select' }: { id?: string; label: string; value: string; choices: Choice[]; onChange: (v: string) => void; className?: string }) {
  return (
    <KitSelect.Root value={toKit(value)} onValueChange={(v) => onChange(fromKit(v))}>
      <KitSelect.Trigger id={id} className={className + ' kit-select'} aria-label={label}>
        <span className="kit-select-value">
          <KitSelect.Value />
        </span>
        <KitSelect.Icon className="kit-select-icon">
          <ChevronDown size={14} aria-hidden />
        </KitSelect.Icon>
      </KitSelect.Trigger>
      <KitSelect.Portal>
        <KitSelect.Content className="menu kit-select-menu" position="popper" sideOffset={4} collisionPadding={8}>
          <KitSelect.Viewport>
            {choices.map((c) => (
              <KitSelect.Item key={c.value} value={toKit(c.value)} data-value={c.value} disabled={c.disabled} className="menu-item kit-select-item" aria-description={c.title}>
                <KitSelect.ItemText>{c.label}</KitSelect.ItemText>
                <KitSelect.ItemIndicator className="kit-select-check">
                  <Check size={14} aria-hidden />
                </KitSelect.ItemIndicator>
              </KitSelect.Item>
            ))}
          </KitSelect.Viewport>
        </KitSelect.Content>
      </KitSelect.Portal>
    </KitSelect.Root>
  );
}
