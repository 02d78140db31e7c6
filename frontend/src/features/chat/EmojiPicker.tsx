// The emoji picker: a popover body with the quick reactions, a search, the
// category tabs, the recent emoji and the grid. Key presses stay inside.
import { useMemo, useRef, useState } from 'react';
import { useT } from '../../i18n/translate';
import { Tip } from '../../ui/controls';
import { emojiEntry, readRecentEmoji, rememberEmoji, searchEmoji } from './emoji';
import { categoryIcon, EMOJI_CATEGORIES, emojiByCategory, QUICK_REACTIONS, type EmojiCategory } from './emojiCatalog';

const COLUMNS = 8;
const RESULTS_MAX = 96;
const RECENT_SHOWN = 16;

export interface EmojiPickerProps {
  quick?: boolean;
  onPick: (emoji: string) => void;
}

function EmojiGrid({ list, label, onPick, onShow }: { list: string[]; label: string; onPick: (e: string) => void; onShow: (e: string) => void }) {
  const ref = useRef<HTMLDivElement>(null);
  const [cur, setCur] = useState(0);
  const move = (e: React.KeyboardEvent, i: number) => {
    const step = { ArrowRight: 1, ArrowLeft: -1, ArrowDown: COLUMNS, ArrowUp: -COLUMNS, Home: -i, End: list.length - 1 - i }[e.key];
    if (step === undefined) return;
    e.preventDefault();
    const n = Math.max(0, Math.min(list.length - 1, i + step));
    setCur(n);
    (ref.current?.children[n] as HTMLElement | undefined)?.focus();
  };
  return (
    <div ref={ref} className="emoji-grid" role="group" aria-label={label}>
      {list.map((e, i) => (
        <button
          key={e}
          type="button"
          className="emoji-cell"
          tabIndex={i === Math.min(cur, list.length - 1) ? 0 : -1}
          aria-label={emojiEntry(e)?.name ?? e}
          onClick={() => onPick(e)}
          onMouseEnter={() => onShow(e)}
          onFocus={() => {
            setCur(i);
            onShow(e);
          }}
          onKeyDown={(ev) => move(ev, i)}
        >
          {e}
        </button>
      ))}
    </div>
  );
}

export function EmojiPicker({ quick, onPick }: EmojiPickerProps) {
  const t = useT();
  const [query, setQuery] = useState('');
  const [cat, setCat] = useState<EmojiCategory>('smileys');
  const [shown, setShown] = useState<string>();
  // The recent list is read once per opening.
  const [recent] = useState(readRecentEmoji);
  const results = useMemo(() => (query.trim() ? searchEmoji(query, RESULTS_MAX).map((e) => e.emoji) : undefined), [query]);
  const pick = (e: string) => {
    rememberEmoji(e);
    onPick(e);
  };
  const preview = shown ? emojiEntry(shown) : undefined;
  return (
    <div
      className="emoji-picker"
      onKeyDown={(e) => e.stopPropagation()}
      onKeyUp={(e) => e.stopPropagation()}
    >
      {quick ? (
        <div className="emoji-quick">
          {QUICK_REACTIONS.map((e) => (
            <button key={e} type="button" className="emoji-cell" aria-label={emojiEntry(e)?.name ?? e} onClick={() => pick(e)} onMouseEnter={() => setShown(e)} onFocus={() => setShown(e)}>
              {e}
            </button>
          ))}
        </div>
      ) : null}
      <input
        className="text-field emoji-search"
        type="search"
        autoFocus
        placeholder={t('emoji.search')}
        aria-label={t('emoji.search')}
        value={query}
        onChange={(e) => setQuery(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && results?.length) {
            e.preventDefault();
            pick(results[0]);
          }
        }}
      />
      {results ? (
        results.length ? (
          <div className="emoji-scroll">
            <EmojiGrid list={results} label={t('emoji.search')} onPick={pick} onShow={setShown} />
          </div>
        ) : (
          <div className="emoji-none muted small">{t('emoji.none')}</div>
        )
      ) : (
        <>
          <div className="emoji-tabs" role="tablist">
            {EMOJI_CATEGORIES.map((c) => (
              <Tip key={c} label={t(`emoji.cat.${c}`)}>
                <button type="button" role="tab" aria-selected={c === cat} aria-label={t(`emoji.cat.${c}`)} className="emoji-tab" onClick={() => setCat(c)}>
                  {categoryIcon(c)}
                </button>
              </Tip>
            ))}
          </div>
          <div className="emoji-scroll" role="tabpanel" aria-label={t(`emoji.cat.${cat}`)}>
            {cat === 'smileys' && recent.length ? (
              <>
                <div className="emoji-heading muted small">{t('emoji.recent')}</div>
                <EmojiGrid list={recent.slice(0, RECENT_SHOWN)} label={t('emoji.recent')} onPick={pick} onShow={setShown} />
                <div className="emoji-heading muted small">{t(`emoji.cat.${cat}`)}</div>
              </>
            ) : null}
            <EmojiGrid key={cat} list={emojiByCategory(cat).map((e) => e.emoji)} label={t(`emoji.cat.${cat}`)} onPick={pick} onShow={setShown} />
          </div>
        </>
      )}
      <div className="emoji-preview small" aria-hidden>
        {preview ? (
          <>
            <span className="emoji-preview-big">{preview.emoji}</span>
            <span className="muted">:{preview.name}:</span>
          </>
        ) : null}
      </div>
    </div>
  );
}
