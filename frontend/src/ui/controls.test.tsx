// Tooltips on focus in jsdom: a keyboard user's Tab shows the tooltip; focus
// the page moves after a click or after Escape shows none, also when the
// page takes long to move it (a dialog that closes on a loaded machine).
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { Tooltip } from 'radix-ui';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { IconButton } from './controls';

function renderButton() {
  render(
    <Tooltip.Provider>
      <IconButton label="Share screen" hint="Share a monitor or a window.">
        x
      </IconButton>
      <button type="button">elsewhere</button>
    </Tooltip.Provider>,
  );
  return screen.getByRole('button', { name: 'Share screen' });
}

const tooltipShown = () => screen.queryAllByText('Share a monitor or a window.').length > 0;

describe('tooltip on focus', () => {
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  it.each([
    { input: 'a Tab', before: () => fireEvent.keyDown(window, { key: 'Tab' }), shown: true },
    { input: 'an arrow key', before: () => fireEvent.keyDown(window, { key: 'ArrowRight' }), shown: true },
    { input: 'a pointer press', before: () => fireEvent.pointerDown(window), shown: false },
    { input: 'Escape', before: () => fireEvent.keyDown(window, { key: 'Escape' }), shown: false },
    { input: 'Enter', before: () => fireEvent.keyDown(window, { key: 'Enter' }), shown: false },
  ])('after $input, focus shows the tooltip: $shown (also 2 s later)', async ({ before, shown }) => {
    vi.useFakeTimers();
    const button = renderButton();
    before();
    // The page moves focus late, as a dialog's close does on a busy machine.
    act(() => vi.advanceTimersByTime(2000));
    await act(async () => button.focus());
    expect(tooltipShown()).toBe(shown);
  });
});
