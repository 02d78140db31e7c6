// The chat text format: parse trees, plain text, hostile input and the
// rendered DOM (elements and attributes only).
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { act, cleanup, fireEvent, render } from '@testing-library/react';
import { createElement } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ChatMarkdown, shortenUrl } from './ChatMarkdown';
import { chatPlainText, parseChatText, type Block, type Inline } from './chatText';

afterEach(cleanup);

// A compact form of a parse tree: inline spans as strings and tagged arrays.
function inl(spans: Inline[]): unknown[] {
  return spans.map((n) => {
    switch (n.t) {
      case 'text':
        return n.text;
      case 'br':
        return 'BR';
      case 'code':
        return ['code', n.text];
      case 'link':
        return ['link', n.url];
      case 'mention':
        return ['@', n.nick, n.self];
      case 'emoji':
        return ['emoji', n.emoji];
      default:
        return [n.t, ...inl(n.children)];
    }
  });
}
function blk(blocks: Block[]): unknown[] {
  return blocks.map((b) => {
    switch (b.t) {
      case 'p':
        return ['p', ...inl(b.children)];
      case 'h':
        return ['h' + b.level, ...inl(b.children)];
      case 'list':
        return ['list', ...b.items.map(inl)];
      case 'code':
        return ['pre', b.lang, b.code];
      case 'quote':
        return ['quote', ...blk(b.blocks)];
    }
  });
}
const p = (text: string, nicks: string[] = [], self = '') => blk(parseChatText(text, nicks, self));
const one = (text: string, nicks: string[] = [], self = '') => (p(text, nicks, self)[0] as unknown[]).slice(1);
const plain = (text: string) => chatPlainText(parseChatText(text));

