// A select of several values: a button that reads the current choice and
// opens a menu of check items. The menu stays open while items are
// switched, and is operated by keyboard as any menu (arrows, Space or
// Enter, Escape).
import { ChevronDown } from 'lucide-react';
import { DropdownMenu } from 'radix-ui';
import type { TargetOption } from './whisperTargets';

export function MultiSelect({ id, label, summary, options, selected, onToggle }: { id: string; label: string; summary: string; options: TargetOption[]; selected: readonly string[]; onToggle: (value: string, on: boolean) => void }) {
  const on = new Set(selected);
  return (
    <DropdownMenu.Root modal={false}>
      <DropdownMenu.Trigger asChild>
        <button type="button" id={id} className="settings-select multi-select" aria-label={label + ': ' + summary}>
          <span className="multi-select-text">{summary}</span>
          <ChevronDown size={14} aria-hidden />
        </button>
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content className="menu multi-select-menu" align="start" sideOffset={4} aria-label={label}>
          {options.map((o) => (
            <DropdownMenu.CheckboxItem
              key={o.value}
              className="menu-item"
              checked={on.has(o.value)}
              onCheckedChange={(v) => onToggle(o.value, v === true)}
              onSelect={(e) => e.preventDefault()}
              style={{ position: 'relative', paddingLeft: 20 + (o.indent ?? 0) }}
            >
              <DropdownMenu.ItemIndicator className="menu-check">✓</DropdownMenu.ItemIndicator>
              {o.label}
              {o.hint ? <span className="menu-shortcut">{o.hint}</span> : null}
            </DropdownMenu.CheckboxItem>
          ))}
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}
