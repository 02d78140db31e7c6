// When the composer takes the focus in jsdom: on its first showing only when
// nothing has it (the chat comes after the sidebar, and a user already in the
// channel tree keeps their place), and whenever the chat it writes to changes.
import { act, cleanup, render, screen } from '@testing-library/react';
import { Tooltip } from 'radix-ui';
import { afterEach, describe, expect, it } from 'vitest';
import { Composer } from './Composer';

function renderComposer(chatKey: string) {
  const ui = (key: string) => (
    <Tooltip.Provider>
      <Composer chatKey={key} enabled placeholder="Message #Lobby" />
    </Tooltip.Provider>
  );
  const r = render(ui(chatKey));
  return { rerender: (key: string) => r.rerender(ui(key)), input: screen.getByPlaceholderText('Message #Lobby') };
}

describe('composer focus', () => {
  afterEach(() => {
    cleanup();
    document.body.innerHTML = '';
  });

  it('takes the focus on its first showing when nothing has it', () => {
    const { input } = renderComposer('channel:1');
    expect(document.activeElement).toBe(input);
  });

  it('leaves the focus on a tree row the user moved to before it showed, and takes it when the chat changes', () => {
    const row = document.body.appendChild(document.createElement('div'));
    row.setAttribute('role', 'treeitem');
    row.tabIndex = 0;
    row.focus();
    const { input, rerender } = renderComposer('channel:1');
    expect(document.activeElement).toBe(row);
    act(() => rerender('server'));
    expect(document.activeElement).toBe(input);
  });
});
