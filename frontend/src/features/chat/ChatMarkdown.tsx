// Renders the chat text format as elements only (no HTML strings). Each text
// is a bidi isolate with its own direction, so a right-to-left override in a
// message cannot flip the nick, the time or the next row.
import { memo, useMemo, useState, type ReactNode } from 'react';
import { useT } from '../../i18n/translate';
import { emojiEntry, isJumbo } from './emoji';
import { parseChatText, type Block, type Inline } from './chatText';
import './chat.css';

export const LINK_SHORTEN_AT = 64;

/** A link's shown text: longer than 64 characters, its first 44, "…" and its last 16. */
export function shortenUrl(url: string): string {
  const cps = Array.from(url);
  if (cps.length <= LINK_SHORTEN_AT) return url;
  return cps.slice(0, 44).join('') + '\u2026' + cps.slice(-16).join('');
}

type LinkHandler = (url: string) => void;

function ChatLink({ url, onLink }: { url: string; onLink?: LinkHandler }) {
  const shown = shortenUrl(url);
  const open = (e: React.MouseEvent) => {
    e.preventDefault();
    onLink?.(url);
  };
  return (
    <a
      className="md-link"
      href={url}
      title={shown !== url ? url : undefined}
      draggable={false}
      onDragStart={(e) => e.preventDefault()}
      onClick={open}
      onMouseDown={(e) => e.button === 1 && e.preventDefault()}
      onAuxClick={(e) => e.button === 1 && open(e)}
    >
      {shown}
    </a>
  );
}

function Spoiler({ children }: { children: ReactNode }) {
  const t = useT();
  const [shown, setShown] = useState(false);
  if (shown) return <span className="md-spoiler shown">{children}</span>;
  return (
    <span
      className="md-spoiler"
      role="button"
      tabIndex={0}
      aria-label={t('chat.spoiler')}
      onClick={(e) => {
        e.stopPropagation();
        setShown(true);
      }}
      onKeyDown={(e) => {
        if (e.key === 'Enter' || e.key === ' ') {
          e.preventDefault();
          e.stopPropagation();
          setShown(true);
        }
      }}
    >
      <span aria-hidden>{children}</span>
    </span>
  );
}

function renderInline(spans: Inline[], onLink?: LinkHandler): ReactNode[] {
  return spans.map((n, i) => {
    switch (n.t) {
      case 'text':
        return n.text;
      case 'br':
        return <br key={i} />;
      case 'code':
        return (
          <code key={i} className="md-code">
            {n.text}
          </code>
        );
      case 'bold':
        return <strong key={i}>{renderInline(n.children, onLink)}</strong>;
      case 'italic':
        return <em key={i}>{renderInline(n.children, onLink)}</em>;
      case 'strike':
        return <s key={i}>{renderInline(n.children, onLink)}</s>;
      case 'spoiler':
        return <Spoiler key={i}>{renderInline(n.children, onLink)}</Spoiler>;
      case 'link':
        return <ChatLink key={i} url={n.url} onLink={onLink} />;
      case 'mention':
        return (
          <span key={i} className={n.self ? 'md-mention self' : 'md-mention'}>
            @{n.nick}
          </span>
        );
      case 'emoji':
        return (
          <span key={i} className="md-emoji" title={':' + (emojiEntry(n.emoji)?.name ?? n.name) + ':'}>
            {n.emoji}
          </span>
        );
    }
  });
}

function renderBlocks(blocks: Block[], onLink: LinkHandler | undefined, suffix: ReactNode, depth = 0): ReactNode[] {
  const last = blocks.length - 1;
  return blocks.map((b, i) => {
    const tail = i === last ? suffix : null;
    switch (b.t) {
      case 'p':
        return (
          <p key={i} className="md-p">
            {renderInline(b.children, onLink)}
            {tail}
          </p>
        );
      case 'h':
        return (
          <p key={i} className={`md-p md-h md-h${b.level}`}>
            {renderInline(b.children, onLink)}
            {tail}
          </p>
        );
      case 'list':
        return (
          <ul key={i} className="md-list">
            {b.items.map((it, j) => (
              <li key={j}>
                {renderInline(it, onLink)}
                {j === b.items.length - 1 ? tail : null}
              </li>
            ))}
          </ul>
        );
      case 'code':
        return (
          <pre key={i} className="md-pre selectable" data-lang={b.lang || undefined}>
            <code>{b.code}</code>
          </pre>
        );
      case 'quote':
        return (
          <blockquote key={i} className="md-quote">
            {renderBlocks(b.blocks, onLink, tail, depth + 1)}
          </blockquote>
        );
    }
  });
}

/** Where the suffix goes: on its own line after a code block or without blocks. */
function suffixOwnLine(blocks: Block[]): boolean {
  const b = blocks[blocks.length - 1];
  if (!b) return true;
  if (b.t === 'code') return true;
  if (b.t === 'quote') return suffixOwnLine(b.blocks);
  return false;
}

export interface ChatMarkdownProps {
  text: string;
  nicks?: readonly string[];
  selfNick?: string;
  onLink?: LinkHandler;
  jumbo?: boolean;
  suffix?: ReactNode;
  className?: string;
}

const NO_NICKS: readonly string[] = [];

export const ChatMarkdown = memo(function ChatMarkdown({ text, nicks = NO_NICKS, selfNick = '', onLink, jumbo = true, suffix, className }: ChatMarkdownProps) {
  const blocks = useMemo(() => parseChatText(text, nicks, selfNick), [text, nicks, selfNick]);
  const big = jumbo && isJumbo(text);
  const own = suffix != null && suffixOwnLine(blocks);
  return (
    <div dir="auto" className={`md${big ? ' md-jumbo' : ''}${className ? ' ' + className : ''}`}>
      {renderBlocks(blocks, onLink, own ? null : suffix)}
      {own ? <div className="md-suffix">{suffix}</div> : null}
    </div>
  );
});
