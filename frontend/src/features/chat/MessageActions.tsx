// The hover toolbar of a message: react, reply, edit, copy, delete.
import { Copy, CornerUpLeft, Pencil, SmilePlus, Trash2 } from 'lucide-react';
import { Popover } from 'radix-ui';
import type { ChatMessage } from '../../backend/types';
import { copyToClipboard } from '../../app/actions';
import { useT } from '../../i18n/translate';
import { ui } from '../../app/uiStore';
import { IconButton } from '../../ui/controls';
import { deleteMessage, startEdit, toggleReaction } from './chatActions';
import { EmojiPicker } from './EmojiPicker';
import type { RowContext } from './rowContext';

/** Picking toggles the own reaction with that emoji. */
export function reactWith(m: ChatMessage, emoji: string, selfUid: string | undefined): void {
  const on = !(selfUid && m.reactions?.[emoji]?.includes(selfUid));
  void toggleReaction(m.id, emoji, on);
}

export function askDelete(m: ChatMessage, skip: boolean, t: ReturnType<typeof useT>): void {
  if (skip) {
    void deleteMessage(m.id);
    return;
  }
  ui.confirm({
    title: t('chat.deleteTitle'),
    body: t('chat.deleteBody'),
    confirmLabel: t('common.delete'),
    danger: true,
    scope: 'session',
    onConfirm: () => deleteMessage(m.id),
  });
}

export function MessageActions({ msg, ctx, picking, setPicking }: { msg: ChatMessage; ctx: RowContext; picking: boolean; setPicking: (v: boolean) => void }) {
  const t = useT();
  const own = !!ctx.selfUid && msg.fromUid === ctx.selfUid;
  return (
    <div className={`msg-actions${picking ? ' open' : ''}`} role="toolbar" aria-label={t('chat.messages')}>
      <Popover.Root open={picking} onOpenChange={setPicking}>
        <Popover.Trigger asChild>
          <IconButton label={t('chat.addReaction')} size="sm">
            <SmilePlus size={16} aria-hidden />
          </IconButton>
        </Popover.Trigger>
        <Popover.Portal>
          <Popover.Content className="popover" side="left" align="start" sideOffset={6}>
            <EmojiPicker
              quick
              onPick={(e) => {
                setPicking(false);
                reactWith(msg, e, ctx.selfUid);
              }}
            />
          </Popover.Content>
        </Popover.Portal>
      </Popover.Root>
      <IconButton label={t('chat.reply')} size="sm" onClick={() => ui.setDraft(ctx.chatKey, { replyTo: msg.id, editing: undefined })}>
        <CornerUpLeft size={16} aria-hidden />
      </IconButton>
      {own ? (
        <IconButton label={t('chat.edit')} size="sm" onClick={() => startEdit(ctx.chatKey, msg)}>
          <Pencil size={16} aria-hidden />
        </IconButton>
      ) : null}
      {msg.text ? (
        <IconButton label={t('chat.copy')} size="sm" onClick={() => void copyToClipboard(msg.text, 'copy.message')}>
          <Copy size={16} aria-hidden />
        </IconButton>
      ) : null}
      {own || ctx.canDeleteAny ? (
        <IconButton label={t('chat.delete')} hint={t('chat.shiftSkipsConfirm')} size="sm" tone="danger" onClick={(e) => askDelete(msg, e.shiftKey, t)}>
          <Trash2 size={16} aria-hidden />
        </IconButton>
      ) : null}
    </div>
  );
}
