import { describe, expect, it } from 'vitest';
import { accentColours, contrast, fontScaleOf, normaliseAccent } from './theme';

describe('accent colours', () => {
  it.each([
    ['#5b8cff', 'dark', { solid: '#486fc9', fg: '#ffffff', text: '#5b8cff' }],
    ['#5b8cff', 'light', { solid: '#486fc9', fg: '#ffffff', text: '#4469bf' }],
    ['#3ddc97', 'dark', { solid: '#3ddc97', fg: '#0d1017', text: '#3ddc97' }],
    ['#3ddc97', 'light', { solid: '#3ddc97', fg: '#0d1017', text: '#227953' }],
  ] as const)('%s in the %s theme', (accent, theme, want) => {
    expect(accentColours(accent, theme)).toEqual(want);
  });

  it('keeps white with dark text on it', () => {
    const c = accentColours('#ffffff', 'dark');
    expect(c.solid).toBe('#ffffff');
    expect(c.fg).toBe('#0d1017');
  });

  it('reads an invalid accent as the default blue and normalises case', () => {
    expect(normaliseAccent('blue')).toBe('#5b8cff');
    expect(normaliseAccent(' #ABCDEF ')).toBe('#abcdef');
    expect(normaliseAccent(undefined)).toBe('#5b8cff');
  });

  it('takes a font scale only strictly between 0.5 and 2', () => {
    expect(fontScaleOf(2)).toBe(1);
    expect(fontScaleOf(0.5)).toBe(1);
    expect(fontScaleOf(1.25)).toBe(1.25);
    expect(fontScaleOf('1.2')).toBe(1);
  });

  it('computes WCAG contrast', () => {
    expect(contrast('#ffffff', '#000000')).toBeCloseTo(21, 5);
    expect(contrast('#777777', '#777777')).toBeCloseTo(1, 5);
  });
});
