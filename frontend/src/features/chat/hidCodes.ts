// Physical key codes of keyboard events as the numbers the hotkeys use (USB
// HID keyboard usage ids); other keys have no number.
const table = new Map<string, number>();
for (let i = 0; i < 26; i++) table.set('Key' + String.fromCharCode(65 + i), 4 + i);
for (let i = 1; i <= 9; i++) table.set('Digit' + i, 29 + i);
table.set('Digit0', 39);
['Enter', 'Escape', 'Backspace', 'Tab', 'Space', 'Minus', 'Equal', 'BracketLeft', 'BracketRight', 'Backslash'].forEach((k, i) => table.set(k, 40 + i));
['Semicolon', 'Quote', 'Backquote', 'Comma', 'Period', 'Slash', 'CapsLock'].forEach((k, i) => table.set(k, 51 + i));
for (let i = 1; i <= 12; i++) table.set('F' + i, 57 + i);
['PrintScreen', 'ScrollLock', 'Pause', 'Insert', 'Home', 'PageUp', 'Delete', 'End', 'PageDown', 'ArrowRight', 'ArrowLeft', 'ArrowDown', 'ArrowUp'].forEach((k, i) =>
  table.set(k, 70 + i),
);
['NumLock', 'NumpadDivide', 'NumpadMultiply', 'NumpadSubtract', 'NumpadAdd', 'NumpadEnter'].forEach((k, i) => table.set(k, 83 + i));
for (let i = 1; i <= 9; i++) table.set('Numpad' + i, 88 + i);
table.set('Numpad0', 98);
table.set('NumpadDecimal', 99);
table.set('IntlBackslash', 100);
for (let i = 13; i <= 24; i++) table.set('F' + i, 91 + i);
['ControlLeft', 'ShiftLeft', 'AltLeft', 'MetaLeft', 'ControlRight', 'ShiftRight', 'AltRight', 'MetaRight'].forEach((k, i) => table.set(k, 224 + i));

export function hidCode(code: string): number | undefined {
  return table.get(code);
}
