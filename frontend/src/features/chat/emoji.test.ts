// The emoji catalogue, shortcodes, search and the recent list.
import { cleanup, fireEvent, render } from '@testing-library/react';
import { Tooltip } from 'radix-ui';
import { createElement } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { EmojiPicker } from './EmojiPicker';
import { emojiShortcodes, isJumbo, readRecentEmoji, rememberEmoji, RECENT_KEY, searchEmoji, shortcodeEmoji } from './emoji';
import { EMOJI_CATEGORIES, emojiByCategory, emojiList, QUICK_REACTIONS } from './emojiCatalog';

beforeEach(() => localStorage.clear());

describe('catalogue', () => {
  it('holds 419 distinct entries in seven categories', () => {
    expect(EMOJI_CATEGORIES.map((c) => emojiByCategory(c).length)).toEqual([94, 51, 60, 53, 46, 54, 61]);
    expect(new Set(emojiList.map((e) => e.emoji)).size).toBe(419);
    expect(new Set(emojiList.map((e) => e.name)).size).toBe(419);
    expect(emojiList.filter((e) => e.de).length).toBe(165);
    expect(emojiList.every((e) => e.en.length > 0)).toBe(true);
  });
  it('keeps the joiners of the sequences and both microphones', () => {
    const by = (n: string) => emojiList.find((e) => e.name === n)!.emoji;
    expect(by('exhale')).toBe('\u{1F62E}\u200D\u{1F4A8}');
    expect(by('technologist')).toBe('\u{1F9D1}\u200D\u{1F4BB}');
    expect(by('heart_on_fire')).toBe('\u2764\uFE0F\u200D\u{1F525}');
    expect(by('pirate_flag')).toBe('\u{1F3F4}\u200D\u2620\uFE0F');
    expect(by('studio_microphone')).toBe('\u{1F399}\uFE0F');
    expect(by('mic_symbol')).toBe('\u{1F399}');
    expect(QUICK_REACTIONS.every((q) => emojiList.some((e) => e.emoji === q))).toBe(true);
    expect(emojiList.find((e) => e.emoji === '😂')!.de).toBe('lachen tränen lol');
  });
});

describe('shortcodes', () => {
  it.each([
    ['fire', '🔥'],
    ['+1', '👍'],
    ['-1', '👎'],
    ['100', '💯'],
    ['THUMBS_UP', '👍'],
    ['heart', '❤️'],
    ['lol', '😂'],
    ['gg', '🎮'],
    ['ok', '👌'],
    ['check', '✔️'],
    ['party', '🎉'],
    ['mind_blown', '🤯'],
  ])('%s', (name, emoji) => {
    expect(shortcodeEmoji(name)).toBe(emoji);
  });
  it('take names first, then keywords with "_", first entry winning', () => {
    // "fist_bump" is a keyword of three hands; the first in the catalogue wins.
    expect(shortcodeEmoji('fist_bump')).toBe('👊');
    // Keywords without "_" are no shortcodes.
    expect(shortcodeEmoji('happy')).toBeUndefined();
    expect(emojiShortcodes.size).toBeGreaterThan(419);
  });
});

describe('search', () => {
  it('lists name prefixes before other matches, in catalogue order', () => {
    const names = searchEmoji(':hear', 50).map((e) => e.name);
    expect(names.slice(0, 4)).toEqual(['heart_eyes', 'heart_hands', 'hear_no_evil', 'heart']);
    const firstOther = names.findIndex((n) => !n.startsWith('hear'));
    expect(names.slice(firstOther).every((n) => !n.startsWith('hear'))).toBe(true);
    expect(names).toContain('smiling_hearts');
  });
  it('searches German keywords, trims and cuts to the limit', () => {
    expect(searchEmoji('  Tränen: ', 5).map((e) => e.emoji)).toEqual(['😂']);
    expect(searchEmoji('a', 8)).toHaveLength(8);
    expect(searchEmoji(' : ', 8)).toEqual([]);
    expect(searchEmoji('zzzzqq', 8)).toEqual([]);
  });
});

describe('recent list', () => {
  it('keeps one entry per emoji, newest first, at most 24', () => {
    rememberEmoji('😀');
    rememberEmoji('🔥');
    rememberEmoji('😀');
    expect(readRecentEmoji()).toEqual(['😀', '🔥']);
    for (const e of emojiList.slice(0, 25)) rememberEmoji(e.emoji);
    const list = readRecentEmoji();
    expect(list).toHaveLength(24);
    expect(list[0]).toBe(emojiList[24].emoji);
    expect(list).not.toContain(emojiList[0].emoji);
  });
  it('treats damaged values as empty and drops non-strings', () => {
    localStorage.setItem(RECENT_KEY, '{"a":1}');
    expect(readRecentEmoji()).toEqual([]);
    localStorage.setItem(RECENT_KEY, 'not json');
    expect(readRecentEmoji()).toEqual([]);
    localStorage.setItem(RECENT_KEY, '["😀", 3, null, "🔥"]');
    expect(readRecentEmoji()).toEqual(['😀', '🔥']);
  });
});

describe('jumbo', () => {
  it.each<[string, boolean]>([
    ['😀😀😀', true],
    ['  👍🏽  ', true],
    ['❤️\u200D🔥', true],
    ['😀😀😀😀😀😀😀', false],
    ['😀 a', false],
    ['', false],
    ['   ', false],
    ['1', false],
  ])('%j', (text, want) => {
    expect(isJumbo(text)).toBe(want);
  });
});

describe('EmojiPicker', () => {
  const open = (props: { quick?: boolean; onPick: (e: string) => void }) =>
    render(createElement(Tooltip.Provider, null, createElement(EmojiPicker, props))).container;
  afterEach(cleanup);

  it('keeps key presses inside, picks the first result with Enter and remembers it', () => {
    const onPick = vi.fn();
    const outside = vi.fn();
    document.addEventListener('keydown', outside);
    const root = open({ onPick });
    const search = root.querySelector('input')!;
    expect(document.activeElement).toBe(search);
    fireEvent.change(search, { target: { value: ':fire' } });
    fireEvent.keyDown(search, { key: 'Enter' });
    fireEvent.keyDown(search, { key: 'k' });
    document.removeEventListener('keydown', outside);
    expect(onPick.mock.calls).toEqual([['🔥']]);
    expect(outside).not.toHaveBeenCalled();
    expect(readRecentEmoji()).toEqual(['🔥']);
  });

  it('shows the quick row, the recent emoji in the smileys tab, and "No emoji found"', () => {
    rememberEmoji('🚀');
    const onPick = vi.fn();
    const root = open({ quick: true, onPick });
    expect([...root.querySelectorAll('.emoji-quick button')].map((b) => b.textContent)).toEqual([...QUICK_REACTIONS]);
    expect(root.textContent).toContain('Recently used');
    fireEvent.click(root.querySelector('[aria-label="rocket"]')!);
    expect(onPick).toHaveBeenCalledWith('🚀');
    fireEvent.change(root.querySelector('input')!, { target: { value: 'qqqzzz' } });
    expect(root.textContent).toContain('No emoji found');
  });
});
