// The image lightbox in jsdom: hidden title for assistive technology, the
// download through the back end, a click beside the image closes.
import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { Lightbox } from './Lightbox';
import { lightboxFit } from './lightboxFit';
import { Tooltip } from 'radix-ui';
import { fakeBackend } from '../../testing/helpers';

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

  it.each([
    // natural size, room, drawn size, crisp pixels
    { name: 'a sprite: a whole multiple, at most 8x', w: 16, h: 16, room: [1020, 600], out: { width: 128, height: 128, pixelated: true } },
    { name: 'an icon: the largest whole multiple that fits', w: 100, h: 50, room: [550, 600], out: { width: 500, height: 250, pixelated: true } },
    { name: 'small art up by less than twice: fitted, crisp', w: 200, h: 200, room: [1020, 300], out: { width: 300, height: 300, pixelated: true } },
    { name: 'a small photo: scaled up to fit, smooth', w: 640, h: 360, room: [1020, 600], out: { width: 1020, height: 573, pixelated: false } },
    { name: 'a large image: scaled down to fit, smooth', w: 4000, h: 1000, room: [1020, 600], out: { width: 1020, height: 255, pixelated: false } },
    { name: 'an exact fit stays as it is', w: 200, h: 100, room: [200, 600], out: { width: 200, height: 100, pixelated: false } },
  ])('fits $name', ({ w, h, room, out }) => {
    expect(lightboxFit(w, h, room[0], room[1])).toEqual(out);
  });

  it.each([
    [0, 10, 100, 100],
    [10, 10, 0, 100],
    [NaN, 10, 100, 100],
  ])('draws nothing scaled for %s x %s in %s x %s', (w, h, rw, rh) => {
    expect(lightboxFit(w, h, rw, rh)).toBeUndefined();
  });
});
