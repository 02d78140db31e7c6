// Descriptions and welcome messages. For now the text is shown as written,
// with its http and https links clickable (opened outside through openLink);
// the chat's Markdown renderer takes over once it exists.
import { Fragment } from 'react';
import { openLink } from '../actions/actions';

const LINK = /\bhttps?:\/\/[^\s<>()]+[^\s<>().,;:!?'"]/gi;

export function MarkdownText({ text }: { text: string }) {
  const parts: (string | { url: string })[] = [];
  let last = 0;
  for (const m of text.matchAll(LINK)) {
    if (m.index! > last) parts.push(text.slice(last, m.index));
    parts.push({ url: m[0] });
    last = m.index! + m[0].length;
  }
  if (last < text.length) parts.push(text.slice(last));
  return (
    <div className="md-text" dir="auto">
      {parts.map((p, i) =>
        typeof p === 'string' ? (
          <Fragment key={i}>{p}</Fragment>
        ) : (
          <a
            key={i}
            href={p.url}
            draggable={false}
            onClick={(e) => {
              e.preventDefault();
              openLink(p.url);
            }}
            onAuxClick={(e) => {
              if (e.button !== 1) return;
              e.preventDefault();
              openLink(p.url);
            }}
          >
            {p.url}
          </a>
        ),
      )}
    </div>
  );
}
