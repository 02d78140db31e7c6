// The image lightbox in jsdom: hidden title for assistive technology, the
// download through the back end, a click beside the image closes.
import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { Lightbox } from '../../../frontend/src/dialogs/Lightbox';
import { Tooltip } from 'radix-ui';
import { fakeBackend } from './helpers';

describe('lightbox', () => {
  it('names the image, downloads it with the size floored and closes on a click beside it', async () => {
    const b = fakeBackend({ SaveAttachment: () => true });
    const onClose = vi.fn();
    render(
      <Tooltip.Provider>
        <Lightbox src="/srvfile/f1" name="cat.png" fileId="f1" size={2048.7} onClose={onClose} />
      </Tooltip.Provider>,
    );
    const d = screen.getByRole('dialog', { name: 'cat.png' });
    expect(d.getAttribute('aria-describedby')).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Download' })));
    expect(b.SaveAttachment).toHaveBeenCalledWith('f1', 'cat.png', 2048);
    fireEvent.click(screen.getByRole('img', { name: 'cat.png' }));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(d);
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