describe('inline spans', () => {
  it.each<[string, unknown[]]>([
    ['**word**', [['bold', 'word']]],
    ['_word_', [['italic', 'word']]],
    ['*word*', [['italic', 'word']]],
    ['~~word~~', [['strike', 'word']]],
    ['||word||', [['spoiler', 'word']]],
    ['snake_case_name', ['snake_case_name']],
    ['***word***', [['bold', ['italic', 'word']]]],
    ['**unclosed', ['**unclosed']],
    ['*a **b** c*', [['italic', 'a ', ['bold', 'b'], ' c']]],
    ['*a **b c', ['*a **b c']],
    ['\\*star\\*', ['*star*']],
    ['** **', [['bold', ' ']]],
    ['****', ['****']],
    ['a * not italic*', ['a * not italic*']],
    ['*not italic *', ['*not italic *']],
    ['a_b_ c', ['a_b_ c']],
    ['_a_b', ['_a_b']],
    ['**a\nb**', ['**a', 'BR', 'b**']],
    ['`co*de*` *x*', [['code', 'co*de*'], ' ', ['italic', 'x']]],
    ['*a `*` b*', [['italic', 'a ', ['code', '*'], ' b']]],
    ['``', ['``']],
    ['`a`', [['code', 'a']]],
    ['\\`x`', ['`x`']],
    ['\\q', ['\\q']],
    ['a\nb', ['a', 'BR', 'b']],
  ])('%j', (text, want) => {
    expect(one(text)).toEqual(want);
  });

  it.each<[string, unknown[]]>([
    ['see https://example.org/a.', ['see ', ['link', 'https://example.org/a'], '.']],
    ['(https://example.org/wiki_(x)) ok', ['(', ['link', 'https://example.org/wiki_(x)'], ') ok']],
    ['HTTP://EXAMPLE.ORG', [['link', 'HTTP://EXAMPLE.ORG']]],
    ['https://', ['https://']],
    ['https:// x', ['https:// x']],
    ['xhttps://example.org', ['xhttps://example.org']],
    ['javascript:alert(1) data:x file:///e', ['javascript:alert(1) data:x file:///e']],
    ['<https://a.example/"x">', ['<', ['link', 'https://a.example/'], '"x">']],
    ['**https://a.example/**', [['bold', ['link', 'https://a.example/']]]],
    ['https://a.example/?q=1!?', [['link', 'https://a.example/?q=1'], '!?']],
  ])('link %j', (text, want) => {
    expect(one(text)).toEqual(want);
  });

  it('cuts a link at 2048 characters', () => {
    const url = 'https://e.example/' + 'a'.repeat(2100);
    const [first, rest] = parseChatText(url)[0].t === 'p' ? (parseChatText(url)[0] as { children: Inline[] }).children : [];
    expect(first).toEqual({ t: 'link', url: url.slice(0, 2048) });
    expect(rest).toEqual({ t: 'text', text: 'a'.repeat(url.length - 2048) });
  });

  it('mentions the longest online nick, case-insensitively', () => {
    const nicks = ['ab', 'abc', 'Zoë'];
    expect(one('@abc, hi', nicks)).toEqual([['@', 'abc', false], ', hi']);
    expect(one('@ab hi', nicks)).toEqual([['@', 'ab', false], ' hi']);
    expect(one('@abx', nicks)).toEqual(['@abx']);
    expect(one('mail@ab', nicks)).toEqual(['mail@ab']);
    expect(one('@ZOË!', nicks)).toEqual([['@', 'ZOË', false], '!']);
    expect(one('@Me and @me', nicks, 'me')).toEqual([['@', 'Me', true], ' and ', ['@', 'me', true]]);
    expect(one('@abc', [])).toEqual(['@abc']);
  });

  it('turns shortcodes into emoji', () => {
    expect(one(':fire: :+1: :THUMBS_UP: :nope: ::')).toEqual([['emoji', '🔥'], ' ', ['emoji', '👍'], ' ', ['emoji', '👍'], ' :nope: ::']);
    expect(one(':a:fire:')).toEqual([':a', ['emoji', '🔥']]);
    expect(one(':' + 'a'.repeat(33) + ':')).toEqual([':' + 'a'.repeat(33) + ':']);
  });

  it('keeps bidi and zero-width characters and lone surrogates literally', () => {
    for (const s of ['\u202Eevil', 'a\u200Db', 'a\u200Bb', 'x\uD800y', '\uDC00', '😀\uFE0F']) expect(one(s)).toEqual([s]);
  });
});

describe('blocks', () => {
  it.each<[string, unknown[]]>([
    ['```js\nlet a = 1;\n```\nafter', [['pre', 'js', 'let a = 1;'], ['p', 'after']]],
    ['```hello there\nx', [['pre', '', 'hello there\nx']]],
    ['```never closed\n**x**', [['pre', '', 'never closed\n**x**']]],
    ['  ```inline``` then *this*', [['pre', '', 'inline'], ['p', 'then ', ['italic', 'this']]]],
    ['# Title\n## Sub\n### Small\n#### no', [['h1', 'Title'], ['h2', 'Sub'], ['h3', 'Small'], ['p', '#### no']]],
    ['- one\n* **two**\n-three', [['list', ['one'], [['bold', 'two']]], ['p', '-three']]],
    ['a\nb\n\nc', [['p', 'a', 'BR', 'b'], ['p', 'c']]],
    ['> quoted\n>more\nplain', [['quote', ['p', 'quoted', 'BR', 'more']], ['p', 'plain']]],
    ['a\r\nb\rc', [['p', 'a', 'BR', 'b', 'BR', 'c']]],
  ])('%j', (text, want) => {
    expect(p(text)).toEqual(want);
  });

  it('nests quotes four levels deep and leaves the fifth marker as text', () => {
    expect(p('>>>>>deep')).toEqual([['quote', ['quote', ['quote', ['quote', ['p', '>deep']]]]]]);
  });

  it('nests inline markers four levels deep', () => {
    const tree = one('**_~~||*x*||~~_**');
    expect(tree).toEqual([['bold', ['italic', ['strike', ['spoiler', '*x*']]]]]);
    // The first closing pair ends a span.
    expect(one('**a**b**')).toEqual([['bold', 'a'], 'b**']);
  });
});

