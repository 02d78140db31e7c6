// Channel descriptions and the server's welcome in the chat's text format:
// emphasis becomes elements, and a link opens outside through the back end.
import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { MarkdownText } from './MarkdownText';
import { fakeBackend } from '../../testing/helpers';

describe('description text', () => {
  it('renders emphasis as elements and opens links through OpenURL', async () => {
    const b = fakeBackend({ OpenURL: () => undefined });
    const { container } = render(<MarkdownText text={'**Rules** first: https://example.org/rules <b>x</b>'} />);
    expect(container.querySelector('strong')?.textContent).toBe('Rules');
    expect(container.querySelector('b')).toBeNull();
    expect(container.textContent).toContain('<b>x</b>');
    const link = screen.getByRole('link', { name: 'https://example.org/rules' });
    await act(async () => fireEvent.click(link));
    expect(b.OpenURL).toHaveBeenCalledWith('https://example.org/rules');
  });
});
