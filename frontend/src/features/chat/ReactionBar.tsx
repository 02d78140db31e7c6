// The reactions of a message: one button per emoji with its count, and an
// add button while connected.
import { SmilePlus } from 'lucide-react';
import { Popover } from 'radix-ui';
import { useState } from 'react';
import type { ChatMessage } from '../../backend/types';
import { useT } from '../../i18n/translate';
import { useLocale } from '../../i18n/locale';
import { Tip } from '../../ui/controls';
import { EmojiPicker } from './EmojiPicker';
import { reactWith } from './MessageActions';
import type { RowContext } from './rowContext';

/** The tooltip of one reaction: the names joined as the language joins a list, the own user last. */
export function reactedByText(
  uids: readonly string[],
  emoji: string,
  ctx: Pick<RowContext, 'selfUid' | 'nickOf'>,
  t: ReturnType<typeof useT>,
  lang: string,
): string {
  const self = !!ctx.selfUid && uids.includes(ctx.selfUid);
  if (self && uids.length === 1) return t('chat.reactedByYou', { emoji });
  const names = uids.filter((u) => u !== ctx.selfUid).map((u) => ctx.nickOf(u) ?? u.slice(0, 8));
  if (self) names.push(t('chat.you'));
  const joined = new Intl.ListFormat(lang === 'de' ? 'de' : 'en', { type: 'conjunction' }).format(names);
  return t('chat.reactedBy', { names: joined, emoji, count: uids.length });
}

export function ReactionBar({ msg, ctx }: { msg: ChatMessage; ctx: RowContext }) {
  const t = useT();
  const lang = useLocale();
  const [open, setOpen] = useState(false);
  const entries = Object.entries(msg.reactions ?? {}).filter(([, l]) => l && l.length > 0);
  if (!entries.length) return null;
  return (
    <div className="reactions">
      {entries.map(([emoji, uids]) => {
        const mine = !!ctx.selfUid && uids.includes(ctx.selfUid);
        const button = (
          <button
            type="button"
            className={`reaction${mine ? ' mine' : ''}`}
            aria-pressed={mine}
            disabled={!ctx.connected}
            onClick={() => reactWith(msg, emoji, ctx.selfUid)}
          >
            <span className="reaction-emoji">{emoji}</span>
            <span className="reaction-count">{uids.length}</span>
          </button>
        );
        return (
          <Tip key={emoji} label={reactedByText(uids, emoji, ctx, t, lang)}>
            {button}
          </Tip>
        );
      })}
      {ctx.connected ? (
        <Popover.Root open={open} onOpenChange={setOpen}>
          <Popover.Trigger asChild>
            <button type="button" className="reaction add" aria-label={t('chat.addReaction')}>
              <SmilePlus size={14} aria-hidden />
            </button>
          </Popover.Trigger>
          <Popover.Portal>
            <Popover.Content className="popover" side="top" align="start" sideOffset={6}>
              <EmojiPicker
                onPick={(e) => {
                  setOpen(false);
                  reactWith(msg, e, ctx.selfUid);
                }}
              />
            </Popover.Content>
          </Popover.Portal>
        </Popover.Root>
      ) : null}
    </div>
  );
}