describe('plain text', () => {
  it.each<[string, string]>([
    ['**bold** and _it_', 'bold and it'],
    ['a\nb', 'a b'],
    ['||secret|| x', '▒▒▒ x'],
    ['- a\n- b\n\npara', 'a, b para'],
    ['```\ncode  here\n```', 'code here'],
    ['> q\n\n  see https://x.example/  ', 'q see https://x.example/'],
    [':fire:', '🔥'],
  ])('%j', (text, want) => {
    expect(plain(text)).toBe(want);
  });
  it('writes mentions with the at sign', () => {
    expect(chatPlainText(parseChatText('hi @Bob', ['bob']))).toBe('hi @Bob');
  });
});

describe('hostile input stays linear', () => {
  it.each(['*a ', '**', '`', '||', '_a ', '~~', '*a**', 'http://[', '@', ':a'])('100 KB of %j', (unit) => {
    const text = unit.repeat(Math.ceil(100_000 / unit.length));
    const t0 = performance.now();
    const tree = parseChatText(text, ['a', 'ab'], 'me');
    // A loose bound: quadratic parsing takes many seconds here.
    expect(performance.now() - t0).toBeLessThan(1500);
    expect(chatPlainText(tree).length).toBeGreaterThan(0);
  });

  it('60 nested markers stop at depth four', () => {
    const text = '**'.repeat(30) + 'x' + '**'.repeat(30);
    const depth = (spans: Inline[]): number => Math.max(0, ...spans.map((n) => ('children' in n ? 1 + depth(n.children) : 0)));
    expect(depth((parseChatText(text)[0] as { children: Inline[] }).children)).toBe(4);
  });
});

describe('ChatMarkdown', () => {
  const ALLOWED: Record<string, string[]> = {
    DIV: ['dir', 'class'],
    P: ['class'],
    BR: [],
    CODE: ['class'],
    PRE: ['class', 'data-lang'],
    STRONG: [],
    EM: [],
    S: [],
    SPAN: ['class', 'title', 'role', 'tabindex', 'aria-label', 'aria-hidden'],
    A: ['class', 'href', 'title', 'draggable'],
    UL: ['class'],
    LI: [],
    BLOCKQUOTE: ['class'],
  };
  const html = (text: string, extra: Record<string, unknown> = {}) => render(createElement(ChatMarkdown, { text, nicks: ['bob'], selfNick: 'me', ...extra })).container;
  function checkDom(root: Element): void {
    for (const el of root.querySelectorAll('*')) {
      expect(Object.keys(ALLOWED)).toContain(el.tagName);
      for (const a of el.getAttributeNames()) expect(ALLOWED[el.tagName]).toContain(a);
    }
  }

  it.each([
    '<script>alert(1)</script>',
    '<img src=x onerror=alert(1)>',
    '[x](javascript:alert(1)) javascript:alert(1) JAVASCRIPT:alert(1)',
    'data:text/html,<b>x</b> file:///etc/passwd',
    '**<b>bold</b>** ||<i>|| `<u>` @bob @me :fire: https://ok.example/<x>',
    '> # <h1>x</h1>\n- <li>\n```html\n<script>\n```',
    '\u202Eevil\u200D\u200B\uD800',
  ])('builds only allowed elements for %j', (text) => {
    const root = html(text);
    checkDom(root);
    expect(root.querySelectorAll('script, img, b, i, u, h1').length).toBe(0);
    for (const a of root.querySelectorAll('a')) expect(a.getAttribute('href')).toMatch(/^https?:\/\//i);
    // Text without format characters shows exactly as written.
    if (!/[\n*|`@:_>#~-]/.test(text)) expect(root.textContent).toBe(text);
  });

  it('hands links to the handler on click and middle click, without navigating', () => {
    const onLink = vi.fn();
    const root = html('go https://a.example/x now', { onLink });
    const a = root.querySelector('a')!;
    expect(a.hasAttribute('target')).toBe(false);
    expect(a.getAttribute('draggable')).toBe('false');
    const click = new MouseEvent('click', { bubbles: true, cancelable: true, button: 0 });
    a.dispatchEvent(click);
    expect(click.defaultPrevented).toBe(true);
    const aux = new MouseEvent('auxclick', { bubbles: true, cancelable: true, button: 1 });
    a.dispatchEvent(aux);
    expect(aux.defaultPrevented).toBe(true);
    const drag = new Event('dragstart', { bubbles: true, cancelable: true });
    a.dispatchEvent(drag);
    expect(drag.defaultPrevented).toBe(true);
    expect(onLink.mock.calls).toEqual([['https://a.example/x'], ['https://a.example/x']]);
  });

  it('shortens long links with the full one as tooltip', () => {
    const url = 'https://example.org/' + 'x'.repeat(40) + '/end-of-the-path-here';
    expect(shortenUrl(url)).toBe(url.slice(0, 44) + '…' + url.slice(-16));
    expect(shortenUrl('https://e.example/😀'.padEnd(64, 'a'))).toBe('https://e.example/😀'.padEnd(64, 'a'));
    const a = html(url).querySelector('a')!;
    expect(a.textContent).toBe(shortenUrl(url));
    expect(a.getAttribute('title')).toBe(url);
    expect(html('https://short.example/').querySelector('a')!.hasAttribute('title')).toBe(false);
  });

  it('hides a spoiler until clicked or activated by key', () => {
    const root = html('||one|| ||two||');
    const [s1, s2] = root.querySelectorAll('.md-spoiler');
    expect(s1.getAttribute('aria-label')).toBe('Spoiler');
    act(() => void fireEvent.click(s1));
    act(() => void fireEvent.keyDown(s2, { key: 'Enter' }));
    expect(root.querySelectorAll('.md-spoiler.shown').length).toBe(2);
    expect(root.querySelector('[aria-label]')).toBeNull();
  });

  it('puts the suffix after the last block, or on its own line after code', () => {
    const suffix = createElement('span', { className: 'edited' }, 'edited');
    expect(html('a\n\nb', { suffix }).querySelector('p:last-of-type .edited')).not.toBeNull();
    const code = html('```\nx\n```', { suffix });
    expect(code.querySelector('pre .edited')).toBeNull();
    expect(code.querySelector('.md-suffix .edited')).not.toBeNull();
    expect(html('', { suffix }).querySelector('.md-suffix .edited')).not.toBeNull();
  });

  it('enlarges one to six emoji', () => {
    const jumbo = (t: string, o = {}) => html(t, o).firstElementChild!.classList.contains('md-jumbo');
    expect(jumbo('😀 🔥 👍')).toBe(true);
    expect(jumbo('🧑\u200D💻')).toBe(true);
    expect(jumbo('😀😀😀😀😀😀😀')).toBe(false);
    expect(jumbo('😀 hi')).toBe(false);
    expect(jumbo('😀', { jumbo: false })).toBe(false);
    expect(html('x').firstElementChild!.getAttribute('dir')).toBe('auto');
  });
});

describe('sources', () => {
  it('never write HTML strings into the DOM', () => {
    // The page's own sources; the tests beside them and their helpers are not
    // part of the page.
    const root = join(__dirname, '../..');
    const files: string[] = [];
    const walk = (d: string) => {
      for (const f of readdirSync(d)) {
        const full = join(d, f);
        if (statSync(full).isDirectory()) {
          if (f !== 'testing') walk(full);
        } else if (/\.(ts|tsx)$/.test(f) && !/\.test\.tsx?$/.test(f)) files.push(full);
      }
    };
    walk(root);
    const bad = files.filter((f) => /dangerouslySetInnerHTML|innerHTML|insertAdjacentHTML/.test(readFileSync(f, 'utf8')));
    expect(bad).toEqual([]);
  });
});
